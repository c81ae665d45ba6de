// Two AD5420 4-20 mA DACs in a daisy chain on /dev/spidev1.0.
//
// Host MOSI feeds converter 1, whose SDO feeds converter 2, whose SDO
// returns to the host. Each converter has a 24-bit input shift register and
// acts on the word it holds when LATCH (the chip select) rises. An SDO that
// is off reads 0 (the board pulls the line down). Settings survive between
// processes. Faults: "/dev/spidev1.0 broken-chain" (converter 2's SDIN
// hears nothing); `--set ad5420.load1=open` (or load2): no loop on that
// output, so an enabled output reports a current fault;
// `--set ad5420.overtemp1=1` (or overtemp2): that die is over temperature.
//
// CLEAR (GPIO 74, shared by both): while it is high the outputs sit at the
// bottom of their range. With slew-rate control (control bit 4) a new code
// is reached in steps of the control word's step size (bits 7-5: 1 to 128
// codes) at its clock (bits 11-8), and the status shows the slew active
// (bit 1) until it is; the time is the program's clock (virtual time too).
#include <linux/spi/spidev.h>
#include <time.h>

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
const uint16_t kSlewEnable = 0x0010;
const uint16_t kOutputEnable = 0x1000;
const uint8_t kOverTemperature = 0x01;
const uint8_t kSlewActive = 0x02;
const uint8_t kCurrentFault = 0x04;

const char kClearLine[] = "/sys/class/gpio/gpio74/value";

// Slew-rate clock (control bits 11-8) in Hz and step (bits 7-5) in codes,
// from the datasheet's slew-rate tables.
const double kSlewClockHz[16] = {257730, 198410, 152440, 131580, 115740, 69440, 37590, 25770,
                                 20160,  16030,  10290,  8280,   6900,   5530,  4240,  3300};
const unsigned kSlewStep[8] = {1, 2, 4, 8, 16, 32, 64, 128};

bool clearHigh() {
  std::string v;
  return sim::readFile(sim::root() + kClearLine, v) && !v.empty() && v[0] == '1';
}

int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Converter {
  uint32_t shiftReg = 0;  // 24 bits
  uint16_t data = 0;
  uint16_t control = 0;
  uint8_t sdoOn = 0;  // SDO enabled for the frame after a read-back select
  uint8_t openLoad = 0;
  uint8_t overTemperature = 0;
  uint8_t pad = 0;
  // The output's code: slewFrom at slewStartNs, moving toward data.
  uint16_t slewFrom = 0;
  uint8_t pad2[6] = {0, 0, 0, 0, 0, 0};
  int64_t slewStartNs = 0;

  // Shifts one byte in; returns what SDO drives meanwhile.
  uint8_t shift(uint8_t in) {
    uint8_t out = static_cast<uint8_t>(shiftReg >> 16);
    shiftReg = ((shiftReg << 8) | in) & 0xFFFFFF;
    return (sdoOn || (control & kDaisyChain)) ? out : 0;
  }

  uint8_t status() const {
    uint8_t st = (openLoad && (control & kOutputEnable)) ? kCurrentFault : 0;
    if (overTemperature) st |= kOverTemperature;
    if (outputCode() != data) st |= kSlewActive;
    return st;
  }

  // The code the output is at now (on its way to data while slewing).
  uint16_t outputCode() const {
    if (!(control & kSlewEnable) || slewFrom == data) return data;
    double steps = (nowNs() - slewStartNs) * 1e-9 * kSlewClockHz[(control >> 8) & 0xF];
    double moved = steps * kSlewStep[(control >> 5) & 7];
    double distance = std::fabs(static_cast<double>(data) - slewFrom);
    if (moved >= distance) return data;
    return static_cast<uint16_t>(data > slewFrom ? slewFrom + moved : slewFrom - moved);
  }

  void latch() {
    uint8_t address = static_cast<uint8_t>(shiftReg >> 16);
    uint16_t value = static_cast<uint16_t>(shiftReg);
    bool readBack = false;
    switch (address) {
      case kData:
        slewFrom = outputCode();
        slewStartNs = nowNs();
        data = value;
        break;
      case kControl:
        slewFrom = outputCode();
        slewStartNs = nowNs();
        control = value & 0x3FFF;
        break;
      case kReset:
        if (value & 1) data = control = slewFrom = 0;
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
  double current(bool clear) const {
    if (!(control & kOutputEnable) || openLoad) return 0.0;
    const double code = clear ? 0 : outputCode();
    switch (control & 7) {
      case 5:
        return 4.0 + 16.0 * code / 65536.0;
      case 6:
        return 20.0 * code / 65536.0;
      case 7:
        return 24.0 * code / 65536.0;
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
  // Input sampled on the rising edge: modes 0 and 3; SCLK up to 30 MHz.
  bool clockedIn(uint8_t mode) const override { return mode == SPI_MODE_0 || mode == SPI_MODE_3; }
  bool clockOk(uint32_t hz) const override { return hz <= 30000000; }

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
      fresh.chip[i].overTemperature = sim::bus::option(opts, "ad5420.overtemp" + std::to_string(i + 1), 0) != 0;
    }
    sim::saveState(kState, &fresh, sizeof fresh);
  }

  void show(FILE *out) override {
    State st;
    if (!sim::loadState(kState, &st, sizeof st)) return;
    const bool clear = clearHigh();
    for (int i = 0; i < 2; ++i)
      std::fprintf(out, "ad5420 output %d: control=0x%04x data=0x%04x status=0x%02x current=%.3f mA%s\n", i + 1,
                   st.chip[i].control, st.chip[i].data, st.chip[i].status(), st.chip[i].current(clear),
                   clear ? " (cleared)" : "");
  }

private:
  State s_;
  bool broken_ = false;
};

BOARDSIM_CHIP(Ad5420Chain);

}  // namespace
