// TLC59108 sequences that the status LED API and board bring-up use beyond
// the driver class (internal to the library).
#pragma once

#include <stdint.h>

#include "norvane.h"

namespace tlc59108 {

// LEDOUT mode of a channel: brightness from its PWM register, or further
// gated by the group control (blinking).
enum class LedMode : uint8_t { Steady, Blink };
uint8_t modeBits(LedMode mode);
// Whether a LEDOUT image has channel in the blinking mode.
bool blinks(uint16_t ledOut, uint8_t channel);

// Oscillator on, all-call kept, group blinking, full current gain, 50 %
// duty, 1 s period: one I2C_RDWR.
int startUp(TLC59108 &chip);
// Group blinking period in seconds (0.042 to 10.67) and duty in percent
// (0 to 99.6), from the chip's 24 Hz clock and 256 steps: 9 out of range.
int setBlinkPeriod(TLC59108 &chip, float seconds);
int setGroupDuty(TLC59108 &chip, float percent);
// Pulses EFCLR in MODE2 under the bus lock, MODE2 kept otherwise.
int clearErrorFlags(TLC59108 &chip);
// PWM values of up to three channels (each at most 7) in one I2C_RDWR.
int writePwm(TLC59108 &chip, const uint8_t *channels, const uint8_t *values, unsigned count);
// The PWM registers and the LEDOUT image in one I2C_RDWR.
int readOutputs(TLC59108 &chip, pwmReg &pwm, uint16_t &ledOut);

}  // namespace tlc59108
