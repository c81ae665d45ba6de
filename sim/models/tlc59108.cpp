// TLC59108 8-channel LED driver at 0x40 (fitted on revision-B boards).
//
// Twenty registers behind a control register: its bits 4-0 point at a
// register, its bits 7-5 choose the auto-increment (000 none, 100 all
// registers, 101 PWM0-PWM7, 110 GRPPWM-GRPFREQ, 111 PWM0-GRPFREQ) and read
// back as MODE1 bits 7-5. The first byte of every write sets it; reads go
// on from where the pointer stands. Software reset: a write to 0x4B of
// exactly A5 5A. EFLAG is read-only and cleared by MODE2 bit 7 (EFCLR).
//
// What each output shows is kept in the chip state beside the registers
// (State::shown), recomputed whenever a register changes: LEDOUT 00 dark,
// 01 fully on, 10 its PWM register, 11 its PWM register under the group
// control (MODE2 DMBLNK 0: dimmed by GRPPWM / 256; 1: blinking with period
// (GRPFREQ + 1) / 24 s, lit for GRPPWM / 256 of it). The PWM modes need the
// oscillator: while MODE1 OSC is 1 (power-on, after a reset) they stay dark.
// The oscillator's start-up of up to 500 us is not modelled.
//
// Options: tlc59108.eflag=BITS (error flags latched at power-on).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bus/chip.h"

namespace {

const char kStateName[] = "tlc59108";
const uint8_t kAddress = 0x40;
const uint8_t kResetAddress = 0x4B;
const uint8_t kResetBytes[2] = {0xA5, 0x5A};
const uint8_t kRegisters = 0x14;
enum : uint8_t {
  MODE1 = 0x00,
  MODE2 = 0x01,
  PWM0 = 0x02,
  PWM7 = 0x09,
  GRPPWM = 0x0A,
  GRPFREQ = 0x0B,
  LEDOUT0 = 0x0C,
  SUBADR1 = 0x0E,
  ALLCALLADR = 0x11,
  EFLAG = 0x13,
};
const uint8_t kMode1Writable = 0x1F;  // bits 7-5 are the control register's
const uint8_t kMode2Writable = 0xA8;  // EFCLR, DMBLNK, OCH; the rest reads 0
const uint8_t kAddressWritable = 0x1E;
const uint8_t kEfclr = 0x80;
const uint8_t kDmblnk = 0x20;
const uint8_t kMode1Osc = 0x10;

// Our board's wiring of the channels: which status LED, which colour.
struct Wire {
  char led;  // 'S' system, 'H' hydrogen, 'M' moisture
  char colour;  // 'R', 'G', 'B'
};
const Wire kWiring[8] = {{'S', 'R'}, {'S', 'G'}, {'H', 'G'}, {'H', 'R'}, {'H', 'B'}, {'M', 'R'}, {'M', 'G'}, {'M', 'B'}};

// What one output shows (part of the state file, read by `boardsim show`).
struct Shown {
  char led, colour;    // the board's wiring, as kWiring
  uint8_t level;       // brightness while lit, 0 dark to 255 fully on
  uint8_t blinkDuty;   // 0 steady; else blinking, lit for blinkDuty / 256 of the period
  uint16_t periodMs;   // blink period in ms (0 when steady)
  uint8_t pad[2];
};

struct State {
  uint8_t reg[kRegisters];
  uint8_t control;
  uint8_t pad[3];
  Shown shown[8];
};

// Recomputes what every output shows from the registers.
void updateShown(State &s) {
  const bool oscillator = !(s.reg[MODE1] & kMode1Osc);
  const uint16_t ledOut = static_cast<uint16_t>(s.reg[LEDOUT0] | (s.reg[LEDOUT0 + 1] << 8));
  for (int ch = 0; ch < 8; ++ch) {
    Shown &o = s.shown[ch];
    o = Shown{kWiring[ch].led, kWiring[ch].colour, 0, 0, 0, {0, 0}};
    const uint8_t pwm = s.reg[PWM0 + ch];
    switch ((ledOut >> (2 * ch)) & 3) {
      case 0:
        break;
      case 1:  // fully on, no oscillator needed
        o.level = 0xFF;
        break;
      case 2:
        if (oscillator) o.level = pwm;
        break;
      case 3:
        if (!oscillator) break;
        if (s.reg[MODE2] & kDmblnk) {
          o.level = pwm;
          // Lit for GRPPWM / 256 of the period: GRPPWM 0 is never lit.
          o.blinkDuty = s.reg[GRPPWM];
          if (o.blinkDuty == 0) o.level = 0;
          o.periodMs = static_cast<uint16_t>((s.reg[GRPFREQ] + 1) * 1000 / 24);
        } else {
          o.level = static_cast<uint8_t>(pwm * s.reg[GRPPWM] / 256);
        }
        break;
    }
    if (o.level == 0) o.blinkDuty = 0, o.periodMs = 0;
  }
}

State powerOn() {
  State s;
  std::memset(&s, 0, sizeof s);
  s.reg[MODE1] = 0x11;  // oscillator off, answers the all-call address
  s.reg[GRPPWM] = 0xFF;
  s.reg[SUBADR1] = 0x92;
  s.reg[SUBADR1 + 1] = 0x94;
  s.reg[SUBADR1 + 2] = 0x98;
  s.reg[ALLCALLADR] = 0x90;
  s.reg[0x12] = 0xFF;  // IREF
  updateShown(s);
  return s;
}

// One line per output: "tlc59108 out3 hydrogen red: 255 blinking 1000 ms 50.0 %"
// (or "steady", or "dark").
void showOutput(FILE *out, int ch, const Shown &o) {
  const char *led = o.led == 'S' ? "system" : o.led == 'H' ? "hydrogen" : "moisture";
  const char *colour = o.colour == 'R' ? "red" : o.colour == 'G' ? "green" : "blue";
  std::fprintf(out, "tlc59108 out%d %s %s: ", ch, led, colour);
  if (o.level == 0) std::fprintf(out, "dark\n");
  else if (o.blinkDuty == 0) std::fprintf(out, "%u steady\n", o.level);
  else std::fprintf(out, "%u blinking %u ms %.1f %%\n", o.level, o.periodMs, o.blinkDuty * 100.0 / 256);
}

// Next pointer within [lo, hi], rolling back to lo after hi.
uint8_t step(uint8_t p, uint8_t lo, uint8_t hi) { return p == hi ? lo : static_cast<uint8_t>((p + 1) & 0x1F); }

class Tlc59108 : public sim::bus::I2cChip {
public:
  Tlc59108() : I2cChip(kStateName, &s_, sizeof s_) {}

  void init(const sim::Options &opts) override {
    s_ = powerOn();
    auto eflag = opts.find("tlc59108.eflag");
    if (eflag != opts.end()) s_.reg[EFLAG] = static_cast<uint8_t>(std::strtoul(eflag->second.c_str(), nullptr, 0));
    fitOn(opts, "B");
  }

  void show(FILE *out) override {
    if (!load()) {
      std::fprintf(out, "tlc59108: not fitted\n");
      return;
    }
    std::fprintf(out, "tlc59108:");
    for (uint8_t r = 0; r < kRegisters; ++r) std::fprintf(out, " %02X", readRegister(r));
    std::fprintf(out, "\n");
    for (int ch = 0; ch < 8; ++ch) showOutput(out, ch, s_.shown[ch]);
  }

  // Chip on the bus.
  bool acknowledges(uint8_t address, bool read) const override {
    if (address == kAddress) return true;
    if (address == kResetAddress) return !read;
    const uint8_t mode1 = s_.reg[MODE1];
    if ((mode1 & 0x01) && address == s_.reg[ALLCALLADR] >> 1) return true;
    for (int i = 0; i < 3; ++i)  // SUB1 is MODE1 bit 3, SUB3 bit 1
      if ((mode1 & (0x08 >> i)) && address == s_.reg[SUBADR1 + i] >> 1) return true;
    return false;
  }

  void start(uint8_t, bool read) override {
    expectControl_ = !read;
    resetBytes_ = 0;
    resetValid_ = true;
  }

  bool writeByte(uint8_t address, uint8_t byte) override {
    if (address == kResetAddress) {
      if (resetBytes_ >= 2 || byte != kResetBytes[resetBytes_]) {
        resetValid_ = false;
        return false;
      }
      ++resetBytes_;
      return true;
    }
    if (expectControl_) {
      s_.control = byte;
      expectControl_ = false;
      return true;
    }
    writeRegister(pointer(), byte);
    advance();
    return true;
  }

  uint8_t readByte(uint8_t) override {
    uint8_t v = readRegister(pointer());
    advance();
    return v;
  }

  void end(uint8_t address) override {
    if (address == kResetAddress && resetValid_ && resetBytes_ == 2) s_ = powerOn();
  }

private:
  uint8_t pointer() const { return s_.control & 0x1F; }

  void advance() {
    uint8_t p = pointer();
    switch (s_.control >> 5) {
      case 4: p = step(p, 0x00, EFLAG); break;
      case 5: p = step(p, PWM0, PWM7); break;
      case 6: p = step(p, GRPPWM, GRPFREQ); break;
      case 7: p = step(p, PWM0, GRPFREQ); break;
      default: return;  // no auto-increment
    }
    s_.control = static_cast<uint8_t>((s_.control & 0xE0) | p);
  }

  uint8_t readRegister(uint8_t r) const {
    if (r >= kRegisters) return 0;  // reserved
    if (r == MODE1) return static_cast<uint8_t>((s_.control & 0xE0) | (s_.reg[MODE1] & kMode1Writable));
    return s_.reg[r];
  }

  void writeRegister(uint8_t r, uint8_t v) {
    if (r >= kRegisters || r == EFLAG) return;  // reserved, read-only
    if (r == MODE1) v &= kMode1Writable;
    else if (r == MODE2) v &= kMode2Writable;
    else if (r >= SUBADR1 && r <= ALLCALLADR) v = static_cast<uint8_t>((s_.reg[r] & ~kAddressWritable) | (v & kAddressWritable));
    s_.reg[r] = v;
    if (r == MODE2 && (v & kEfclr)) s_.reg[EFLAG] = 0;
    updateShown(s_);
  }

  State s_{};
  bool expectControl_ = false;
  int resetBytes_ = 0;
  bool resetValid_ = false;
};

BOARDSIM_CHIP(Tlc59108);

}  // namespace
