// The system calls the simulator answers, interposed by LD_PRELOAD.
//
// Every variant that glibc 2.36 programs really call on either target is
// defined by its own symbol name in the preload_*.cpp units, so they are
// compiled with the plain 32-bit off_t/time_t names (their target takes no
// norvane_lfs) and declare the 64-bit ones themselves. This header is what
// the units share.
#pragma once

#include <dlfcn.h>
#include <stdio.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim.h"

namespace interpose {

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// glibc's report of a fortify check that failed; it does not return.
[[noreturn]] void chkFail();

// --- the descriptor table (preload_fds.cpp) --------------------------------
// A duplicated descriptor (dup2 of a shell redirection) shares its handle;
// the device is released with the last descriptor.
struct OpenFile {
  std::string boardPath;
  std::shared_ptr<sim::Handle> handle;
};
// Recursive: a signal handler of the program may come through here while
// the thread it interrupted looks a descriptor up.
using TableMutex = std::recursive_mutex;
TableMutex &tableLock();
std::map<int, OpenFile> &table();

// Fault "<path> <kind> <errno>" on a board path: the errno, or 0.
int injected(const std::string &boardPath, const char *kind, int fallback);

using OpenFn = int (*)(const char *, int, ...);
int simOpen(const char *given, int flags, mode_t mode, OpenFn realOpen);
ssize_t simRead(int fd, void *buf, size_t n);
ssize_t simPread(int fd, void *buf, size_t n, long long off);
ssize_t simWrite(int fd, const void *buf, size_t n);
bool isBoardFd(int fd);
bool hasModel(int fd);

// --- paths (preload_paths.cpp) ---------------------------------------------
// The board path that (dir, path) names, or empty: an absolute board path,
// or a path relative to a board directory the program opened.
std::string boardPathAt(int dir, const char *path);
// The board directory the program changed into, or empty.
std::string &boardCwd();
// A host path inside the root that is a board path is named as one, in place.
char *boardName(char *hostPath);

// The path to hand to libc for a path-based call (relative to dir):
// redirected when it names a board path, else as given.
struct Path {
  explicit Path(const char *p, int dir = -100 /* AT_FDCWD */);
  const char *get() const { return host.empty() ? given : host.c_str(); }
  std::string host;
  const char *given;
};

// --- streams (preload_streams.cpp) -----------------------------------------
// A stream for fd in this fopen mode, through the model on fd.
FILE *cookieStream(int fd, const char *mode);
int streamFd(FILE *f);
// Descriptor 1 or 2 is about to become a copy of another (a device or not),
// and has changed.
void beforeChange(int fd, bool becomesDevice);
void afterChange(int fd);

// --- exec (preload_exec.cpp) -----------------------------------------------
void adoptInherited();

}  // namespace interpose
