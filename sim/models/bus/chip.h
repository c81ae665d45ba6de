// A chip on one of the board's buses: I2C bus 3 (i2c.cpp) or a spidev node
// (spi.cpp).
//
// A chip model says how the chip answers on its wires; the bus model drives
// it. Its registers live in the board root (.boardsim/state/<name>), so they
// survive between processes as on the board: the bus loads them before the
// chip hears anything and keeps them when the transfer ends (the core
// writes only what changed). A chip registers itself with BOARDSIM_CHIP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim.h"

namespace sim {
namespace bus {

class Chip {
public:
  // name: the chip in `boardsim show`, in `--set NAME.KEY=VALUE` and as its
  // state file; state, size: the registers the bus loads and keeps.
  Chip(const char *name, void *state, size_t size) : name_(name), state_(state), size_(size) {}
  virtual ~Chip() = default;
  Chip(const Chip &) = delete;
  Chip &operator=(const Chip &) = delete;

  const char *name() const { return name_; }
  // Loads the registers; false when the board has no such chip (no state).
  bool load() { return loadState(name_, state_, size_); }
  void save() const { saveState(name_, state_, size_); }

  // Power-on state of a fresh board (`boardsim init` and its options).
  virtual void init(const Options &) = 0;
  // The registers for `boardsim show`.
  virtual void show(FILE *) = 0;

protected:
  // A chip fitted only on one board revision: its power-on state is kept
  // exactly when `--rev` names that revision. True when fitted.
  bool fitOn(const Options &opts, const char *revision);

private:
  const char *name_;
  void *state_;
  size_t size_;
};

// On I2C bus 3. The bus runs each message byte by byte, as the wire does: a
// chip acknowledges its address, then each written byte (or not), and
// supplies each read byte.
class I2cChip : public Chip {
public:
  using Chip::Chip;
  // Acknowledges the 7-bit address for a read or a write message?
  virtual bool acknowledges(uint8_t address, bool read) const = 0;
  // A (repeated) start addressed to the chip.
  virtual void start(uint8_t address, bool read) = 0;
  // One written byte; false when the chip does not acknowledge it.
  virtual bool writeByte(uint8_t address, uint8_t byte) = 0;
  virtual uint8_t readByte(uint8_t address) = 0;
  // The message ended (repeated start or stop follows).
  virtual void end(uint8_t address) = 0;
};

// Behind a spidev node: chip select falling (begin), one byte at a time in
// both directions (shift), chip select rising (end).
class SpiChip : public Chip {
public:
  using Chip::Chip;
  // The spidev node the chip hangs on, e.g. "/dev/spidev0.2".
  virtual const char *node() const = 0;
  // True when the chip samples correctly in this SPI mode (CPOL/CPHA).
  virtual bool clockedIn(uint8_t mode) const = 0;
  // True when the chip works at this clock (its datasheet's limits).
  virtual bool clockOk(uint32_t hz) const = 0;
  virtual void begin() = 0;
  // The byte the host sends; returns the byte on MISO meanwhile.
  virtual uint8_t shift(uint8_t in) = 0;
  virtual void end() = 0;
};

std::vector<Chip *> &chips();

// The chips of one bus, in registration order.
template <typename T>
std::vector<T *> chipsOn() {
  std::vector<T *> list;
  for (Chip *c : chips())
    if (T *t = dynamic_cast<T *>(c)) list.push_back(t);
  return list;
}

struct Registration {
  explicit Registration(Chip *c) { chips().push_back(c); }
};
// The chip lives until the process ends (a device may be closed at exit).
#define BOARDSIM_CHIP(Type) static ::sim::bus::Registration boardsim_chip_registration_(new Type)

// An option as an unsigned number (decimal or 0x...), or fallback.
unsigned long option(const Options &opts, const std::string &key, unsigned long fallback);

// True when a fault "<device> <kind>" is set.
inline bool hasFault(const char *device, const char *kind) { return findFault(device, kind) != nullptr; }

}  // namespace bus
}  // namespace sim
