// Memory maps of board files.
//
// Part of the interposer (see preload.h): compiled with the plain 32-bit
// off_t/time_t names, the 64-bit ones are declared where needed.
#include <dlfcn.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "preload.h"

using namespace interpose;

namespace {
// A register access through a map is one operation on the device, for the
// hold fault.
void mapAccess(const char *boardPath, bool) { sim::operationDone(boardPath); }
__attribute__((constructor)) void countMapAccesses() { sim::setMapAccessHook(mapAccess); }
}  // namespace

extern "C" {

// A map of a board file ("/dev/mem") is logged with its offset and can be made
// to fail with the fault "<path> mmap ERRNO"; the file itself is mapped.
static void *simMmap(void *addr, size_t len, int prot, int flags, int fd, uint64_t off,
                     void *(*fn)(void *, size_t, int, int, int, uint64_t)) {
  std::string path;
  bool device = false;
  {
    std::lock_guard<TableMutex> g(tableLock());
    auto it = table().find(fd);
    if (it != table().end()) {
      path = it->second.boardPath;
      device = it->second.handle != nullptr;
    }
  }
  if (path.empty()) return fn(addr, len, prot, flags, fd, off);
  // Of the devices only the memory device maps: i2c-dev, spidev, a tty, the
  // watchdog and sysfs attributes have no mmap (the kernel answers ENODEV).
  if (device && path != "/dev/mem") {
    sim::log("%s mmap offset 0x%llx len 0x%zx ENODEV", path.c_str(), static_cast<unsigned long long>(off), len);
    errno = ENODEV;
    return MAP_FAILED;
  }
  sim::FaultSnapshot faults;
  if (int e = injected(path, "mmap", ENOMEM)) {
    sim::log("%s mmap offset 0x%llx len 0x%zx %s", path.c_str(), static_cast<unsigned long long>(off), len,
             sim::errnoName(e));
    errno = e;
    return MAP_FAILED;
  }
  void *p = fn(addr, len, prot, flags, fd, off);
  sim::log("%s mmap offset 0x%llx len 0x%zx%s", path.c_str(), static_cast<unsigned long long>(off), len,
           p == MAP_FAILED ? " failed" : "");
  if (p != MAP_FAILED) {
    std::lock_guard<TableMutex> g(tableLock());
    auto it = table().find(fd);
    sim::BoardLock board;
    if (it != table().end() && it->second.handle) it->second.handle->mapped(p, len, off);
  }
  return p;
}

int munmap(void *addr, size_t len) {
  static auto fn = next<int (*)(void *, size_t)>("munmap");
  {
    sim::BoardLock board;
    for (sim::Model *m : sim::models()) m->unmapping(addr, len);
  }
  return fn(addr, len);
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
  static auto fn = next<void *(*)(void *, size_t, int, int, int, off_t)>("mmap");
  // off_t is this ABI's plain offset; pass it on unchanged.
  struct Plain {
    static void *call(void *a, size_t l, int p, int f, int d, uint64_t o) {
      return fn(a, l, p, f, d, static_cast<off_t>(o));
    }
  };
  if (off < 0) return fn(addr, len, prot, flags, fd, off);
  return simMmap(addr, len, prot, flags, fd, static_cast<uint64_t>(off), &Plain::call);
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off) {
  static auto fn = next<void *(*)(void *, size_t, int, int, int, off64_t)>("mmap64");
  struct Wide {
    static void *call(void *a, size_t l, int p, int f, int d, uint64_t o) {
      return fn(a, l, p, f, d, static_cast<off64_t>(o));
    }
  };
  if (off < 0) return fn(addr, len, prot, flags, fd, off);
  return simMmap(addr, len, prot, flags, fd, static_cast<uint64_t>(off), &Wide::call);
}

}  // extern "C"
