// SPI chips behind the simulated spidev nodes (sim/models/spi.cpp).
//
// spidev hands a chip what happens on its wires: chip select falling
// (begin), one byte at a time in both directions (shift), chip select
// rising (end). A chip keeps its registers in the board root between
// processes: it loads them in begin and saves them in end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim.h"

namespace sim {
namespace spi {

class Chip {
public:
  virtual ~Chip() = default;
  // The spidev node the chip hangs on, e.g. "/dev/spidev0.2".
  virtual const char *node() const = 0;
  // True when the chip samples correctly in this SPI mode (CPOL/CPHA).
  virtual bool clockedIn(uint8_t mode) const = 0;
  virtual void begin() = 0;
  // The byte the host sends; returns the byte on MISO meanwhile.
  virtual uint8_t shift(uint8_t in) = 0;
  virtual void end() = 0;
  // Power-on state of a fresh board, with its `--set <chip>.<key>` options.
  virtual void init(const Options &) = 0;
  virtual void show(FILE *) = 0;
};

std::vector<Chip *> &chips();

struct ChipRegistration {
  explicit ChipRegistration(Chip *c) { chips().push_back(c); }
};
// The chip lives until the process ends (a device may be closed at exit).
#define BOARDSIM_SPI_CHIP(Type) \
  static ::sim::spi::ChipRegistration boardsim_spi_chip_registration_(new Type)

// Chip state in the root, written back only when it changed (a chip is
// polled thousands of times without changing).
bool loadBytes(const std::string &name, void *buf, size_t len);
void saveBytes(const std::string &name, const void *buf, size_t len);
template <typename T>
bool load(const std::string &name, T &state) {
  return loadBytes(name, &state, sizeof state);
}
template <typename T>
void save(const std::string &name, const T &state) {
  saveBytes(name, &state, sizeof state);
}

// An option as an unsigned number (decimal or 0x...), or fallback.
unsigned long option(const Options &opts, const std::string &key, unsigned long fallback);

// True when a fault "<node> <kind>" is set (faults read once per ioctl).
bool hasFault(const char *node, const char *kind);

}  // namespace spi
}  // namespace sim
