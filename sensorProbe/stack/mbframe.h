// Modbus RTU frames: CRC-16, request building and reply checking.
// Pure functions, no I/O.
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

}  // namespace mbframe
