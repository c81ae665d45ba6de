// Two AD5420 4-20 mA DACs in a daisy chain on /dev/spidev1.0.
//
// Host MOSI feeds converter 1, whose SDO feeds converter 2, whose SDO
// returns to the host. Each converter has a 24-bit input shift register and
// acts on the word it holds when LATCH (the chip select) rises. An SDO that
// is off reads 0 (the board pulls the line down). Settings survive between
// processes. Faults: "/dev/spidev1.0 broken-chain" (converter 2's SDIN
// hears nothing); `--set ad5420.load1=open` (or load2): no loop on that
// output, so an enabled output reports a current fault.
#include <cmath>

#include "bus/chip.h"

namespace {

const char kNode[] = "/dev/spidev1.0";
const char kState[] = "ad5420";

const uint8_t kNoOperation = 0x00;
const uint8_t kData = 0x01;
const uint8_t kReadBack = 0x02;
const uint8_t kControl = 0x55;
const uint8_t kReset = 0x56;

const uint16_t kDaisyChain = 0x0008;
const uint16_t kOutputEnable = 0x1000;
const uint8_t kCurrentFault = 0x04;

struct Converter {
  uint32_t shiftReg = 0;  // 24 bits
  uint16_t data = 0;
  uint16_t control = 0;
  uint8_t sdoOn = 0;  // SDO enabled for the frame after a read-back select
  uint8_t openLoad = 0;
  uint8_t pad[2] = {0, 0};

  // Shifts one byte in; returns what SDO drives meanwhile.
  uint8_t shift(uint8_t in) {
    uint8_t out = static_cast<uint8_t>(shiftReg >> 16);
    shiftReg = ((shiftReg << 8) | in) & 0xFFFFFF;
    return (sdoOn || (control & kDaisyChain)) ? out : 0;
  }

  uint8_t status() const { return (openLoad && (control & kOutputEnable)) ? kCurrentFault : 0; }

  void latch() {
    uint8_t address = static_cast<uint8_t>(shiftReg >> 16);
    uint16_t value = static_cast<uint16_t>(shiftReg);
    bool readBack = false;
    switch (address) {
      case kData:
        data = value;
        break;
      case kControl:
        control = value & 0x3FFF;
        break;
      case kReset:
        if (value & 1) data = control = 0;
        break;
      case kReadBack:
        readBack = true;
        switch (value & 3) {
          case 0:
            shiftReg = status();
            break;
          case 1:
            shiftReg = data;
            break;
          case 2:
            shiftReg = control;
            break;
          default:
            shiftReg = 0;
        }
        break;
      case kNoOperation:
      default:
        break;
    }
    sdoOn = readBack;
  }

  // The loop current the converter drives, in mA.
  double current() const {
    if (!(control & kOutputEnable) || openLoad) return 0.0;
    switch (control & 7) {
      case 5:
        return 4.0 + 16.0 * data / 65536.0;
      case 6:
        return 20.0 * data / 65536.0;
      case 7:
        return 24.0 * data / 65536.0;
      default:
        return 0.0;
    }
  }
};

struct State {
  Converter chip[2];  // [0] output 1 (first on MOSI), [1] output 2
};

class Ad5420Chain : public sim::bus::SpiChip {
public:
  Ad5420Chain() : SpiChip(kState, &s_, sizeof s_) {}

  const char *node() const override { return kNode; }
  bool clockedIn(uint8_t) const override { return true; }

  void begin() override {
    broken_ = sim::bus::hasFault(kNode, "broken-chain");
  }

  uint8_t shift(uint8_t in) override {
    uint8_t between = s_.chip[0].shift(in);
    return s_.chip[1].shift(broken_ ? 0 : between);
  }

  void end() override {
    s_.chip[0].latch();
    s_.chip[1].latch();
  }

  void init(const sim::Options &opts) override {
    State fresh;
    for (int i = 0; i < 2; ++i) {
      auto it = opts.find("ad5420.load" + std::to_string(i + 1));
      fresh.chip[i].openLoad = it != opts.end() && it->second == "open";
    }
    sim::saveState(kState, &fresh, sizeof fresh);
  }

  void show(FILE *out) override {
    State st;
    if (!sim::loadState(kState, &st, sizeof st)) return;
    for (int i = 0; i < 2; ++i)
      std::fprintf(out, "ad5420 output %d: control=0x%04x data=0x%04x status=0x%02x current=%.3f mA\n", i + 1,
                   st.chip[i].control, st.chip[i].data, st.chip[i].status(), st.chip[i].current());
  }

private:
  State s_;
  bool broken_ = false;
};

BOARDSIM_CHIP(Ad5420Chain);

}  // namespace
