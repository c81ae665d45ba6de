// ADC124S021 12-bit 4-channel ADC on /dev/spidev0.1 (SPI mode 0 or 3).
//
// Each 16-clock frame returns four zeros and the conversion of the channel
// that the frame before chose (bits 5-3 of its first byte); after power-on
// the first frame returns channel 0. Input codes: `--set adc124s021.chN=CODE`.
// SPI modes 0 and 3, a clock of 0.8 to 3.2 MHz.
#include <linux/spi/spidev.h>

#include "bus/chip.h"

namespace {

const char kNode[] = "/dev/spidev0.1";
const char kState[] = "adc124s021";

struct State {
  uint16_t codes[4] = {0, 0, 0, 0};
  uint8_t converting = 0;  // channel held for the frame in progress
  uint8_t chosen = 0;      // channel the frame in progress chose for the next
  uint8_t byteInFrame = 0;
  uint8_t pad = 0;
};

class Adc124s021 : public sim::bus::SpiChip {
public:
  Adc124s021() : SpiChip(kState, &s_, sizeof s_) {}

  const char *node() const override { return kNode; }
  bool clockedIn(uint8_t mode) const override {
    bool ok = mode == SPI_MODE_0 || mode == SPI_MODE_3;
    if (!ok && mode != hintedMode_)
      sim::log("%s ADC124S021 in SPI mode %u, not its mode 0 or 3: it samples a clock late, its codes read "
               "halved", kNode, mode);
    hintedMode_ = ok ? 0xFF : mode;
    return ok;
  }
  // Outside 0.8 to 3.2 MHz the results are wrong.
  bool clockOk(uint32_t hz) const override {
    bool ok = hz >= 800000 && hz <= 3200000;
    if (!ok && hz != hintedHz_)
      sim::log("%s ADC124S021 clocked at %u Hz, outside its 800000 to 3200000 Hz: it samples a clock late, its "
               "codes read halved", kNode, hz);
    hintedHz_ = ok ? 0 : hz;
    return ok;
  }

  void begin() override {
    s_.byteInFrame = 0;  // chip select falling starts a frame
  }

  uint8_t shift(uint8_t in) override {
    uint16_t result = s_.codes[s_.converting] & 0x0FFF;
    if (s_.byteInFrame == 0) {
      s_.chosen = (in >> 3) & 0x03;  // ADD2 is not used by the 4-channel part
      s_.byteInFrame = 1;
      return static_cast<uint8_t>(result >> 8);
    }
    // With chip select held low the next 16 clocks are the next frame.
    s_.byteInFrame = 0;
    s_.converting = s_.chosen;
    return static_cast<uint8_t>(result);
  }

  void end() override {
    // The address bits were clocked in with the first byte.
    if (s_.byteInFrame) s_.converting = s_.chosen;
    s_.byteInFrame = 0;
  }

  void init(const sim::Options &opts) override {
    State fresh;
    for (int ch = 0; ch < 4; ++ch)
      fresh.codes[ch] = static_cast<uint16_t>(
          sim::bus::option(opts, "adc124s021.ch" + std::to_string(ch), 0) & 0x0FFF);
    sim::saveState(kState, &fresh, sizeof fresh);
  }

  void show(FILE *out) override {
    State st;
    if (!sim::loadState(kState, &st, sizeof st)) return;
    std::fprintf(out, "adc124s021: ch0=%u ch1=%u ch2=%u ch3=%u next=%u\n", st.codes[0], st.codes[1], st.codes[2],
                 st.codes[3], st.converting);
  }

private:
  State s_;
  // The clocking last hinted at in the log, once until it changes.
  mutable uint8_t hintedMode_ = 0xFF;
  mutable uint32_t hintedHz_ = 0;
};

BOARDSIM_CHIP(Adc124s021);

}  // namespace
