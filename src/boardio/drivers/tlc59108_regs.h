// TLC59108 register map and bits (internal to the library).
#pragma once

#include <stdint.h>

namespace tlc59108 {

// Registers; the control byte of a transfer carries the number in bits 4-0.
const uint8_t MODE1 = 0x00;
const uint8_t MODE2 = 0x01;
const uint8_t PWM0 = 0x02;  // PWM0 to PWM7: 0x02 + channel
const uint8_t GRPPWM = 0x0A;
const uint8_t GRPFREQ = 0x0B;
const uint8_t LEDOUT0 = 0x0C;  // channels 0-3, two bits each, channel 0 in bits 1-0
const uint8_t LEDOUT1 = 0x0D;  // channels 4-7
const uint8_t SUBADR1 = 0x0E;  // SUBADR1 to SUBADR3
const uint8_t ALLCALLADR = 0x11;
const uint8_t IREF = 0x12;
const uint8_t EFLAG = 0x13;
const uint8_t REGISTER_COUNT = 0x14;

// Control byte: register number, and the auto-increment flag of blocks.
const uint8_t REGISTER_MASK = 0x1F;
const uint8_t AUTO_INCREMENT = 0x80;

// MODE1: OSC set stops the oscillator (power-on); ALLCALL answers 0x48.
const uint8_t MODE1_OSC = 0x10;
const uint8_t MODE1_ALLCALL = 0x01;
// MODE2: EFCLR clears EFLAG; DMBLNK makes the group control blink.
const uint8_t MODE2_EFCLR = 0x80;
const uint8_t MODE2_DMBLNK = 0x20;

// IREF: current multiplier, high/low current, current gain bits 5-0.
const uint8_t IREF_MAXIMUM = 0xFF;

// LEDOUT modes of a channel.
const uint8_t LED_PWM = 2;        // brightness from its PWM register
const uint8_t LED_PWM_GROUP = 3;  // PWM further gated by the group control

// Software-reset call address and the two bytes it must carry; an
// address-only write there is acknowledged but resets nothing.
const uint8_t RESET_ADDRESS = 0x4B;
const uint8_t RESET_BYTE1 = 0xA5;
const uint8_t RESET_BYTE2 = 0x5A;

}  // namespace tlc59108
