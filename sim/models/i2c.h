// Chips on the board's I2C bus 3, as the bus model (i2c.cpp) drives them.
//
// The bus runs each message byte by byte, as the wire does: a chip
// acknowledges its address, then each written byte (or not), and supplies
// each read byte. Chip state is loaded at the start of a transfer and kept
// in the board root at its end, so it survives between processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim.h"

namespace sim {
namespace i2c {

class Chip {
public:
  virtual ~Chip() = default;
  // Start of a transfer: loads the state; false when the chip is not fitted.
  virtual bool attach() = 0;
  // Acknowledges the 7-bit address for a read or a write message?
  virtual bool acknowledges(uint8_t address, bool read) const = 0;
  // A (repeated) start addressed to the chip.
  virtual void start(uint8_t address, bool read) = 0;
  // One written byte; false when the chip does not acknowledge it.
  virtual bool writeByte(uint8_t address, uint8_t byte) = 0;
  virtual uint8_t readByte(uint8_t address) = 0;
  // The message ended (repeated start or stop follows).
  virtual void end(uint8_t address) = 0;
  // Stop: end of the transfer; stores the state.
  virtual void detach() = 0;
};

std::vector<Chip *> &chips();

// boardsim init: a chip is fitted on the board revisions that have it; its
// state file (power-on contents) exists exactly then. True when fitted.
bool fit(const Options &opts, const char *revision, const char *stateName, const void *state, size_t len);

struct ChipRegistration {
  explicit ChipRegistration(Chip *c) { chips().push_back(c); }
};

}  // namespace i2c
}  // namespace sim
