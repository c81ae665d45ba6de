// Register window of the unit tests: the controller model answers every
// access at once; time passes for it after each read (a poll), so an
// operation started by a write is busy on the first read and done on the next.
#include "regmodel.h"

#include <time.h>

#include <cstdint>

namespace regmodel {

namespace {
nicsim::NicState g_state = nicsim::powerOnState(nicsim::FAMILY_I210, false);
std::vector<Access> g_accesses;
uint32_t g_window;  // stands for the mapped registers
size_t g_readsLeft = SIZE_MAX;

int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

nicsim::NicState &state() { return g_state; }

void reset(nicsim::Family family, bool flashPresent) {
  g_state = nicsim::powerOnState(family, flashPresent);
  g_accesses.clear();
  g_readsLeft = SIZE_MAX;
}

void dropOffAfter(size_t reads) { g_readsLeft = reads; }

std::vector<Access> &accesses() { return g_accesses; }

std::vector<uint32_t> writesTo(uint32_t offset) {
  std::vector<uint32_t> v;
  for (const Access &a : g_accesses)
    if (a.write && a.offset == offset) v.push_back(a.value);
  return v;
}

void open(NicRecord &rec, nicsim::Family family, bool flashPresent) {
  reset(family, flashPresent);
  clearRecord(rec);
  rec.deviceId = family == nicsim::FAMILY_82574 ? 0x10D3 : family == nicsim::FAMILY_I211 ? 0x1539 : 0x1533;
  rec.vendorId = 0x8086;
  mapRegisters(rec);
  detectMemoryType(rec);
  installNvmOps(rec);
  g_accesses.clear();
}

}  // namespace regmodel

void mapRegisters(NicRecord &rec) {
  rec.regs = &regmodel::g_window;
  rec.mapped = 1;
}

void unmapRegisters(NicRecord &rec) {
  rec.regs = nullptr;
  rec.mapped = 0;
}

uint32_t readReg(const NicRecord &rec, uint32_t offset) {
  if (!rec.regs) return 0xFFFFFFFF;
  nicsim::NicController c(regmodel::g_state);
  bool gone = regmodel::g_readsLeft == 0;
  if (!gone && regmodel::g_readsLeft != SIZE_MAX) --regmodel::g_readsLeft;
  uint32_t v = gone ? 0xFFFFFFFF : c.read(offset);
  c.tick();
  regmodel::g_accesses.push_back({false, offset, v, regmodel::nowNs()});
  return v;
}

int writeReg(NicRecord &rec, uint32_t offset, uint32_t value) {
  if (!rec.regs) return -1;
  nicsim::NicController c(regmodel::g_state);
  if (regmodel::g_readsLeft != 0) c.write(offset, value);
  regmodel::g_accesses.push_back({true, offset, value, regmodel::nowNs()});
  return 0;
}
