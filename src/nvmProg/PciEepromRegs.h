// PciEeprom register window: BAR0 of a controller mapped through /dev/mem.
// The only unit that touches the mapped registers; the NVM unit tests link a
// controller model in its place (see CMakeLists.txt).
#pragma once

#include <cstdint>

#include "PciEeprom.h"

void mapRegisters(NicRecord &rec);
void unmapRegisters(NicRecord &rec);
// One volatile 32-bit load; 0xFFFFFFFF (and a message) without a window.
uint32_t readReg(const NicRecord &rec, uint32_t offset);
// One volatile 32-bit store; -1 (and a message) without a window.
int writeReg(NicRecord &rec, uint32_t offset, uint32_t value);
