// The controller register model linked in place of the register window:
// every readReg/writeReg goes to the model and is recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "PciEeprom.h"
#include "PciEepromInvm.h"
#include "PciEepromNvm.h"
#include "PciEepromRegs.h"
#include "nvmActions.h"

#include "nic_controller.h"
#include "capture.h"

namespace regmodel {

struct Access {
  bool write;
  uint32_t offset;
  uint32_t value;
  int64_t ns;  // clock (virtual under --vtime) when it happened
};

// The controller behind every window mapped from now on (power-on state).
nicsim::NicState &state();
void reset(nicsim::Family family, bool flashPresent = false);
std::vector<Access> &accesses();
// The controller leaves the bus after this many more register reads: from
// then on every read is all ones and every store is lost.
void dropOffAfter(size_t reads);
// Writes to one register, in order.
std::vector<uint32_t> writesTo(uint32_t offset);

// A record of a controller of the family on a fresh model: mapped, typed,
// operations installed, no access recorded yet.
void open(NicRecord &rec, nicsim::Family family, bool flashPresent = false);

// What fn prints on standard output.
// What fn prints on standard output.
inline std::string out(const std::function<void()> &fn) { return testing_board::captured(fn); }

}  // namespace regmodel
