// The assembly of Modbus RTU replies from what a line delivers, as
// sensorProbe's layer does it: bytes come in reads of any size, with
// silences between them, while one request is in flight.
//
// Properties: nothing is taken that is not a valid reply to the request in
// flight, made of bytes the line delivered in that order; and no valid reply
// is lost: once the line has delivered one whole, the earliest is taken. A
// wrong reply told is a whole frame with a right CRC that the line
// delivered, and what is told of it is what it holds.
//
// Input: slave address, a flags byte (bit 0: function 06 instead of 03), the
// request's two words, then chunks of line bytes, each after a head byte:
// bits 0-5 its length, bit 6 "its last two bytes become the CRC of the
// others" (so the fuzzer gets past the CRC), bit 7 "a silence before it"
// (the layer then drops what it has).
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz.h"
#include "mbframe.h"

namespace {

// A whole valid reply to the request of this length at p? Written from the
// frame format alone, apart from the code under test.
bool validReply(const uint8_t *request, const uint8_t *p, size_t len) {
  if (len < 5 || p[0] != request[0]) return false;
  uint16_t crc = mbframe::crc16(p, len - 2);
  if (p[len - 2] != static_cast<uint8_t>(crc) || p[len - 1] != static_cast<uint8_t>(crc >> 8)) return false;
  if (p[1] == (request[1] | 0x80)) return len == 5;
  if (p[1] != request[1]) return false;
  if (request[1] == 0x03) return p[2] == 2 * (request[4] << 8 | request[5]) && len == 5u + p[2];
  return len == 8 && memcmp(p, request, 6) == 0;
}

size_t replyLength(const uint8_t *request) { return request[1] == 0x03 ? 5u + 2u * request[5] : 8u; }

// The frame of len bytes at p (its CRC right) is no answer to the request,
// and wrong as d tells?
bool toldWrong(const uint8_t *request, const uint8_t *p, size_t len, const mbframe::Discard &d) {
  if (len < 5 || validReply(request, p, len)) return false;
  unsigned quantity = static_cast<unsigned>(request[4] << 8 | request[5]);
  switch (d.what) {
    case mbframe::Discard::Unit:
      return p[0] != request[0] && d.got == p[0] && d.expected == request[0];
    case mbframe::Discard::Function:
      return p[0] == request[0] && (p[1] & 0x7F) != request[1] && d.got == p[1] && d.expected == request[1];
    case mbframe::Discard::ByteCount:
      return p[0] == request[0] && p[1] == 0x03 && request[1] == 0x03 && len == 5u + p[2] && p[2] != 2 * quantity &&
             d.got == p[2] && d.expected == 2 * quantity;
    case mbframe::Discard::None:
      break;
  }
  return false;
}

// Whether the line delivered a frame with a right CRC that is wrong as d tells
// (the CRC of every run of bytes, each grown a byte at a time).
bool deliveredWrong(const uint8_t *request, const std::vector<uint8_t> &line, const mbframe::Discard &d) {
  for (size_t i = 0; i < line.size(); ++i) {
    uint16_t crc = 0xFFFF;
    for (size_t k = i; k + 2 < line.size(); ++k) {
      crc ^= line[k];
      for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
      size_t len = k - i + 3;
      if (len >= 5 && line[k + 1] == static_cast<uint8_t>(crc) && line[k + 2] == static_cast<uint8_t>(crc >> 8) &&
          toldWrong(request, line.data() + i, len, d))
        return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  uint8_t function = (data[1] & 1) ? 0x06 : 0x03;
  uint16_t a = static_cast<uint16_t>(data[2] << 8 | data[3]);
  uint16_t b = static_cast<uint16_t>(data[4] << 8 | data[5]);
  if (function == 0x03) b = static_cast<uint16_t>(b % 125 + 1);  // the quantities the layer sends
  uint8_t request[mbframe::kRequestSize];
  mbframe::buildRequest(request, data[0], function, a, b);
  const size_t lengths[] = {replyLength(request), 5};  // a reply, an exception reply

  mbframe::Receiver rx;
  mbframe::reset(rx);
  std::vector<uint8_t> line;  // what the line delivered since the last take or silence
  std::vector<uint8_t> sinceTake;  // what it delivered since the last take
  mbframe::Discard discard = {mbframe::Discard::None, 0, 0};
  size_t at = 6;
  while (at < size) {
    uint8_t head = data[at++];
    std::vector<uint8_t> chunk(data + at, data + std::min(size, at + (head & 0x3F)));
    at += chunk.size();
    if ((head & 0x40) && chunk.size() >= 4) {
      uint16_t crc = mbframe::crc16(chunk.data(), chunk.size() - 2);
      chunk[chunk.size() - 2] = static_cast<uint8_t>(crc);
      chunk[chunk.size() - 1] = static_cast<uint8_t>(crc >> 8);
    }
    if (head & 0x80) {
      mbframe::reset(rx);
      line.clear();
    }
    // Reads of at most the room left, as the layer reads.
    for (size_t done = 0; done < chunk.size();) {
      size_t room = mbframe::room(rx);
      FUZZ_CHECK(room > 0);
      size_t n = std::min(room, chunk.size() - done);
      memcpy(rx.bytes + rx.len, chunk.data() + done, n);
      size_t before = line.size();
      line.insert(line.end(), chunk.begin() + static_cast<long>(done), chunk.begin() + static_cast<long>(done + n));
      sinceTake.insert(sinceTake.end(), chunk.begin() + static_cast<long>(done), chunk.begin() + static_cast<long>(done + n));
      done += n;

      // The earliest reply that this read made whole (one made whole before
      // would have been taken then).
      size_t first = line.size(), firstLen = 0;
      for (size_t len : lengths)
        for (size_t i = before + 1 > len ? before + 1 - len : 0; i + len <= line.size(); ++i)
          if (i < first && validReply(request, line.data() + i, len)) {
            first = i;
            firstLen = len;
          }

      const uint8_t *frame = nullptr;
      size_t frameLen = 0;
      bool toldBefore = discard.what != mbframe::Discard::None;
      mbframe::Reply r = mbframe::received(rx, request, n, &frame, &frameLen, &discard);
      if (!toldBefore && discard.what != mbframe::Discard::None) FUZZ_CHECK(deliveredWrong(request, sinceTake, discard));
      if (r == mbframe::Reply::Valid || r == mbframe::Reply::Exception) {
        FUZZ_CHECK(frame && frameLen >= 5);
        FUZZ_CHECK(validReply(request, frame, frameLen));
        FUZZ_CHECK((r == mbframe::Reply::Exception) == (frame[1] == (function | 0x80)));
        FUZZ_CHECK(firstLen == frameLen && memcmp(frame, line.data() + first, frameLen) == 0);
        FUZZ_CHECK(rx.len == 0);
        line.clear();
        sinceTake.clear();
        discard = {mbframe::Discard::None, 0, 0};
        break;  // what followed the reply in this read is not kept
      }
      FUZZ_CHECK(r == mbframe::Reply::Incomplete);
      FUZZ_CHECK(firstLen == 0);  // a whole reply was there and not taken
      // What is kept is the latest part of what came, as it came.
      FUZZ_CHECK(rx.len <= line.size() && rx.len < sizeof rx.bytes);
      FUZZ_CHECK(memcmp(rx.bytes, line.data() + line.size() - rx.len, rx.len) == 0);
    }
  }
  return 0;
}
