// Physical memory ("/dev/mem") and the PCI device list of the board.
//
// /dev/mem is a sparse file in the root standing for the physical address
// space; the device list is a file of the root that tests (or `boardsim
// init`) write. A map of /dev/mem that reaches into a controller's BAR, of
// any size and read-only or not, gets the controller (nic_controller.cpp) on
// that part: every register access there is one access the controller sees,
// in program order, as on the bus.
//
// A register access is a plain load or store of the program, so the window
// is kept inaccessible (PROT_NONE) and each access traps:
// - on the PC (x86-64) the trapped instruction is run once with the window
//   opened and the trap flag set, and the single-step trap closes it again;
// - on ARM (the board image's programs, under qemu-arm, which has no single
//   step for its guests) the load or store is decoded from the ARM or Thumb-2
//   instruction and done by the simulator.
// Both are synchronous in the thread that accessed: a busy-polling program
// sees the controller progress, each store reaches the controller before the
// program's next instruction (and is saved then: nothing is lost at an exit
// without munmap), and the order of the stores is the program's. The
// simulator itself reads and writes the window through a map of its own.
// Chip state lives in .boardsim/state/nic-<BAR>.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nic_controller.h"
#include "sim.h"

namespace {

const char kMem[] = "/dev/mem";
const char kDevices[] = "/proc/bus/pci/devices";
// The physical address space the sparse file stands for (64 GiB).
const off_t kPhysicalSize = 64LL << 30;
const uint32_t kBarSize = 0x20000;

bool familyOf(unsigned device, nicsim::Family &f) {
  switch (device) {
    case 0x10D3: case 0x10D4: case 0x10F6:
      f = nicsim::FAMILY_82574;
      return true;
    case 0x1532: case 0x1539:
      f = nicsim::FAMILY_I211;
      return true;
    case 0x1531: case 0x1533: case 0x1534: case 0x1536: case 0x1537: case 0x1538: case 0x157B: case 0x157C:
      f = nicsim::FAMILY_I210;
      return true;
    default:
      return false;
  }
}

// The controller whose BAR0 the physical range [phys, phys + len) reaches
// into, from the device list.
bool controllerIn(unsigned long long phys, unsigned long long len, unsigned long long &bar, nicsim::Family &family) {
  std::string text;
  if (!sim::readFile(sim::root() + kDevices, text)) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    unsigned bdf, ids, irq;
    unsigned long long bar0;
    if (std::sscanf(line.c_str(), "%x %x %x %llx", &bdf, &ids, &irq, &bar0) != 4) continue;
    if ((ids >> 16) != 0x8086 || (bar0 & 1) || !familyOf(ids & 0xFFFF, family)) continue;
    bar = bar0 & ~0xFULL;
    if (bar && bar < phys + len && phys < bar + kBarSize) return true;
  }
  return false;
}

std::string stateName(unsigned long long phys) {
  char name[64];
  std::snprintf(name, sizeof name, "nic-%llx", phys);
  return name;
}

// The part of a program's map that is a controller's BAR.
struct Window {
  uintptr_t start = 0, end = 0;    // program addresses, page aligned
  unsigned long long bar = 0;      // physical address of the BAR
  uint32_t first = 0;              // BAR offset at start
  int prot = PROT_READ;            // as the program mapped it
  volatile uint8_t *alias = nullptr;  // the simulator's own view of [start, end)
  nicsim::Family family = nicsim::FAMILY_I210;
};

// Read from the trap handlers: a fixed table, changed only by map and unmap.
const int kMaxWindows = 32;
std::atomic<Window *> windowTable[kMaxWindows];

Window *windowAt(uintptr_t a) {
  for (auto &slot : windowTable) {
    Window *w = slot.load(std::memory_order_acquire);
    if (w && a >= w->start && a < w->end) return w;
  }
  return nullptr;
}

sim::MapAccessHook accessHook = nullptr;

// Stores into the OTP or the flash that this process made, for the fault
// "/dev/mem signal N SIGNAME".
unsigned nvmStores = 0;

int signalByName(const std::string &name) {
  char *end = nullptr;
  long n = std::strtol(name.c_str(), &end, 10);
  if (!name.empty() && *end == '\0') return n > 0 && n < NSIG ? static_cast<int>(n) : 0;
  std::string bare = name.compare(0, 3, "SIG") == 0 ? name.substr(3) : name;
  for (int s = 1; s < NSIG; ++s) {
    const char *abbrev = sigabbrev_np(s);
    if (abbrev && bare == abbrev) return s;
  }
  return 0;
}

// A store the controller takes into its OTP (an iNVM dword) or as a word
// for its NVM (the flash word write register with its start bit).
bool nvmStore(const Window &w, uint32_t reg, uint32_t v) {
  if (w.family == nicsim::FAMILY_82574) return reg == nicsim::EEWR && (v & nicsim::NVM_START);
  if (reg >= nicsim::INVM_DATA && reg < nicsim::INVM_DATA + 4 * nicsim::kInvmDwords) return true;
  return reg == nicsim::SRWR && (v & nicsim::NVM_START);
}

// The signal due after this store, or 0.
int signalAfterStore(const Window &w, uint32_t reg, uint32_t v) {
  if (!nvmStore(w, reg, v)) return 0;
  ++nvmStores;
  const sim::Fault *f = sim::findFault(kMem, "signal");
  if (!f || f->args.size() < 2) return 0;
  char *end = nullptr;
  unsigned long n = std::strtoul(f->args[0].c_str(), &end, 0);
  int sig = signalByName(f->args[1]);
  if (*end != '\0' || n != nvmStores || !sig) return 0;
  sim::log("%s signal %s after store %u", kMem, f->args[1].c_str(), nvmStores);
  return sig;
}

uint32_t aliasDword(const Window &w, uint32_t reg) {
  return *reinterpret_cast<volatile uint32_t *>(w.alias + (reg - w.first));
}
void setAliasDword(const Window &w, uint32_t reg, uint32_t v) {
  *reinterpret_cast<volatile uint32_t *>(w.alias + (reg - w.first)) = v;
}

// One register access: before it the controller's time passes and the
// registers it touches read what the controller holds; after it the
// controller takes what was stored. [lo, hi) are the BAR offsets touched.
// The board is held from the load of the controller's state to its save,
// so an access is whole against other processes' accesses and operations.
class Access {
public:
  Access(const Window &w, uint32_t lo, uint32_t hi) : w_(w) {
    board_.reset(new sim::BoardLock);
    lo_ = lo & ~3u;
    hi_ = (hi + 3) & ~3u;
    uint32_t windowEnd = w.first + static_cast<uint32_t>(w.end - w.start);
    if (hi_ > windowEnd) hi_ = windowEnd;
    if (!sim::loadState(stateName(w.bar), &s_, sizeof s_) || s_.magic != nicsim::kStateMagic ||
        s_.family != w.family)
      s_ = nicsim::powerOnState(w.family, false);
    std::memcpy(&before_, &s_, sizeof s_);
    if (s_.behindBar == nicsim::BAR_CONTROLLER) nicsim::NicController(s_).tick();
    for (uint32_t r = lo_; r < hi_; r += 4) {
      // Plain memory keeps what was stored in it.
      if (s_.behindBar == nicsim::BAR_CONTROLLER) setAliasDword(w, r, nicsim::NicController(s_).read(r));
      else if (s_.behindBar == nicsim::BAR_NO_DEVICE) setAliasDword(w, r, 0xFFFFFFFF);
      shown_.push_back(aliasDword(w, r));
    }
  }

  // A store reached the dword at reg (it counts even when it stored the
  // value the register showed); others in the range count where they changed.
  void done(bool store, uint32_t storedAt) {
    int signal = 0;
    for (uint32_t r = lo_; r < hi_; r += 4) {
      uint32_t v = aliasDword(w_, r);
      if (!(store && r == (storedAt & ~3u)) && v == shown_[(r - lo_) / 4]) continue;
      // Stores are logged whatever answers at the BAR.
      sim::log("mem 0x%llx <- 0x%08x at 0x%05x", w_.bar + r, v, r);
      if (s_.behindBar == nicsim::BAR_CONTROLLER) nicsim::NicController(s_).write(r, v);
      else if (s_.behindBar == nicsim::BAR_NO_DEVICE) setAliasDword(w_, r, 0xFFFFFFFF);
      if (int s = signalAfterStore(w_, r, v)) signal = s;
    }
    if (std::memcmp(&before_, &s_, sizeof s_) != 0) sim::saveState(stateName(w_.bar), &s_, sizeof s_);
    board_.reset();
    if (accessHook) accessHook(kMem, store);
    // Sent when the store has taken effect: an unblocked signal arrives
    // before kill returns, a blocked one when the program unblocks it.
    if (signal) kill(getpid(), signal);
  }

private:
  sim::FaultSnapshot faults_;
  std::unique_ptr<sim::BoardLock> board_;
  const Window &w_;
  nicsim::NicState s_, before_;
  uint32_t lo_, hi_;
  std::vector<uint32_t> shown_;
};

void chain(int sig, siginfo_t *info, void *context);

#if defined(__x86_64__)
// The access being single-stepped by this thread.
thread_local Window *stepping = nullptr;
thread_local Access *steppingAccess = nullptr;
thread_local uintptr_t steppingAt = 0;
thread_local bool steppingStore = false;
const greg_t kTrapFlag = 0x100;
const greg_t kPageFaultWrite = 0x2;

void onFault(int sig, siginfo_t *info, void *context) {
  auto *uc = static_cast<ucontext_t *>(context);
  uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
  Window *w = stepping ? nullptr : windowAt(a);
  bool store = (uc->uc_mcontext.gregs[REG_ERR] & kPageFaultWrite) != 0;
  // A store into a read-only map faults as on the kernel.
  if (!w || (store && !(w->prot & PROT_WRITE))) return chain(sig, info, context);
  uint32_t off = w->first + static_cast<uint32_t>(a - w->start);
  // The widest access an instruction makes here is 16 bytes.
  stepping = w;
  steppingAccess = new Access(*w, off, off + 16);
  steppingAt = off;
  steppingStore = store;
  mprotect(reinterpret_cast<void *>(w->start), w->end - w->start, w->prot);
  uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void onStep(int sig, siginfo_t *info, void *context) {
  auto *uc = static_cast<ucontext_t *>(context);
  if (!stepping) return chain(sig, info, context);
  uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
  Window *w = stepping;
  mprotect(reinterpret_cast<void *>(w->start), w->end - w->start, PROT_NONE);
  stepping = nullptr;
  Access *acc = steppingAccess;
  steppingAccess = nullptr;
  acc->done(steppingStore, steppingAt);
  delete acc;
}
#elif defined(__arm__)
// One decoded load or store.
struct Insn {
  uint32_t addr = 0;
  unsigned size = 4;  // 1, 2, 4 or 8 (a pair of registers)
  bool store = false, sign = false, writeback = false;
  unsigned rt = 0, rt2 = 0, rn = 0;
  uint32_t newBase = 0;
  unsigned length = 4;
};

bool conditionHolds(unsigned cond, uint32_t cpsr) {
  bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  bool r;
  switch (cond >> 1) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = !z && n == v; break;
    default: return true;  // AL
  }
  return (cond & 1) ? !r : r;
}

// Base + offset with the P (index), U (add) and W (write back) bits.
void indexed(Insn &i, uint32_t base, uint32_t offset, bool p, bool u, bool w) {
  uint32_t moved = u ? base + offset : base - offset;
  i.addr = p ? moved : base;
  i.writeback = !p || w;
  i.newBase = moved;
}

bool decodeThumb(const uint16_t *pc, const unsigned long *r, Insn &i) {
  uint16_t hw = pc[0];
  if ((hw >> 11) < 0x1D) {
    i.length = 2;
    unsigned imm5 = hw >> 6 & 31, rn = hw >> 3 & 7;
    i.rt = hw & 7;
    i.rn = rn;
    switch (hw >> 11) {
      case 0x0C: case 0x0D: i.size = 4; i.addr = r[rn] + imm5 * 4; i.store = !(hw & 0x800); return true;
      case 0x0E: case 0x0F: i.size = 1; i.addr = r[rn] + imm5; i.store = !(hw & 0x800); return true;
      case 0x10: case 0x11: i.size = 2; i.addr = r[rn] + imm5 * 2; i.store = !(hw & 0x800); return true;
      case 0x12: case 0x13:
        i.rt = hw >> 8 & 7;
        i.size = 4;
        i.addr = r[13] + (hw & 0xFF) * 4;
        i.store = !(hw & 0x800);
        return true;
      default: break;
    }
    if ((hw >> 12) != 5) return false;
    static const struct { unsigned size; bool store, sign; } kOps[8] = {
        {4, true, false}, {2, true, false}, {1, true, false}, {1, false, true},
        {4, false, false}, {2, false, false}, {1, false, false}, {2, false, true}};
    const auto &op = kOps[hw >> 9 & 7];
    i.size = op.size;
    i.store = op.store;
    i.sign = op.sign;
    i.addr = r[rn] + r[hw >> 6 & 7];
    return true;
  }
  uint16_t hw2 = pc[1];
  i.length = 4;
  i.rn = hw & 15;
  i.rt = hw2 >> 12;
  if (i.rn == 15) return false;  // literal: never a device
  if ((hw & 0xFE00) == 0xF800) {
    static const unsigned kSizes[4] = {1, 2, 4, 0};
    i.size = kSizes[hw >> 5 & 3];
    i.store = !(hw & 0x10);
    i.sign = hw & 0x100;
    if (!i.size || (i.store && i.sign) || (!i.store && i.rt == 15)) return false;
    if (hw & 0x80) {
      i.addr = r[i.rn] + (hw2 & 0xFFF);
    } else if (hw2 & 0x800) {
      indexed(i, r[i.rn], hw2 & 0xFF, hw2 & 0x400, hw2 & 0x200, hw2 & 0x100);
    } else if ((hw2 & 0xFC0) == 0) {
      i.addr = r[i.rn] + (r[hw2 & 15] << (hw2 >> 4 & 3));
    } else {
      return false;
    }
    return true;
  }
  // LDRD/STRD (immediate); P = W = 0 is the exclusive and table-branch group.
  if ((hw & 0xFE40) == 0xE840 && (hw & 0x120)) {
    i.size = 8;
    i.store = !(hw & 0x10);
    i.rt2 = hw2 >> 8 & 15;
    indexed(i, r[i.rn], (hw2 & 0xFF) * 4, hw & 0x100, hw & 0x80, hw & 0x20);
    return true;
  }
  return false;
}

bool decodeArm(uint32_t insn, const unsigned long *r, uint32_t cpsr, Insn &i) {
  unsigned cond = insn >> 28;
  if (cond == 0xF || !conditionHolds(cond, cpsr)) return false;
  bool p = insn >> 24 & 1, u = insn >> 23 & 1, w = insn >> 21 & 1, l = insn >> 20 & 1;
  i.rn = insn >> 16 & 15;
  i.rt = insn >> 12 & 15;
  i.store = !l;
  if (i.rn == 15) return false;
  if ((insn & 0x0C000000) == 0x04000000) {
    uint32_t offset = insn & 0xFFF;
    if (insn & 0x02000000) {
      if (insn & 0x10) return false;  // media instructions
      uint32_t rm = static_cast<uint32_t>(r[insn & 15]);
      unsigned imm5 = insn >> 7 & 31;
      switch (insn >> 5 & 3) {
        case 0: offset = rm << imm5; break;
        case 1: offset = imm5 ? rm >> imm5 : 0; break;
        case 2: offset = static_cast<uint32_t>(static_cast<int32_t>(rm) >> (imm5 ? imm5 : 31)); break;
        default:
          if (!imm5) return false;
          offset = rm >> imm5 | rm << (32 - imm5);
      }
    }
    i.size = (insn & 0x400000) ? 1 : 4;
    indexed(i, static_cast<uint32_t>(r[i.rn]), offset, p, u, w);
    return true;
  }
  if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60)) {
    uint32_t offset = (insn & 0x400000) ? ((insn >> 4 & 0xF0) | (insn & 0xF)) : static_cast<uint32_t>(r[insn & 15]);
    unsigned op2 = insn >> 5 & 3;
    if (l) {
      i.size = op2 == 1 ? 2 : op2 == 2 ? 1 : 2;
      i.sign = op2 != 1;
    } else if (op2 == 1) {
      i.size = 2;
    } else {
      i.size = 8;
      i.store = op2 == 3;
      i.rt2 = i.rt + 1;
    }
    indexed(i, static_cast<uint32_t>(r[i.rn]), offset, p, u, w);
    return true;
  }
  return false;
}

// The IT block moves on by one instruction.
uint32_t advanceIt(uint32_t cpsr) {
  uint32_t it = (cpsr >> 8 & 0xFC) | (cpsr >> 25 & 3);
  if (!(it & 0xF)) return cpsr;
  it = (it & 7) == 0 ? 0 : (it & 0xE0) | (it << 1 & 0x1F);
  return (cpsr & ~0x0600FC00u) | (it & 0xFC) << 8 | (it & 3) << 25;
}

void onFault(int sig, siginfo_t *info, void *context) {
  auto *uc = static_cast<ucontext_t *>(context);
  Window *w = windowAt(reinterpret_cast<uintptr_t>(info->si_addr));
  if (!w) return chain(sig, info, context);
  unsigned long *r = &uc->uc_mcontext.arm_r0;
  uint32_t cpsr = static_cast<uint32_t>(uc->uc_mcontext.arm_cpsr);
  bool thumb = cpsr & 0x20;
  Insn i;
  bool ok = thumb ? decodeThumb(reinterpret_cast<const uint16_t *>(uc->uc_mcontext.arm_pc), r, i)
                  : decodeArm(*reinterpret_cast<const uint32_t *>(uc->uc_mcontext.arm_pc), r, cpsr, i);
  uintptr_t a = i.addr;
  if (!ok || !windowAt(a) || windowAt(a + i.size - 1) != windowAt(a) || (i.store && !(w->prot & PROT_WRITE)))
    return chain(sig, info, context);
  w = windowAt(a);
  uint32_t off = w->first + static_cast<uint32_t>(a - w->start);
  // A pair of registers is two accesses, the lower word first.
  for (unsigned part = 0; part < (i.size == 8 ? 2u : 1u); ++part) {
    unsigned size = i.size == 8 ? 4 : i.size, rt = part ? i.rt2 : i.rt;
    uint32_t at = off + 4 * part;
    Access acc(*w, at, at + size);
    volatile uint8_t *p = w->alias + (at - w->first);
    if (i.store) {
      uint32_t v = static_cast<uint32_t>(r[rt]);
      if (size == 1) *p = static_cast<uint8_t>(v);
      else if (size == 2) *reinterpret_cast<volatile uint16_t *>(p) = static_cast<uint16_t>(v);
      else *reinterpret_cast<volatile uint32_t *>(p) = v;
    } else {
      uint32_t v = size == 1 ? *p : size == 2 ? *reinterpret_cast<volatile uint16_t *>(p)
                                              : *reinterpret_cast<volatile uint32_t *>(p);
      if (i.sign) v = size == 1 ? static_cast<uint32_t>(static_cast<int8_t>(v))
                                : static_cast<uint32_t>(static_cast<int16_t>(v));
      r[rt] = v;
    }
    acc.done(i.store, at);
  }
  if (i.writeback) r[i.rn] = i.newBase;
  uc->uc_mcontext.arm_pc += i.length;
  if (thumb) uc->uc_mcontext.arm_cpsr = advanceIt(cpsr);
}
#else
// No decoder for this machine's loads and stores: maps get no controller.
#define NO_REGISTER_TRAPS 1
void onFault(int sig, siginfo_t *info, void *context) { chain(sig, info, context); }
#endif

struct sigaction previousSegv, previousTrap;

// A fault that is not a register access: the program's own handler, or
// the default action when the instruction runs again.
void chain(int sig, siginfo_t *info, void *context) {
  struct sigaction &prev = sig == SIGSEGV ? previousSegv : previousTrap;
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
}

void installTraps() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onFault;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &previousSegv);
#if defined(__x86_64__)
  sa.sa_sigaction = onStep;
  sigaction(SIGTRAP, &sa, &previousTrap);
#endif
}

// libc's own map calls: the interposed ones would take the simulator's
// descriptor table, held while a map is announced, and tell the models.
void *realMmap(size_t len, int fd, unsigned long long offset) {
  static auto fn = reinterpret_cast<void *(*)(void *, size_t, int, int, int, off64_t)>(dlsym(RTLD_NEXT, "mmap64"));
  return fn(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off64_t>(offset));
}
void realMunmap(volatile uint8_t *addr, size_t len) {
  static auto fn = reinterpret_cast<int (*)(void *, size_t)>(dlsym(RTLD_NEXT, "munmap"));
  fn(const_cast<uint8_t *>(addr), len);
}

// The protection the program gave the map at addr, from the kernel's list.
int protectionAt(uintptr_t addr) {
  std::string maps;
  if (!sim::readFile("/proc/self/maps", maps)) return PROT_READ;
  size_t pos = 0;
  while (pos < maps.size()) {
    size_t end = maps.find('\n', pos);
    if (end == std::string::npos) end = maps.size();
    unsigned long lo, hi;
    char perms[8];
    if (std::sscanf(maps.c_str() + pos, "%lx-%lx %7s", &lo, &hi, perms) == 3 && addr >= lo && addr < hi)
      return (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0);
    pos = end + 1;
  }
  return PROT_READ;
}

// The sparse file must cover the whole address space before any map of it
// is touched (else a map beyond its end raises SIGBUS), however it is opened.
void sizeMemFile() {
  std::string host = sim::root() + kMem;
  int fd = sim::real::open(host.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (sim::real::fstat(fd, &st) == 0 && st.st_size < kPhysicalSize) (void)!ftruncate(fd, kPhysicalSize);
  sim::real::close(fd);
}

class MemHandle : public sim::Handle {
public:
  void mapped(void *addr, size_t len, unsigned long long offset) override {
    unsigned long long bar;
    nicsim::Family family;
    if (!controllerIn(offset, len, bar, family)) return;
#if defined(NO_REGISTER_TRAPS)
    sim::log("%s mmap offset 0x%llx: no controller registers on this machine", kMem, offset);
    return;
#endif
    unsigned long long lo = offset > bar ? offset : bar;
    unsigned long long hi = offset + len < bar + kBarSize ? offset + len : bar + kBarSize;
    auto *w = new Window;
    w->start = reinterpret_cast<uintptr_t>(addr) + static_cast<uintptr_t>(lo - offset);
    w->end = w->start + static_cast<uintptr_t>(hi - lo);
    w->bar = bar;
    w->first = static_cast<uint32_t>(lo - bar);
    w->family = family;
    w->prot = protectionAt(w->start);
    int fd = sim::real::open((sim::root() + kMem).c_str(), O_RDWR | O_CLOEXEC);
    void *alias = fd < 0 ? MAP_FAILED : realMmap(w->end - w->start, fd, lo);
    if (fd >= 0) sim::real::close(fd);
    int slot = 0;
    while (slot < kMaxWindows && windowTable[slot].load()) ++slot;
    if (alias == MAP_FAILED || slot == kMaxWindows) {
      sim::log("%s mmap offset 0x%llx: the controller's registers cannot be served", kMem, offset);
      if (alias != MAP_FAILED) realMunmap(static_cast<volatile uint8_t *>(alias), w->end - w->start);
      delete w;
      return;
    }
    w->alias = static_cast<volatile uint8_t *>(alias);
    nicsim::NicState st;
    if (!sim::loadState(stateName(bar), &st, sizeof st) || st.magic != nicsim::kStateMagic || st.family != family) {
      st = nicsim::powerOnState(family, false);
      sim::saveState(stateName(bar), &st, sizeof st);
    }
    installTraps();
    windowTable[slot].store(w, std::memory_order_release);
    mprotect(reinterpret_cast<void *>(w->start), w->end - w->start, PROT_NONE);
  }
};

class PciMemModel : public sim::Model {
public:
  const char *name() const override { return "pcimem"; }
  bool claims(const std::string &boardPath) const override { return boardPath == kMem; }
  int open(const std::string &, int, int, std::unique_ptr<sim::Handle> &handle) override {
    sizeMemFile();
    handle = std::make_unique<MemHandle>();
    return 0;
  }
  void init(const sim::Options &) override {
    std::string r = sim::root();
    sim::writeFile(r + kMem, "");
    sizeMemFile();
    // A board with an I210 (iNVM only) and an 82574 (flash) behind a bridge,
    // their drivers unbound (as nvmProg wants them).
    sim::writeFile(r + kDevices,
                   "0000\t80863c00\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
                   "0100\t80861533\t7d\tf7e00000\t0\tf7f0000c\t0\t0\t0\t0\t100000\t0\t4000\t0\t0\t0\t0\n"
                   "0200\t808610d3\t7e\tf7c00000\t0\tf7d00000\t0\t0\t0\t0\t20000\t0\t80000\t0\t0\t0\t0\n");
  }
  void show(FILE *out) override {
    std::string text;
    if (!sim::readFile(sim::root() + kDevices, text)) return;
    std::fprintf(out, "pci devices:\n%s", text.c_str());
    DIR *dir = opendir(sim::simFile("state").c_str());
    if (!dir) return;
    static const char *const kFamilies[] = {"I210", "I211", "82574"};
    while (struct dirent *e = readdir(dir)) {
      nicsim::NicState st;
      if (std::strncmp(e->d_name, "nic-", 4) != 0 || !sim::loadState(e->d_name, &st, sizeof st) ||
          st.magic != nicsim::kStateMagic || st.family > nicsim::FAMILY_82574)
        continue;
      static const char *const kBehind[] = {"", ", plain memory at its BAR", ", no device answers at its BAR"};
      std::fprintf(out, "%s: %s%s%s, NVM reads %u writes %u, flash commits %u, iNVM burns %u refused %u\n",
                   e->d_name, kFamilies[st.family], st.flashPresent ? " with flash" : "",
                   st.behindBar <= nicsim::BAR_NO_DEVICE ? kBehind[st.behindBar] : "", st.nvmReads, st.nvmWrites,
                   st.flashCommits, st.invmBurns, st.invmRefused);
      if (st.family == nicsim::FAMILY_82574) continue;
      for (uint32_t i = 0; i < nicsim::kInvmDwords; ++i)
        if (st.invm[i]) std::fprintf(out, "  iNVM[%u] %08X\n", i, st.invm[i]);
    }
    closedir(dir);
  }
  void unmapping(void *addr, size_t len) override {
    uintptr_t lo = reinterpret_cast<uintptr_t>(addr), hi = lo + len;
    for (auto &slot : windowTable) {
      Window *w = slot.load();
      if (!w || w->end <= lo || w->start >= hi) continue;
      slot.store(nullptr);
      realMunmap(w->alias, w->end - w->start);
      delete w;
    }
  }
  // Time passes for the controllers this process has mapped: started
  // operations complete.
  void pause() override {
    sim::BoardLock board;
    for (auto &slot : windowTable) {
      Window *w = slot.load();
      if (!w) continue;
      nicsim::NicState s, before;
      if (!sim::loadState(stateName(w->bar), &s, sizeof s) || s.behindBar != nicsim::BAR_CONTROLLER) continue;
      before = s;
      nicsim::NicController(s).tick();
      if (std::memcmp(&before, &s, sizeof s) != 0) sim::saveState(stateName(w->bar), &s, sizeof s);
    }
  }
};

BOARDSIM_MODEL(PciMemModel);

}  // namespace

void sim::setMapAccessHook(MapAccessHook hook) { accessHook = hook; }
