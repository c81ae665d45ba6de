// Modbus RTU frames: CRC-16, request building and reply checking.
#include "mbframe.h"

#include <string.h>

namespace mbframe {

uint16_t crc16(const uint8_t *data, size_t len) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < len; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

size_t buildRequest(uint8_t *out, uint8_t slave, uint8_t function, uint16_t a, uint16_t b) {
  out[0] = slave;
  out[1] = function;
  out[2] = static_cast<uint8_t>(a >> 8);
  out[3] = static_cast<uint8_t>(a);
  out[4] = static_cast<uint8_t>(b >> 8);
  out[5] = static_cast<uint8_t>(b);
  uint16_t crc = crc16(out, 6);
  out[6] = static_cast<uint8_t>(crc);
  out[7] = static_cast<uint8_t>(crc >> 8);
  return kRequestSize;
}

namespace {
bool crcGood(const uint8_t *frame, size_t len) {
  uint16_t crc = crc16(frame, len - 2);
  return frame[len - 2] == static_cast<uint8_t>(crc) && frame[len - 1] == static_cast<uint8_t>(crc >> 8);
}
}  // namespace

Reply checkReply(const uint8_t *request, const uint8_t *frame, size_t len, size_t *pduLen) {
  if (len == 0) return Reply::Incomplete;
  if (frame[0] != request[0]) return Reply::Invalid;
  if (len < 2) return Reply::Incomplete;
  uint8_t fn = request[1];
  size_t total;
  bool exception = false;
  if (frame[1] == (fn | 0x80)) {
    total = 5;
    exception = true;
  } else if (frame[1] != fn) {
    return Reply::Invalid;
  } else if (fn == 0x03) {
    if (len < 3) return Reply::Incomplete;
    size_t quantity = static_cast<size_t>(request[4]) << 8 | request[5];
    if (frame[2] != 2 * quantity) return Reply::Invalid;
    total = 5 + frame[2];
  } else if (fn == 0x06) {
    total = 8;
  } else {
    return Reply::Invalid;
  }
  if (len < total) return Reply::Incomplete;
  if (len > total || !crcGood(frame, len)) return Reply::Invalid;
  // A write is answered by its echo; anything else answers another request.
  if (fn == 0x06 && !exception && memcmp(frame, request, 6) != 0) return Reply::Invalid;
  *pduLen = total - 3;
  return exception ? Reply::Exception : Reply::Valid;
}

}  // namespace mbframe
