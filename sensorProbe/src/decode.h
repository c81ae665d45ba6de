// The sensors' values from the register bytes of their replies (the bytes
// behind the byte count, each register high byte first).
#pragma once

#include <stdint.h>

namespace sensorprobe {

// Moisture: an IEEE-754 single over two registers, low word first: the
// first register read (53) holds its low 16 bits, the second (54) its high.
float moistureValue(const uint8_t registers[4]);

// Hydrogen: the one register asked for, a signed 16-bit number.
int16_t hydrogenValue(const uint8_t registers[2]);

}  // namespace sensorprobe
