// The controller register model linked in place of the register window:
// every readReg/writeReg goes to the model and is recorded.
#pragma once

#include <cstdint>
#include <vector>

#include "nic_controller.h"

namespace regmodel {

struct Access {
  bool write;
  uint32_t offset;
  uint32_t value;
};

// The controller behind every window mapped from now on (power-on state).
nicsim::NicState &state();
void reset(nicsim::Family family, bool flashPresent = false);
std::vector<Access> &accesses();
// Writes to one register, in order.
std::vector<uint32_t> writesTo(uint32_t offset);

}  // namespace regmodel
