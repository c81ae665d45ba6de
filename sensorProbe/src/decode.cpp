// The sensors' values from their register bytes. Pure functions.
#include "decode.h"

#include <string.h>

namespace sensorprobe {

float moistureValue(const uint8_t registers[4]) {
  const uint8_t *b = registers;
  // Bytes 00 00 41 48 give 0x41480000, which is 12.5.
  uint32_t value = static_cast<uint32_t>(b[1]) | static_cast<uint32_t>(b[0]) << 8 |
                   static_cast<uint32_t>(b[3]) << 16 | static_cast<uint32_t>(b[2]) << 24;
  float moisture;
  // Copies the bit pattern; a cast would convert the integer's numeric value instead.
  memcpy(&moisture, &value, sizeof moisture);
  return moisture;
}

int16_t hydrogenValue(const uint8_t registers[2]) {
  // The 16-bit step carries the sign: FF FE becomes -2, not 65534.
  return static_cast<int16_t>(static_cast<uint16_t>(registers[0] << 8 | registers[1]));
}

}  // namespace sensorprobe
