// The sensors' values from the register bytes of their replies, as the
// sensors send them: each register high byte first, moisture low word first.
#include "decode.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <cmath>

namespace {

struct MoistureCase {
  uint16_t reg53, reg54;  // register 53 holds the low word
  float value;
};

// The register bytes of a reply to the read of 53 and 54.
void bytesOf(const MoistureCase &c, uint8_t out[4]) {
  out[0] = static_cast<uint8_t>(c.reg53 >> 8);
  out[1] = static_cast<uint8_t>(c.reg53);
  out[2] = static_cast<uint8_t>(c.reg54 >> 8);
  out[3] = static_cast<uint8_t>(c.reg54);
}

}  // namespace

TEST(MoistureValue, IsTheSingleWhoseLowWordIsRegister53) {
  const MoistureCase cases[] = {
      {0x0000, 0x41C8, 25.0f},         // 0x41C80000
      {0x0000, 0x0000, 0.0f},
      {0x0000, 0xC1C8, -25.0f},        // sign in register 54
      {0x0FDB, 0x4049, 3.14159274f},   // 0x40490FDB: register 53 carries bits
      {0x6666, 0x4046, 3.1f},          // 0x40466666
      {0x0001, 0x0000, 1.40129846e-45f},  // the smallest subnormal: bit 0 is register 53's last bit
      {0x8000, 0x3F80, 1.00390625f},   // 0x3F808000: register 53's top bit
  };
  for (const MoistureCase &c : cases) {
    uint8_t b[4];
    bytesOf(c, b);
    EXPECT_EQ(sensorprobe::moistureValue(b), c.value) << std::hex << c.reg53 << " " << c.reg54;
  }
}

TEST(MoistureValue, NotANumberStaysNotANumber) {
  const MoistureCase nan = {0x0000, 0x7FC0, 0.0f};
  uint8_t b[4];
  bytesOf(nan, b);
  EXPECT_TRUE(std::isnan(sensorprobe::moistureValue(b)));
}

TEST(HydrogenValue, IsTheRegisterAsASigned16BitNumber) {
  struct Case {
    uint8_t high, low;
    int value;
  };
  const Case cases[] = {
      {0x00, 0x00, 0},     {0x00, 0x01, 1},      {0x04, 0xD2, 1234},   {0x7F, 0xFF, 32767},
      {0x80, 0x00, -32768}, {0xFF, 0xFB, -5},    {0xFF, 0xFF, -1},
  };
  for (const Case &c : cases) {
    const uint8_t b[2] = {c.high, c.low};
    EXPECT_EQ(sensorprobe::hydrogenValue(b), c.value) << std::hex << int{c.high} << int{c.low};
  }
}
