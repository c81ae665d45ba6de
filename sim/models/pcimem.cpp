// Physical memory ("/dev/mem") and the PCI device list of the board.
//
// /dev/mem is a sparse file in the root standing for the physical address
// space; the device list is a file of the root that tests (or `boardsim
// init`) write. A program maps /dev/mem at a controller's BAR: the mapping is
// shared memory, and the controller (nic_controller.cpp) works on it whenever
// the program pauses, as a controller answers in its own time: it takes what
// the program stored into its registers, lets started operations complete
// and puts its registers' values back into the window. Chip state lives in
// .boardsim/state/nic-<BAR>.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
const uint32_t kWindow = 0x20000;

// The controller registers that the model answers, in the order it takes the
// program's stores: protect first, so a store that opens programming is seen
// before the data stored after it.
std::vector<uint32_t> modelledRegisters() {
  std::vector<uint32_t> regs = {nicsim::INVM_PROTECT, nicsim::CTRL, nicsim::STATUS,     nicsim::EECD,
                                nicsim::EERD,         nicsim::EXTCNF_CTRL, nicsim::EEWR, nicsim::SWSM,
                                nicsim::SW_FW_SYNC,   nicsim::SRWR};
  for (uint32_t i = 0; i < nicsim::kInvmDwords; ++i) regs.push_back(nicsim::INVM_DATA + 4 * i);
  return regs;
}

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

// The controller whose BAR0 is at this physical address, from the device list.
bool controllerAt(unsigned long long phys, nicsim::Family &family) {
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
    if ((ids >> 16) != 0x8086 || (bar0 & ~0xFULL) != phys) continue;
    if (familyOf(ids & 0xFFFF, family)) return true;
  }
  return false;
}

std::string stateName(unsigned long long phys) {
  char name[64];
  std::snprintf(name, sizeof name, "nic-%llx", phys);
  return name;
}

struct Window {
  volatile uint32_t *regs;
  unsigned long long phys;
  nicsim::NicState state;
  std::vector<uint32_t> shown;  // what the controller last put into each register
};

std::vector<Window *> &windows() {
  static std::vector<Window *> w;
  return w;
}

const std::vector<uint32_t> &registers() {
  static const std::vector<uint32_t> r = modelledRegisters();
  return r;
}

void save(Window &w) { sim::saveState(stateName(w.phys), &w.state, sizeof w.state); }

// The controller puts its registers' values into the window. Where no
// device answers, the whole window reads all ones; plain memory keeps what
// was stored in it.
void present(Window &w) {
  nicsim::NicController c(w.state);
  const auto &regs = registers();
  if (w.state.behindBar == nicsim::BAR_NO_DEVICE)
    for (uint32_t i = 0; i < kWindow / 4; ++i) w.regs[i] = 0xFFFFFFFF;
  for (size_t i = 0; i < regs.size(); ++i) {
    uint32_t v = w.state.behindBar == nicsim::BAR_CONTROLLER ? c.read(regs[i]) : w.regs[regs[i] / 4];
    w.regs[regs[i] / 4] = v;
    w.shown[i] = v;
  }
}

// The controller takes the stores made since it last looked, then time
// passes. Stores are logged whatever answers at the BAR.
void serve(Window &w) {
  nicsim::NicController c(w.state);
  const auto &regs = registers();
  for (size_t i = 0; i < regs.size(); ++i) {
    uint32_t v = w.regs[regs[i] / 4];
    if (v == w.shown[i]) continue;
    sim::log("mem 0x%llx <- 0x%08x at 0x%05x", w.phys + regs[i], v, regs[i]);
    if (w.state.behindBar == nicsim::BAR_CONTROLLER) c.write(regs[i], v);
  }
  if (w.state.behindBar != nicsim::BAR_CONTROLLER) {
    present(w);
    return;
  }
  c.tick();
  if (c.takeDirty()) save(w);
  present(w);
}

class MemHandle : public sim::Handle {
public:
  void mapped(void *addr, size_t len, unsigned long long offset) override {
    nicsim::Family family;
    if (len < kWindow || !controllerAt(offset, family)) return;
    auto *w = new Window;
    w->regs = static_cast<volatile uint32_t *>(addr);
    w->phys = offset;
    if (!sim::loadState(stateName(offset), &w->state, sizeof w->state) || w->state.magic != nicsim::kStateMagic ||
        w->state.family != family) {
      w->state = nicsim::powerOnState(family, false);
      save(*w);
    }
    w->shown.assign(registers().size(), 0);
    present(*w);
    windows().push_back(w);
  }
};

class PciMemModel : public sim::Model {
public:
  const char *name() const override { return "pcimem"; }
  bool claims(const std::string &boardPath) const override { return boardPath == kMem; }
  int open(const std::string &, int, int realFd, std::unique_ptr<sim::Handle> &handle) override {
    // The file stands for the whole physical address space (sparse).
    struct stat st;
    if (fstat(realFd, &st) == 0 && st.st_size < kPhysicalSize && (fcntl(realFd, F_GETFL) & O_ACCMODE) != O_RDONLY)
      (void)!ftruncate(realFd, kPhysicalSize);
    handle = std::make_unique<MemHandle>();
    return 0;
  }
  void init(const sim::Options &) override {
    std::string r = sim::root();
    sim::writeFile(r + kMem, "");
    // A board with an I210 (iNVM only) and an 82574 (flash) behind a bridge.
    sim::writeFile(r + kDevices,
                   "0000\t80863c00\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
                   "0100\t80861533\t7d\tf7e00000\t0\tf7f0000c\t0\t0\t0\t0\t100000\t0\t4000\t0\t0\t0\t0\tigb\n"
                   "0200\t808610d3\t7e\tf7c00000\t0\tf7d00000\t0\t0\t0\t0\t20000\t0\t80000\t0\t0\t0\t0\te1000e\n");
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
  void unmapping(void *addr, size_t) override {
    auto &ws = windows();
    for (size_t i = 0; i < ws.size(); ++i) {
      if (static_cast<void *>(const_cast<uint32_t *>(ws[i]->regs)) != addr) continue;
      serve(*ws[i]);
      save(*ws[i]);
      delete ws[i];
      ws.erase(ws.begin() + static_cast<long>(i));
      return;
    }
  }
  void pause() override {
    for (Window *w : windows()) serve(*w);
  }
};

BOARDSIM_MODEL(PciMemModel);

}  // namespace
