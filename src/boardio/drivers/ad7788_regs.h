// AD7788 registers and bits (internal to the library).
#pragma once

#include <stdint.h>

namespace ad7788 {

// Communications register, the first byte of every access: bit 7 (write
// enable) and bit 6 must be 0; bits 5-4 register, bit 3 read, bits 1-0 channel.
const uint8_t REG_STATUS = 0x00;
const uint8_t REG_MODE = 0x10;
const uint8_t REG_DATA = 0x30;
const uint8_t READ = 0x08;
const uint8_t CHANNEL_MASK = 0x03;
const uint8_t CHANNEL_SUPPLY_MONITOR = 0x03;

// Mode register: single conversion, unipolar (straight binary) coding;
// bit 1 must be 1.
const uint8_t MODE_SINGLE_CONVERSION = 0x80;
const uint8_t MODE_UNIPOLAR = 0x04;
const uint8_t MODE_MUST_BE_ONE = 0x02;

// Status register: RDY low when a result waits; bits 5-3 read 001 on the
// 16-bit part.
const uint8_t STATUS_NOT_READY = 0x80;
const uint8_t STATUS_ID_MASK = 0x38;
const uint8_t STATUS_ID = 0x08;

}  // namespace ad7788
