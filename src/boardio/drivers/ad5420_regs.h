// AD5420 input words, registers and bits (internal to the library).
#pragma once

#include <stdint.h>

namespace ad5420 {

// Address byte of a 24-bit input word; 16 data bits follow, MSB first.
const uint8_t NO_OPERATION = 0x00;
const uint8_t DATA = 0x01;
const uint8_t READ_BACK_SELECT = 0x02;
const uint8_t CONTROL = 0x55;
const uint8_t RESET = 0x56;

// Data of a read-back select word.
const uint16_t SELECT_STATUS = 0x0000;
const uint16_t SELECT_DATA = 0x0001;
const uint16_t SELECT_CONTROL = 0x0002;

// Data of a reset word.
const uint16_t RESET_ALL = 0x0001;

// Control register.
const uint16_t RANGE_MASK = 0x0007;
const uint16_t RANGE_4_20MA = 0x0005;
const uint16_t RANGE_0_20MA = 0x0006;
const uint16_t RANGE_0_24MA = 0x0007;
const uint16_t DAISY_CHAIN_ENABLE = 0x0008;
const uint16_t OUTPUT_ENABLE = 0x1000;

}  // namespace ad5420
