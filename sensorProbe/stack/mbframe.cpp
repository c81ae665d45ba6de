// Modbus RTU frames: CRC-16, request building, reply checking and assembly.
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

Reply replyAt(const uint8_t *request, const uint8_t *bytes, size_t len, size_t *frameLen) {
  // Step by step as the bytes come: address, function, byte count, data, CRC.
  if (len == 0) return Reply::Incomplete;
  if (bytes[0] != request[0]) return Reply::Invalid;
  if (len < 2) return Reply::Incomplete;
  uint8_t fn = request[1];
  size_t total;
  bool exception = false;
  if (bytes[1] == (fn | 0x80)) {
    total = 5;
    exception = true;
  } else if (bytes[1] != fn) {
    return Reply::Invalid;
  } else if (fn == 0x03) {
    if (len < 3) return Reply::Incomplete;
    size_t quantity = static_cast<size_t>(request[4]) << 8 | request[5];
    if (bytes[2] != 2 * quantity) return Reply::Invalid;
    total = 5 + bytes[2];
  } else if (fn == 0x06) {
    // A write is answered by its echo; anything else answers another request.
    size_t have = len < 6 ? len : 6;
    if (memcmp(bytes + 2, request + 2, have - 2) != 0) return Reply::Invalid;
    total = 8;
  } else {
    return Reply::Invalid;
  }
  if (len < total) return Reply::Incomplete;
  if (!crcGood(bytes, total)) return Reply::Invalid;
  *frameLen = total;
  return exception ? Reply::Exception : Reply::Valid;
}

bool wrongReplyAt(const uint8_t *request, const uint8_t *bytes, size_t len, Discard *d, size_t *frameLen) {
  if (len < 5) return false;
  uint8_t fn = bytes[1];
  size_t total;
  if (fn & 0x80) total = 5;                           // exception: code
  else if (fn >= 0x01 && fn <= 0x04) total = 5u + bytes[2];  // reads: byte count, data
  else if (fn == 0x05 || fn == 0x06 || fn == 0x0F || fn == 0x10) total = 8;  // writes: echo
  else return false;
  if (len < total || !crcGood(bytes, total)) return false;
  size_t wanted = 2 * (static_cast<size_t>(request[4]) << 8 | request[5]);
  if (bytes[0] != request[0]) *d = {Discard::Unit, bytes[0], request[0]};
  else if ((fn & 0x7F) != request[1]) *d = {Discard::Function, fn, request[1]};
  else if (fn == 0x03 && request[1] == 0x03 && bytes[2] != wanted) *d = {Discard::ByteCount, bytes[2], static_cast<unsigned>(wanted)};
  else return false;
  *frameLen = total;
  return true;
}

Reply checkReply(const uint8_t *request, const uint8_t *frame, size_t len, size_t *pduLen) {
  size_t total = 0;
  Reply r = replyAt(request, frame, len, &total);
  if (r != Reply::Valid && r != Reply::Exception) return r;
  if (len > total) return Reply::Invalid;
  *pduLen = total - 3;
  return r;
}

Reply received(Receiver &rx, const uint8_t *request, size_t n, const uint8_t **frame, size_t *frameLen,
               Discard *discard) {
  rx.len += n < room(rx) ? n : room(rx);
  // A reply may start at any byte: noise or the tail of another frame
  // before it must not hide it. The earliest whole reply is taken; bytes
  // before the first that can still start one are of no use.
  size_t keep = rx.len;
  for (size_t at = 0; at < rx.len; ++at) {
    size_t total = 0;
    Reply r = replyAt(request, rx.bytes + at, rx.len - at, &total);
    if (r == Reply::Valid || r == Reply::Exception) {
      *frame = rx.bytes + at;
      *frameLen = total;
      reset(rx);
      return r;
    }
    if (r == Reply::Incomplete && keep == rx.len) keep = at;
    Discard d;
    size_t wrongLen = 0;
    if (r == Reply::Invalid && discard && discard->what == Discard::None &&
        wrongReplyAt(request, rx.bytes + at, rx.len - at, &d, &wrongLen))
      *discard = d;
  }
  memmove(rx.bytes, rx.bytes + keep, rx.len - keep);
  rx.len -= keep;
  return Reply::Incomplete;
}

}  // namespace mbframe
