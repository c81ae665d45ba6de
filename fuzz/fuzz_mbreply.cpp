// Modbus RTU reply frames as sensorProbe's layer receives them: whatever a
// sensor (or noise on the line) sends is checked against the request sent.
//
// Input: slave address, a flags byte (bit 0: function 06 instead of 03,
// bit 1: give the frame its right CRC, so the fuzzer gets past the CRC),
// the request's two words, then the frame as received.
#include <string.h>

#include <vector>

#include "fuzz.h"
#include "mbframe.h"

namespace {
bool crcGood(const uint8_t *f, size_t len) {
  uint16_t crc = mbframe::crc16(f, len - 2);
  return f[len - 2] == static_cast<uint8_t>(crc) && f[len - 1] == static_cast<uint8_t>(crc >> 8);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  uint8_t slave = data[0];
  uint8_t flags = data[1];
  uint8_t function = (flags & 1) ? 0x06 : 0x03;
  uint16_t a = static_cast<uint16_t>(data[2] << 8 | data[3]);
  uint16_t b = static_cast<uint16_t>(data[4] << 8 | data[5]);
  uint8_t request[mbframe::kRequestSize];
  FUZZ_CHECK(mbframe::buildRequest(request, slave, function, a, b) == mbframe::kRequestSize);
  FUZZ_CHECK(crcGood(request, sizeof request));

  // The layer reads at most one buffer of a frame; an exact-size copy lets
  // the address sanitizer see any read past the bytes received.
  size_t len = size - 6;
  if (len > mbframe::kMaxFrame) len = mbframe::kMaxFrame;
  std::vector<uint8_t> frame(data + 6, data + 6 + len);
  if ((flags & 2) && len >= 2) {
    uint16_t crc = mbframe::crc16(frame.data(), len - 2);
    frame[len - 2] = static_cast<uint8_t>(crc);
    frame[len - 1] = static_cast<uint8_t>(crc >> 8);
  }
  const uint8_t *f = frame.empty() ? nullptr : frame.data();
  uint8_t none = 0;
  size_t pduLen = 12345;
  mbframe::Reply r = mbframe::checkReply(request, f ? f : &none, len, &pduLen);

  if (r == mbframe::Reply::Valid) {
    // A whole frame from the slave asked, of the function asked, CRC right.
    FUZZ_CHECK(len >= 5 && frame[0] == slave && frame[1] == function && crcGood(f, len));
    FUZZ_CHECK(pduLen == len - 3);
    if (function == 0x03) {
      // sensorProbe reads 2 * quantity data bytes behind the byte count.
      FUZZ_CHECK(frame[2] == 2u * b && len == 5u + frame[2]);
    } else {
      FUZZ_CHECK(len == 8 && memcmp(f, request, 6) == 0);
    }
  } else if (r == mbframe::Reply::Exception) {
    FUZZ_CHECK(len == 5 && frame[0] == slave && frame[1] == (function | 0x80) && crcGood(f, len));
    FUZZ_CHECK(pduLen == 2);
  } else {
    FUZZ_CHECK(pduLen == 12345);  // nothing handed on
    FUZZ_CHECK(r == mbframe::Reply::Incomplete || r == mbframe::Reply::Invalid);
  }
  // A valid frame stays valid whole, and none of its shorter prefixes is.
  if (r == mbframe::Reply::Valid || r == mbframe::Reply::Exception) {
    for (size_t n = 1; n < len; ++n) {
      std::vector<uint8_t> prefix(frame.begin(), frame.begin() + static_cast<long>(n));
      size_t p = 0;
      FUZZ_CHECK(mbframe::checkReply(request, prefix.data(), n, &p) == mbframe::Reply::Incomplete);
    }
  }
  return 0;
}
