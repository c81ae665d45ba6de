// AD7788 16-bit sigma-delta ADC on /dev/spidev0.2 (SPI mode 3).
//
// Every access starts with a write to the communications register; the
// serial interface keeps its place between chip-select periods (and so
// between processes). A conversion finishes after a number of status reads
// (`--set ad7788.busy_reads=N`, default 2) and converts only the channel
// that the communications byte of the mode write selected: 00 the input
// (`--set ad7788.code=N`, its straight-binary code against the reference),
// 10 the input shorted inside (0 V), 11 the supply monitor (VDD / 5,
// `--set ad7788.supply=N`); 01 is reserved. The mode register's U/B bit
// chooses the coding: unipolar straight binary, or bipolar offset binary
// (0x8000 at 0 V, code = 0x8000 + unipolar / 2). A mode written with bit 1
// (which must be 1) clear, an access whose communications byte has bit 6
// (which must be 0) set, or the reserved channel give garbage. Fault
// "/dev/spidev0.2 never-ready": no conversion ever finishes.
#include <linux/spi/spidev.h>

#include "bus/chip.h"

namespace {

const char kNode[] = "/dev/spidev0.2";
const char kState[] = "ad7788";

const uint8_t kRdy = 0x80;       // 1: no result waiting
const uint8_t kErr = 0x40;       // result clamped
const uint8_t kStatusFixed = 0x08;  // bits 5-4 0, bit 3 1, bit 2 0 on this part
const uint8_t kModePowerOn = 0x02;
const uint8_t kModeMd = 0xC0;
const uint8_t kMdContinuous = 0x00;
const uint8_t kMdSingle = 0x80;
const uint8_t kMdPowerDown = 0xC0;
const uint8_t kModeUnipolar = 0x04;
const uint8_t kModeMustBeOne = 0x02;
const uint8_t kCommsMustBeZero = 0x40;
// Channels of the communications register.
const uint8_t kChannelInput = 0, kChannelShorted = 2, kChannelSupply = 3;
// Supply monitor: VDD / 5 against the reference. The board's VDD and
// reference are not in any public document we have: 3.3 V and 2.5 V are
// assumed, 0.66 V / 2.5 V of full scale is 0x4395.
const uint16_t kSupplyPowerOn = 0x4395;

// What a chip answers when used against its datasheet: a value that
// never equals the right one.
uint16_t garbage(uint16_t right) { return static_cast<uint16_t>(~right ^ 0x3C3C); }

// What the serial interface expects next.
enum Phase : uint8_t { kComms, kWriteMode, kIgnore, kReadOut, kReadData };

struct State {
  uint8_t status = kRdy | kStatusFixed;
  uint8_t mode = kModePowerOn;
  uint16_t data = 0;
  uint8_t converting = 0;
  uint8_t readsLeft = 0;  // status reads before the running conversion is done
  uint8_t phase = kComms;
  uint8_t bytesLeft = 0;  // of the access in progress
  uint8_t onesInRow = 0;  // bytes of 0xFF in a row: 32 ones reset the chip
  uint8_t pad = 0;
  uint16_t out = 0;  // register being shifted out, MSB first
  // Board settings.
  uint16_t code = 0;
  uint8_t busyReads = 2;
  // The running conversion: its channel, and whether its mode write broke a
  // "must be" bit.
  uint8_t channel = 0;
  uint8_t garbled = 0;
  uint8_t accessGarbled = 0;  // the access in progress had comms bit 6 set
  uint16_t supply = kSupplyPowerOn;
};

class Ad7788 : public sim::bus::SpiChip {
public:
  Ad7788() : SpiChip(kState, &s_, sizeof s_) {}

  const char *node() const override { return kNode; }
  bool clockedIn(uint8_t mode) const override {
    bool ok = mode == SPI_MODE_3;
    if (!ok && mode != hintedMode_)
      sim::log("%s AD7788 in SPI mode %u, not its mode 3: it samples a clock late, its codes read halved", kNode,
               mode);
    hintedMode_ = ok ? 0xFF : mode;
    return ok;
  }
  // SCLK high and low for at least 100 ns each: 5 MHz at most.
  bool clockOk(uint32_t hz) const override {
    bool ok = hz <= 5000000;
    if (!ok && hz != hintedHz_)
      sim::log("%s AD7788 clocked at %u Hz, above its 5000000 Hz: it samples a clock late, its codes read halved",
               kNode, hz);
    hintedHz_ = ok ? 0 : hz;
    return ok;
  }

  void begin() override {}
  void end() override {}

  uint8_t shift(uint8_t in) override {
    uint8_t result = dout();
    if (in == 0xFF) {
      if (++s_.onesInRow == 4) {
        reset();
        return result;
      }
    } else {
      s_.onesInRow = 0;
    }
    switch (s_.phase) {
      case kComms:
        comms(in);
        break;
      case kWriteMode:
        s_.mode = in;
        s_.phase = kComms;
        s_.channel = s_.status & 0x03;
        s_.garbled = s_.accessGarbled || !(in & kModeMustBeOne);
        startConversions();
        break;
      case kIgnore:
        if (--s_.bytesLeft == 0) s_.phase = kComms;
        break;
      case kReadOut:
      case kReadData:
        s_.out = static_cast<uint16_t>(s_.out << 8);
        if (--s_.bytesLeft == 0) {
          if (s_.phase == kReadData) dataRead();
          s_.phase = kComms;
        }
        break;
    }
    return result;
  }

  void init(const sim::Options &opts) override {
    State fresh;
    fresh.code = static_cast<uint16_t>(sim::bus::option(opts, "ad7788.code", 0));
    fresh.busyReads = static_cast<uint8_t>(sim::bus::option(opts, "ad7788.busy_reads", 2));
    fresh.supply = static_cast<uint16_t>(sim::bus::option(opts, "ad7788.supply", kSupplyPowerOn));
    // Power-on: continuous conversion mode, the first conversion running.
    fresh.converting = 1;
    fresh.readsLeft = fresh.busyReads;
    sim::saveState(kState, &fresh, sizeof fresh);
  }

  void show(FILE *out) override {
    State st;
    if (!sim::loadState(kState, &st, sizeof st)) return;
    std::fprintf(out, "ad7788: status=0x%02x mode=0x%02x data=0x%04x code=0x%04x%s\n", st.status, st.mode, st.data,
                 st.code, st.converting ? " converting" : "");
  }

private:
  // DOUT/RDY: the register being read, else the ready flag (low when a
  // result is waiting).
  uint8_t dout() const {
    if (s_.phase == kReadOut || s_.phase == kReadData) return static_cast<uint8_t>(s_.out >> 8);
    return (s_.status & kRdy) ? 0xFF : 0x00;
  }

  void comms(uint8_t in) {
    if (in & 0x80) return;  // WEN high: the chip waits for a write with WEN low
    s_.status = static_cast<uint8_t>((s_.status & ~0x03) | (in & 0x03));
    s_.accessGarbled = (in & kCommsMustBeZero) != 0;
    bool read = in & 0x08;
    switch ((in >> 4) & 3) {
      case 0:  // write: the communications register again; read: status
        if (read) readOut(statusRead(), 1);
        break;
      case 1:
        if (read) readOut(static_cast<uint16_t>(s_.mode << 8), 1);
        else s_.phase = kWriteMode;
        break;
      case 2:  // reserved: one byte, no effect
        s_.phase = kIgnore;
        s_.bytesLeft = 1;
        break;
      case 3:
        if (read) {
          readOut(s_.data, 2);
          s_.phase = kReadData;
        } else {
          s_.phase = kIgnore;  // the data register cannot be written
          s_.bytesLeft = 2;
        }
        break;
    }
  }

  void readOut(uint16_t value, uint8_t bytes) {
    s_.phase = kReadOut;
    s_.out = s_.accessGarbled ? garbage(value) : value;
    s_.bytesLeft = bytes;
  }

  // The result of the running conversion, as the chip codes it.
  uint16_t result() const {
    uint16_t unipolar;
    switch (s_.channel) {
      case kChannelInput:
        unipolar = s_.code;
        break;
      case kChannelShorted:
        unipolar = 0;
        break;
      case kChannelSupply:
        unipolar = s_.supply;
        break;
      default:
        return garbage(s_.code);  // reserved
    }
    uint16_t coded = (s_.mode & kModeUnipolar) ? unipolar : static_cast<uint16_t>(0x8000 + unipolar / 2);
    return s_.garbled ? garbage(coded) : coded;
  }

  // The status register as this read sees it: the conversion may finish now.
  uint16_t statusRead() {
    if (s_.converting && !sim::bus::hasFault(kNode, "never-ready")) {
      if (s_.readsLeft > 0) --s_.readsLeft;
      else finishConversion();
    }
    return static_cast<uint16_t>(s_.status << 8);
  }

  void startConversions() {
    uint8_t md = s_.mode & kModeMd;
    s_.converting = md != kMdPowerDown;
    s_.readsLeft = s_.busyReads;
    if (s_.converting) s_.status = static_cast<uint8_t>((s_.status | kRdy) & ~kErr);
  }

  void finishConversion() {
    s_.data = result();
    s_.status = static_cast<uint8_t>((s_.status & ~(kRdy | kErr)) | (s_.data == 0xFFFF || s_.data == 0 ? kErr : 0));
    s_.converting = 0;
    // After a single conversion the chip powers down.
    if ((s_.mode & kModeMd) == kMdSingle) s_.mode = static_cast<uint8_t>(s_.mode | kMdPowerDown);
  }

  void dataRead() {
    s_.status |= kRdy;
    if ((s_.mode & kModeMd) == kMdContinuous) startConversions();
  }

  void reset() {
    State fresh;
    fresh.code = s_.code;
    fresh.busyReads = s_.busyReads;
    fresh.supply = s_.supply;
    s_ = fresh;
    startConversions();
  }

  State s_;
  // The clocking last hinted at in the log, once until it changes.
  mutable uint8_t hintedMode_ = 0xFF;
  mutable uint32_t hintedHz_ = 0;
};

BOARDSIM_CHIP(Ad7788);

}  // namespace
