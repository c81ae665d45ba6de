// TLC59108 8-channel LED driver at 0x40 (fitted on revision-B boards).
//
// Twenty registers behind a control register: its bits 4-0 point at a
// register, its bits 7-5 choose the auto-increment (000 none, 100 all
// registers, 101 PWM0-PWM7, 110 GRPPWM-GRPFREQ, 111 PWM0-GRPFREQ) and read
// back as MODE1 bits 7-5. The first byte of every write sets it; reads go
// on from where the pointer stands. Software reset: a write to 0x4B of
// exactly A5 5A. EFLAG is read-only and cleared by MODE2 bit 7 (EFCLR).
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
  SUBADR1 = 0x0E,
  ALLCALLADR = 0x11,
  EFLAG = 0x13,
};
const uint8_t kMode1Writable = 0x1F;  // bits 7-5 are the control register's
const uint8_t kMode2Writable = 0xA8;  // EFCLR, DMBLNK, OCH; the rest reads 0
const uint8_t kAddressWritable = 0x1E;
const uint8_t kEfclr = 0x80;

struct State {
  uint8_t reg[kRegisters];
  uint8_t control;
};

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
  return s;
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
  }

  State s_{};
  bool expectControl_ = false;
  int resetBytes_ = 0;
  bool resetValid_ = false;
};

BOARDSIM_CHIP(Tlc59108);

}  // namespace
