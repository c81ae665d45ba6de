// Files created, moved and removed at board paths.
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

// A program may write a board file beside it and rename it into place: the
// temporary file, the move and the clean-up all happen in the root.

using namespace interpose;

namespace {
// mkstemp and friends: the template is redirected, and the characters they
// chose are copied back into the caller's template.
template <typename F, typename... A>
int simMkstemp(const char *name, char *templ, A... args) {
  static_assert(sizeof...(A) <= 2, "");
  auto fn = next<F>(name);
  std::string host = sim::redirect(templ);
  if (host.empty()) return fn(templ, args...);
  size_t rootLen = host.size() - std::strlen(templ);
  int fd = fn(&host[0], args...);
  if (fd >= 0) std::memcpy(templ, host.c_str() + rootLen, host.size() - rootLen);
  return fd;
}

// A board file that is read-only cannot be replaced either.
bool refusedTarget(const char *path) {
  sim::FaultSnapshot faults;
  if (!path || sim::redirect(path).empty() || !sim::findFault(path, "readonly")) return false;
  errno = EACCES;
  return true;
}

// The path for a *at call: redirected when absolute and a board path.
const char *atPath(const Path &p) { return p.host.empty() ? p.given : p.host.c_str(); }
}  // namespace

extern "C" {

int mkstemp(char *t) { return simMkstemp<int (*)(char *)>("mkstemp", t); }
int mkstemp64(char *t) { return simMkstemp<int (*)(char *)>("mkstemp64", t); }
int mkostemp(char *t, int flags) { return simMkstemp<int (*)(char *, int)>("mkostemp", t, flags); }
int mkostemp64(char *t, int flags) { return simMkstemp<int (*)(char *, int)>("mkostemp64", t, flags); }
int mkstemps(char *t, int suffix) { return simMkstemp<int (*)(char *, int)>("mkstemps", t, suffix); }
int mkstemps64(char *t, int suffix) { return simMkstemp<int (*)(char *, int)>("mkstemps64", t, suffix); }
int mkostemps(char *t, int suffix, int flags) {
  return simMkstemp<int (*)(char *, int, int)>("mkostemps", t, suffix, flags);
}
int mkostemps64(char *t, int suffix, int flags) {
  return simMkstemp<int (*)(char *, int, int)>("mkostemps64", t, suffix, flags);
}

int rename(const char *from, const char *to) {
  static auto fn = next<int (*)(const char *, const char *)>("rename");
  if (refusedTarget(to)) return -1;
  return fn(Path(from).get(), Path(to).get());
}

int renameat(int fromDir, const char *from, int toDir, const char *to) {
  static auto fn = next<int (*)(int, const char *, int, const char *)>("renameat");
  if (refusedTarget(to)) return -1;
  Path f(from, fromDir), t(to, toDir);
  return fn(fromDir, atPath(f), toDir, atPath(t));
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) {
  static auto fn = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
  if (refusedTarget(to)) return -1;
  Path f(from, fromDir), t(to, toDir);
  return fn(fromDir, atPath(f), toDir, atPath(t), flags);
}

int link(const char *from, const char *to) {
  static auto fn = next<int (*)(const char *, const char *)>("link");
  if (refusedTarget(to)) return -1;
  return fn(Path(from).get(), Path(to).get());
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) {
  static auto fn = next<int (*)(int, const char *, int, const char *, int)>("linkat");
  if (refusedTarget(to)) return -1;
  Path f(from, fromDir), t(to, toDir);
  return fn(fromDir, atPath(f), toDir, atPath(t), flags);
}

int unlink(const char *path) {
  static auto fn = next<int (*)(const char *)>("unlink");
  return fn(Path(path).get());
}

int unlinkat(int dir, const char *path, int flags) {
  static auto fn = next<int (*)(int, const char *, int)>("unlinkat");
  Path p(path, dir);
  return fn(dir, atPath(p), flags);
}

}  // extern "C"
