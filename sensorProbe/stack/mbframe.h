// Modbus RTU frames: CRC-16, request building, reply checking and the
// assembly of a reply from the bytes a line delivers. Pure functions, no I/O.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mbframe {

// CRC-16 of Modbus (polynomial 0xA001 reflected, start 0xFFFF); sent low byte first.
uint16_t crc16(const uint8_t *data, size_t len);

constexpr size_t kRequestSize = 8;  // address, function, two words, CRC
constexpr size_t kMaxFrame = 256;

// Request of function 03 (read holding registers) or 06 (write single
// register): address, function, word a, word b, CRC. Returns its length.
size_t buildRequest(uint8_t *out, uint8_t slave, uint8_t function, uint16_t a, uint16_t b);

enum class Reply { Valid, Exception, Incomplete, Invalid };

// Checks one received frame against the request it may answer (the request
// frame as sent). Valid and Exception give the PDU's offset 1 and length in pduLen.
Reply checkReply(const uint8_t *request, const uint8_t *frame, size_t len, size_t *pduLen);

// Whether a reply to the request starts at bytes[0], of the len bytes there
// (what follows such a reply is not looked at): Valid or Exception with its
// length in frameLen; Incomplete when the bytes so far can still begin one;
// Invalid when they cannot.
Reply replyAt(const uint8_t *request, const uint8_t *bytes, size_t len, size_t *frameLen);

// A whole frame with a right CRC that answers the request wrongly: from
// another unit, of another function, or with another byte count.
struct Discard {
  enum What { None, Unit, Function, ByteCount } what;
  unsigned got, expected;
};

// Whether such a frame starts at bytes[0] (its length in *frameLen, what is
// wrong in *d). A reply to the request is no such frame.
bool wrongReplyAt(const uint8_t *request, const uint8_t *bytes, size_t len, Discard *d, size_t *frameLen);

// The bytes of a line received while one request is in flight.
struct Receiver {
  uint8_t bytes[kMaxFrame];
  size_t len;
};

inline void reset(Receiver &rx) { rx.len = 0; }
// Room for the next read, at rx.bytes + rx.len; never 0 after received().
inline size_t room(const Receiver &rx) { return sizeof rx.bytes - rx.len; }

// n more bytes were put at rx.bytes + rx.len. Looks for the earliest whole
// reply to the request in what was received: Valid or Exception when one is
// there (*frame, *frameLen; the receiver is then empty, so what followed the
// reply is not kept). Otherwise Incomplete: the bytes that cannot start a
// reply are dropped and the rest waits for more. A wrong reply met among
// the bytes is told in *discard, unless one is told there already.
Reply received(Receiver &rx, const uint8_t *request, size_t n, const uint8_t **frame, size_t *frameLen,
               Discard *discard = nullptr);

}  // namespace mbframe
