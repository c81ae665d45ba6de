// PCF8574 8-bit quasi-bidirectional port at 0x20 (fitted on revision-A
// boards), with the status LEDs of the board on its pins.
//
// A write sets the output latch; a read returns the pin levels. A pin
// latched 0 is driven low; a pin latched 1 is only pulled up weakly and
// reads what the LEDs hanging on it let through, and 0 where something
// outside pulls it low (`--set pcf8574.pulled_low=MASK`: those pins are held
// low from outside, whatever the latch). Power-on latch 0xFF.
#include <cstdint>

#include "bus/chip.h"

namespace {

const char kStateName[] = "pcf8574";
const uint8_t kAddress = 0x20;
// GPIO_SYS_LED_YELLOW: its driver sinks both system-LED pins when high.
const char kYellowLine[] = "/sys/class/gpio/gpio67/value";

bool yellowHigh() {
  std::string v;
  return sim::readFile(sim::root() + kYellowLine, v) && !v.empty() && v[0] == '1';
}

uint8_t bit(int n) { return static_cast<uint8_t>(1u << n); }

// Pin levels for a latch on our board. The LEDs couple their pins:
// system (pins 1-0): red (pin 0 low) pulls pin 1 low as well;
// moisture (4-2) and hydrogen (7-5), pins low, mid, high of each: red (high
// pin low) pulls the low pin down; low and mid pins both low pull the high
// pin down.
uint8_t pins(uint8_t latch, bool yellow) {
  const uint8_t low = static_cast<uint8_t>(~latch);
  uint8_t level = latch;
  if (yellow) level &= static_cast<uint8_t>(~0x03);
  if (low & bit(0)) level &= static_cast<uint8_t>(~bit(1));
  for (int base : {2, 5}) {
    if (low & bit(base + 2)) level &= static_cast<uint8_t>(~bit(base));
    if ((low & bit(base)) && (low & bit(base + 1))) level &= static_cast<uint8_t>(~bit(base + 2));
  }
  return level;
}

struct State {
  uint8_t latch = 0xFF;
  uint8_t pulledLow = 0;  // pins driven low from outside
};

class Pcf8574 : public sim::bus::I2cChip {
public:
  Pcf8574() : I2cChip(kStateName, &s_, sizeof s_) {}

  void init(const sim::Options &opts) override {
    s_ = State();
    s_.pulledLow = static_cast<uint8_t>(sim::bus::option(opts, "pcf8574.pulled_low", 0));
    fitOn(opts, "A");
  }

  void show(FILE *out) override {
    if (!load()) {
      std::fprintf(out, "pcf8574: not fitted\n");
      return;
    }
    std::fprintf(out, "pcf8574: latch %02X pins %02X\n", s_.latch, levels());
  }

  bool acknowledges(uint8_t address, bool) const override { return address == kAddress; }
  void start(uint8_t, bool) override {}
  bool writeByte(uint8_t, uint8_t byte) override {
    s_.latch = byte;
    return true;
  }
  uint8_t readByte(uint8_t) override { return levels(); }
  void end(uint8_t) override {}

private:
  uint8_t levels() const { return static_cast<uint8_t>(pins(s_.latch, yellowHigh()) & ~s_.pulledLow); }

  State s_;
};

BOARDSIM_CHIP(Pcf8574);

}  // namespace
