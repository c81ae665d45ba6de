// PciEeprom register window: BAR0 of the controller mapped through /dev/mem.
// Every register access is one volatile 32-bit load or store.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PciEepromRegs.h"

namespace {

// Maps the controller's registers from physical memory into the process and turns a register
// access into one pointer operation at a byte offset from the start of that window. mapRegisters
// has to run before readReg and writeReg can reach hardware. They share rec.regs, where null
// stands for no window and makes both accessors print a message and give up.
const char kMemPath[] = "/dev/mem";
const char kSourcePath[] = "nvmProg/PciEeprom";

void reportError(int line) {
  // Saved first, since printf may change errno before it is printed.
  int e = errno;
  std::printf("Error at line %d, file %s (%d) [%s]\n", line, kSourcePath, e, std::strerror(e));
}

}  // namespace

void mapRegisters(NicRecord &rec) {
  if (access(kMemPath, F_OK) != 0) {
    int e = errno;
    std::printf("Error at line %d in file %s (errno: %d, description:  %s)\n", __LINE__, kSourcePath, e,
                std::strerror(e));
    return;
  }
  rec.memFd = open(kMemPath, O_RDWR | O_SYNC | O_CLOEXEC);
  if (rec.memFd < 0) {
    reportError(__LINE__);
    rec.memFd = -1;
    rec.regs = nullptr;
    return;
  }
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  off_t offset = static_cast<off_t>(rec.barBase & ~(page - 1));
  struct stat st;
  if (fstat(rec.memFd, &st) != 0) reportError(__LINE__);
  void *p = mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, rec.memFd, offset);
  if (p == MAP_FAILED) {
    reportError(__LINE__);
    rec.regs = nullptr;
    // Nothing mapped: keep no descriptor behind either.
    close(rec.memFd);
    rec.memFd = -1;
    return;
  }
  rec.regs = p;
  rec.mapped = 1;
}

void unmapRegisters(NicRecord &rec) {
  // A failed munmap leaves regs, mapped and the descriptor as they were.
  if (munmap(rec.regs, kWindowSize) != 0) {
    reportError(__LINE__);
    return;
  }
  rec.regs = nullptr;
  rec.mapped = 0;
  if (rec.memFd >= 0) {
    close(rec.memFd);
    rec.memFd = -1;
  }
}

uint32_t readReg(const NicRecord &rec, uint32_t offset) {
  if (!rec.regs) {
    std::printf("Error reading memory.  Is the driver loaded?  rmmod the driver and try again\n");
    // All ones means that a caller polling for a set bit stops at once.
    return 0xFFFFFFFF;
  }
  return *reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(rec.regs) + offset);
}

int writeReg(NicRecord &rec, uint32_t offset, uint32_t value) {
  if (!rec.regs) {
    std::printf("Error writing memory\n");
    return -1;
  }
  *reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(rec.regs) + offset) = value;
  return 0;
}
