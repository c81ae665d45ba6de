// The system calls the simulator answers, interposed by LD_PRELOAD.
//
// Every variant that glibc 2.36 programs really call on either target is
// defined here by its own symbol name, so this unit is compiled with the
// plain 32-bit off_t/time_t names (its target takes no norvane_lfs) and
// declares the 64-bit ones itself.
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

#include "sim.h"
#include "statnode.h"

namespace {

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// glibc's report of a fortify check that failed; it does not return.
[[noreturn]] void chkFail() {
  static auto fn = next<void (*)()>("__chk_fail");
  if (fn) fn();
  std::abort();
}

// A duplicated descriptor (dup2 of a shell redirection) shares its handle;
// the device is released with the last descriptor.
struct OpenFile {
  std::string boardPath;
  std::shared_ptr<sim::Handle> handle;
};

// Never destroyed: a program's own static destructors (a driver object
// closing its device at exit) still come through here after ours would run.
std::mutex &tableLock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::map<int, OpenFile> &table() {
  static auto *t = new std::map<int, OpenFile>;
  return *t;
}

// Fault "<path> <kind> <errno>" on a board path: the errno, or 0.
int injected(const std::string &boardPath, const char *kind, int fallback) {
  const sim::Fault *f = sim::findFault(boardPath, kind);
  if (!f) return 0;
  int e = f->args.empty() ? 0 : sim::errnoByName(f->args[0]);
  return e ? e : fallback;
}

using OpenFn = int (*)(const char *, int, ...);

// Board files that are plain files a program may write: the revision file
// and the files made beside it. Every other board path is written through
// its model or not at all.
bool plainWritable(const char *path) { return std::strncmp(path, "/tmp/brdrev", 11) == 0; }

std::string boardPathAt(int dir, const char *path);
void afterChange(int fd);

int simOpen(const char *given, int flags, mode_t mode, OpenFn realOpen) {
  std::string board = boardPathAt(AT_FDCWD, given);
  if (board.empty()) return realOpen(given, flags, mode);
  const char *path = board.c_str();
  std::string host = sim::redirect(path);
  sim::FaultSnapshot faults;
  sim::Model *model = sim::modelFor(path);
  bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
  // Nothing answers there: a write would reach no device, so it is refused
  // as sysfs and devtmpfs refuse creating files (a missing node stays
  // missing: ENOENT).
  if (writing && !model && !plainWritable(path)) {
    if (!(flags & O_CREAT) && !sim::exists(host)) {
      errno = ENOENT;
      return -1;
    }
    sim::log("%s open for writing: not simulated EACCES", path);
    errno = EACCES;
    return -1;
  }
  if (int e = injected(path, "open", EACCES)) {
    errno = e;
    return -1;
  }
  // A read-only file: opening it for writing is refused as for a non-root user.
  if ((flags & O_ACCMODE) != O_RDONLY && sim::findFault(path, "readonly")) {
    errno = EACCES;
    return -1;
  }
  // A device or sysfs attribute is never created or truncated by opening
  // it; the file in the root is its model's storage.
  if (model) flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
  int fd = realOpen(host.c_str(), flags, mode);
  if (fd < 0) return fd;
  std::unique_ptr<sim::Handle> handle;
  if (model) {
    if (int e = model->open(path, flags, fd, handle)) {
      sim::real::close(fd);
      errno = e;
      return -1;
    }
  }
  {
    std::lock_guard<std::mutex> g(tableLock());
    table()[fd] = OpenFile{path, std::move(handle)};
  }
  afterChange(fd);
  return fd;
}

int simOpenAt(int dirfd, const char *path, int flags, mode_t mode, const char *realName) {
  static auto openatFn = next<int (*)(int, const char *, int, ...)>(realName);
  std::string board = boardPathAt(dirfd, path);
  if (!board.empty()) {
    static auto open64Fn = next<OpenFn>("open64");
    return simOpen(board.c_str(), flags, mode, open64Fn);
  }
  return openatFn(dirfd, path, flags, mode);
}

mode_t modeArg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// The path to hand to libc for a path-based call: redirected or as given.
struct Path {
  explicit Path(const char *p) : host(sim::redirect(p)), given(p) {}
  const char *get() const { return host.empty() ? given : host.c_str(); }
  std::string host;
  const char *given;
};

ssize_t simRead(int fd, void *buf, size_t n);
ssize_t simWrite(int fd, const void *buf, size_t n);

// --- metadata ---------------------------------------------------------------
// stat on a board path looks at the root's file, then shows what the kernel's
// node would: a character device, a sysfs attribute's mode and size.

// The board path that (dir, path) names, or empty: an absolute board path,
// or a path relative to a board directory the program opened.
// The board directory the program changed into, or empty.
std::string &boardCwd() {
  static auto *d = new std::string;
  return *d;
}

std::string boardPathAt(int dir, const char *path) {
  if (!path) return {};
  if (path[0] == '/') return sim::boardPath(path);
  std::string base;
  {
    std::lock_guard<std::mutex> g(tableLock());
    if (dir == AT_FDCWD) {
      base = boardCwd();
    } else {
      auto it = table().find(dir);
      if (it != table().end()) base = it->second.boardPath;
    }
  }
  if (base.empty()) return {};
  return sim::boardPath((base + "/" + path).c_str());
}

template <typename St>
int statPath(const char *path, St *st, int (*fn)(const char *, St *), void (*apply)(St *, const sim::Node &)) {
  Path p(path);
  int r = fn(p.get(), st);
  sim::Node n;
  if (r == 0 && sim::nodeFor(boardPathAt(AT_FDCWD, path), n)) apply(st, n);
  return r;
}

template <typename St>
int statAt(int dir, const char *path, St *st, int flags, int (*fn)(int, const char *, St *, int),
           void (*apply)(St *, const sim::Node &)) {
  std::string board = boardPathAt(dir, path);
  if (board.empty()) return fn(dir, path, st, flags);
  std::string host = sim::redirect(board.c_str());
  int r = fn(dir, path[0] == '/' ? host.c_str() : path, st, flags);
  sim::Node n;
  if (r == 0 && sim::nodeFor(board, n)) apply(st, n);
  return r;
}

template <typename St>
int statFd(int fd, St *st, int (*fn)(int, St *), void (*apply)(St *, const sim::Node &)) {
  int r = fn(fd, st);
  if (r != 0) return r;
  std::string board;
  {
    std::lock_guard<std::mutex> g(tableLock());
    auto it = table().find(fd);
    if (it != table().end()) board = it->second.boardPath;
  }
  sim::Node n;
  if (!board.empty() && sim::nodeFor(board, n)) apply(st, n);
  return r;
}

// --- streams ----------------------------------------------------------------
// A stream on a device goes through the device's model: libc's own file
// streams write with its internal calls, which no preload sees. It is a
// cookie stream over the open descriptor; fileno answers with that.

std::map<FILE *, int> &streams() {
  static auto *m = new std::map<FILE *, int>;
  return *m;
}

ssize_t streamRead(void *cookie, char *buf, size_t n) {
  return simRead(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buf, n);
}

// As libc's file streams do, the rest of a short write is written again.
// A failure returns what was written, 0 at most, never -1: a cookie writer
// must not return a negative count (an unbuffered stream would take -1 for
// bytes written, call the write a success and move its buffer backwards).
// The stream then carries the error and errno says which.
ssize_t streamWrite(void *cookie, const char *buf, size_t n) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  size_t done = 0;
  while (done < n) {
    ssize_t r = simWrite(fd, buf + done, n - done);
    if (r <= 0) {
      if (r == 0) errno = EIO;  // a device that takes nothing would spin the stream forever
      return static_cast<ssize_t>(done);
    }
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

int streamSeek(void *cookie, off64_t *pos, int whence) {
  off64_t r = lseek64(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), *pos, whence);
  if (r < 0) return -1;
  *pos = r;
  return 0;
}

int streamClose(void *cookie);
int streamFd(FILE *f);
bool isBoardFd(int fd);

// A stream for fd in this fopen mode: through the model when one answers fd.
FILE *cookieStream(int fd, const char *mode);
FILE *streamFor(int fd, const char *mode, FILE *(*realFdopen)(int, const char *)) {
  if (!isBoardFd(fd)) return realFdopen(fd, mode);
  return cookieStream(fd, mode);
}

FILE *cookieStream(int fd, const char *mode) {
  char plain[3] = {mode[0], std::strchr(mode, '+') ? '+' : '\0', '\0'};
  cookie_io_functions_t io = {streamRead, streamWrite, streamSeek, streamClose};
  FILE *f = fopencookie(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), plain, io);
  if (f) {
    std::lock_guard<std::mutex> g(tableLock());
    streams()[f] = fd;
  }
  return f;
}

// open(2) flags of an fopen mode, or -1.
int fopenFlags(const char *mode) {
  int flags;
  switch (mode ? mode[0] : '\0') {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  for (const char *m = mode + 1; *m && *m != ','; ++m) {
    if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    else if (*m == 'e') flags |= O_CLOEXEC;
    else if (*m == 'x') flags |= O_EXCL;
  }
  return flags;
}

// The one way a board path becomes a stream: opened as open(2) opens it
// (its faults, readonly among them, and its model), then the stream.
FILE *simFopen(const char *path, const char *mode, FILE *(*realFopen)(const char *, const char *)) {
  static auto open64Fn = next<OpenFn>("open64");
  static auto fdopenFn = next<FILE *(*)(int, const char *)>("fdopen");
  if (sim::redirect(path).empty()) return realFopen(path, mode);
  int flags = fopenFlags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = simOpen(path, flags, 0666, open64Fn);
  if (fd < 0) return nullptr;
  FILE *f = streamFor(fd, mode, fdopenFn);
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

FILE *simFdopen(int fd, const char *mode, FILE *(*realFdopen)(int, const char *)) {
  return streamFor(fd, mode, realFdopen);
}

// A host path inside the root that is a board path is named as one, in place.
char *boardName(char *hostPath) {
  std::string root = sim::root();
  size_t len = std::strlen(hostPath);
  if (root.empty() || len <= root.size() || std::strncmp(hostPath, root.c_str(), root.size()) != 0 ||
      hostPath[root.size()] != '/' || sim::boardPath(hostPath + root.size()).empty())
    return hostPath;
  std::memmove(hostPath, hostPath + root.size(), len - root.size() + 1);
  return hostPath;
}

// --- what a new program image inherits --------------------------------------
// A shell opens a device for a command and then runs the command: the new
// image starts with the descriptor (and perhaps its working directory) in
// the root. They are taken up as if opened here.
void adoptInherited();
__attribute__((constructor)) void startUp() { adoptInherited(); }

// --- virtual time ---------------------------------------------------------
// A plain atomic: the time functions are called by allocators (the
// sanitizers' among them) and during exit, so no lock, no lazy construction
// and no destructor.
std::atomic<int64_t> clockOffset{0};
void advance(int64_t ns) {
  if (ns > 0) clockOffset.fetch_add(ns, std::memory_order_relaxed);
}
int64_t offsetNs() { return clockOffset.load(std::memory_order_relaxed); }
int64_t realNowNs(clockid_t clk) {
  // Read the clock through the kernel-facing call of this ABI.
  struct timespec ts;
  static auto fn = next<int (*)(clockid_t, struct timespec *)>("clock_gettime");
  fn(clk, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
  static auto fn = next<OpenFn>("open");
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArg(flags, ap);
  va_end(ap);
  return simOpen(path, flags, mode, fn);
}

int open64(const char *path, int flags, ...) {
  static auto fn = next<OpenFn>("open64");
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArg(flags, ap);
  va_end(ap);
  return simOpen(path, flags, mode, fn);
}

int __open_2(const char *path, int flags) {
  static auto fn = next<OpenFn>("open");
  return simOpen(path, flags, 0, fn);
}

int __open64_2(const char *path, int flags) {
  static auto fn = next<OpenFn>("open64");
  return simOpen(path, flags, 0, fn);
}

int openat(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArg(flags, ap);
  va_end(ap);
  return simOpenAt(dirfd, path, flags, mode, "openat");
}

int openat64(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArg(flags, ap);
  va_end(ap);
  return simOpenAt(dirfd, path, flags, mode, "openat64");
}

int __openat_2(int dirfd, const char *path, int flags) { return simOpenAt(dirfd, path, flags, 0, "openat"); }
int __openat64_2(int dirfd, const char *path, int flags) {
  return simOpenAt(dirfd, path, flags, 0, "openat64");
}

FILE *fopen(const char *path, const char *mode) {
  static auto fn = next<FILE *(*)(const char *, const char *)>("fopen");
  return simFopen(path, mode, fn);
}

FILE *fopen64(const char *path, const char *mode) {
  static auto fn = next<FILE *(*)(const char *, const char *)>("fopen64");
  return simFopen(path, mode, fn);
}

FILE *fdopen(int fd, const char *mode) {
  static auto fn = next<FILE *(*)(int, const char *)>("fdopen");
  return simFdopen(fd, mode, fn);
}

int access(const char *path, int how) {
  static auto fn = next<int (*)(const char *, int)>("access");
  return fn(Path(path).get(), how);
}
int faccessat(int dir, const char *path, int how, int flags) {
  static auto fn = next<int (*)(int, const char *, int, int)>("faccessat");
  return fn(dir, Path(path).get(), how, flags);
}
int euidaccess(const char *path, int how) {
  static auto fn = next<int (*)(const char *, int)>("euidaccess");
  return fn(Path(path).get(), how);
}
int eaccess(const char *path, int how) {
  static auto fn = next<int (*)(const char *, int)>("eaccess");
  return fn(Path(path).get(), how);
}

int stat(const char *path, struct stat *st) {
  static auto fn = next<int (*)(const char *, struct stat *)>("stat");
  return statPath(path, st, fn, sim::applyNode<struct stat>);
}
int lstat(const char *path, struct stat *st) {
  static auto fn = next<int (*)(const char *, struct stat *)>("lstat");
  return statPath(path, st, fn, sim::applyNode<struct stat>);
}
int stat64(const char *path, struct stat64 *st) {
  static auto fn = next<int (*)(const char *, struct stat64 *)>("stat64");
  return statPath(path, st, fn, sim::applyNode<struct stat64>);
}
int lstat64(const char *path, struct stat64 *st) {
  static auto fn = next<int (*)(const char *, struct stat64 *)>("lstat64");
  return statPath(path, st, fn, sim::applyNode<struct stat64>);
}
int fstatat(int dir, const char *path, struct stat *st, int flags) {
  static auto fn = next<int (*)(int, const char *, struct stat *, int)>("fstatat");
  return statAt(dir, path, st, flags, fn, sim::applyNode<struct stat>);
}
int fstatat64(int dir, const char *path, struct stat64 *st, int flags) {
  static auto fn = next<int (*)(int, const char *, struct stat64 *, int)>("fstatat64");
  return statAt(dir, path, st, flags, fn, sim::applyNode<struct stat64>);
}
int fstat(int fd, struct stat *st) {
  static auto fn = next<int (*)(int, struct stat *)>("fstat");
  return statFd(fd, st, fn, sim::applyNode<struct stat>);
}
int fstat64(int fd, struct stat64 *st) {
  static auto fn = next<int (*)(int, struct stat64 *)>("fstat64");
  return statFd(fd, st, fn, sim::applyNode<struct stat64>);
}

int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *stx) {
  static auto fn = next<int (*)(int, const char *, int, unsigned int, struct statx *)>("statx");
  std::string board = boardPathAt(dir, path);
  if (board.empty()) return fn(dir, path, flags, mask, stx);
  std::string host = sim::redirect(board.c_str());
  bool absolute = path[0] == '/';  // board is not empty: path is set
  int r = fn(dir, absolute ? host.c_str() : path, flags, mask, stx);
  sim::Node n;
  if (r == 0 && sim::nodeFor(board, n)) {
    stx->stx_mode = static_cast<uint16_t>(n.mode);
    stx->stx_rdev_major = n.major;
    stx->stx_rdev_minor = n.minor;
    if (n.size >= 0) stx->stx_size = static_cast<uint64_t>(n.size);
  }
  return r;
}

// The working directory may be a board directory: it is the root's, and
// paths relative to it are board paths.
int chdir(const char *path) {
  static auto fn = next<int (*)(const char *)>("chdir");
  std::string board = boardPathAt(AT_FDCWD, path);
  int r = fn(board.empty() ? path : sim::redirect(board.c_str()).c_str());
  if (r == 0) {
    std::lock_guard<std::mutex> g(tableLock());
    boardCwd() = board;
  }
  return r;
}

int fchdir(int fd) {
  static auto fn = next<int (*)(int)>("fchdir");
  int r = fn(fd);
  if (r == 0) {
    std::lock_guard<std::mutex> g(tableLock());
    auto it = table().find(fd);
    boardCwd() = it == table().end() ? std::string() : it->second.boardPath;
  }
  return r;
}

// Extended attributes (ls -l asks for ACLs and security labels): the root's.
ssize_t getxattr(const char *path, const char *name, void *value, size_t size) {
  static auto fn = next<ssize_t (*)(const char *, const char *, void *, size_t)>("getxattr");
  return fn(Path(path).get(), name, value, size);
}
ssize_t lgetxattr(const char *path, const char *name, void *value, size_t size) {
  static auto fn = next<ssize_t (*)(const char *, const char *, void *, size_t)>("lgetxattr");
  return fn(Path(path).get(), name, value, size);
}
ssize_t listxattr(const char *path, char *list, size_t size) {
  static auto fn = next<ssize_t (*)(const char *, char *, size_t)>("listxattr");
  return fn(Path(path).get(), list, size);
}
ssize_t llistxattr(const char *path, char *list, size_t size) {
  static auto fn = next<ssize_t (*)(const char *, char *, size_t)>("llistxattr");
  return fn(Path(path).get(), list, size);
}

// Directories of the board are directories in the root.
DIR *opendir(const char *path) {
  static auto fn = next<DIR *(*)(const char *)>("opendir");
  return fn(Path(path).get());
}
using DirFilter = int (*)(const struct dirent *);
using DirCompare = int (*)(const struct dirent **, const struct dirent **);
int scandir(const char *path, struct dirent ***list, DirFilter filter, DirCompare compare) {
  static auto fn = next<int (*)(const char *, struct dirent ***, DirFilter, DirCompare)>("scandir");
  return fn(Path(path).get(), list, filter, compare);
}
using DirFilter64 = int (*)(const struct dirent64 *);
using DirCompare64 = int (*)(const struct dirent64 **, const struct dirent64 **);
int scandir64(const char *path, struct dirent64 ***list, DirFilter64 filter, DirCompare64 compare) {
  static auto fn = next<int (*)(const char *, struct dirent64 ***, DirFilter64, DirCompare64)>("scandir64");
  return fn(Path(path).get(), list, filter, compare);
}

ssize_t readlink(const char *path, char *buf, size_t n) {
  static auto fn = next<ssize_t (*)(const char *, char *, size_t)>("readlink");
  return fn(Path(path).get(), buf, n);
}
ssize_t __readlink_chk(const char *path, char *buf, size_t n, size_t buflen) {
  if (n > buflen) chkFail();
  return readlink(path, buf, n);
}
ssize_t readlinkat(int dir, const char *path, char *buf, size_t n) {
  static auto fn = next<ssize_t (*)(int, const char *, char *, size_t)>("readlinkat");
  return fn(dir, Path(path).get(), buf, n);
}
ssize_t __readlinkat_chk(int dir, const char *path, char *buf, size_t n, size_t buflen) {
  if (n > buflen) chkFail();
  return readlinkat(dir, path, buf, n);
}

// A board path resolves inside the root and is reported as a board path.
char *realpath(const char *path, char *resolved) {
  static auto fn = next<char *(*)(const char *, char *)>("realpath");
  char *r = fn(Path(path).get(), resolved);
  return r ? boardName(r) : r;
}
char *canonicalize_file_name(const char *path) { return realpath(path, nullptr); }

char *getcwd(char *buf, size_t size) {
  static auto fn = next<char *(*)(char *, size_t)>("getcwd");
  char *r = fn(buf, size);
  return r ? boardName(r) : r;
}
char *__getcwd_chk(char *buf, size_t size, size_t buflen) {
  if (size > buflen) chkFail();
  return getcwd(buf, size);
}
char *__realpath_chk(const char *path, char *resolved, size_t resolvedlen) {
  if (resolved && resolvedlen < PATH_MAX) chkFail();
  return realpath(path, resolved);
}

// --- files created, moved and removed at board paths ----------------------
// A program may write a board file beside it and rename it into place: the
// temporary file, the move and the clean-up all happen in the root.

}  // extern "C"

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
  Path f(from), t(to);
  return fn(fromDir, atPath(f), toDir, atPath(t));
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) {
  static auto fn = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
  if (refusedTarget(to)) return -1;
  Path f(from), t(to);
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
  Path f(from), t(to);
  return fn(fromDir, atPath(f), toDir, atPath(t), flags);
}

int unlink(const char *path) {
  static auto fn = next<int (*)(const char *)>("unlink");
  return fn(Path(path).get());
}

int unlinkat(int dir, const char *path, int flags) {
  static auto fn = next<int (*)(int, const char *, int)>("unlinkat");
  Path p(path);
  return fn(dir, atPath(p), flags);
}

}  // extern "C"

namespace {
// Forgets fd; the model hears of the close when no other descriptor shares it.
void forget(int fd) {
  std::shared_ptr<sim::Handle> handle;
  {
    std::lock_guard<std::mutex> g(tableLock());
    auto it = table().find(fd);
    if (it == table().end()) return;
    handle = std::move(it->second.handle);
    table().erase(it);
  }
  if (handle && handle.use_count() == 1) {
    sim::FaultSnapshot faults;
    handle->close(fd);
  }
}

// newfd became a copy of oldfd.
void duplicated(int oldfd, int newfd) {
  if (newfd < 0 || newfd == oldfd) return;
  forget(newfd);
  std::lock_guard<std::mutex> g(tableLock());
  auto it = table().find(oldfd);
  if (it != table().end()) table()[newfd] = it->second;
}

// --- standard streams on devices -------------------------------------------
// A shell's redirection puts a device on standard output (dup2 onto 1) and
// its builtins print through stdout, whose writes libc makes itself. While
// descriptor 1 (2) is a device, stdout (stderr) is a stream through the
// model on that descriptor; when the descriptor changes back, the program's
// own stream returns. Buffered text is flushed to where it was meant to go
// before the descriptor is made a copy of another; a close leaves it in the
// stream, for a flush that fails as on the closed descriptor.
struct StdStream {
  FILE *original = nullptr;
  FILE *cookie = nullptr;  // kept for the next redirection
  bool swapped = false;
};
StdStream stdStreams[3];

FILE *&stdVariable(int fd) { return fd == 1 ? stdout : stderr; }

bool hasModel(int fd) {
  std::lock_guard<std::mutex> g(tableLock());
  auto it = table().find(fd);
  return it != table().end() && it->second.handle;
}

FILE *cookieStream(int fd, const char *mode);

void beforeChange(int fd, bool becomesDevice) {
  if (fd != 1 && fd != 2) return;
  StdStream &s = stdStreams[fd];
  if (s.swapped) fflush(s.cookie);
  else if (becomesDevice) fflush(stdVariable(fd));
}

void afterChange(int fd) {
  if (fd != 1 && fd != 2) return;
  static auto realFileno = next<int (*)(FILE *)>("fileno");
  StdStream &s = stdStreams[fd];
  bool device = hasModel(fd);
  if (device && !s.swapped) {
    FILE *current = stdVariable(fd);
    if (!current || realFileno(current) != fd) return;  // the program moved its stream
    if (!s.cookie) {
      s.cookie = cookieStream(fd, "w");
      if (!s.cookie) return;
      if (fd == 2) setvbuf(s.cookie, nullptr, _IONBF, 0);
    }
    s.original = current;
    stdVariable(fd) = s.cookie;
    s.swapped = true;
  } else if (!device && s.swapped) {
    // Closed, the descriptor keeps the stream and what it holds: its next
    // write fails as the kernel fails a write to a closed descriptor.
    if (fcntl(fd, F_GETFD) < 0) return;
    if (stdVariable(fd) == s.cookie) stdVariable(fd) = s.original;
    s.swapped = false;
  }
}

void adoptInherited() {
  std::string root = sim::root();
  if (root.empty()) return;
  static auto realGetcwd = next<char *(*)(char *, size_t)>("getcwd");
  static auto realOpendir = next<DIR *(*)(const char *)>("opendir");
  char buf[4096];
  if (realGetcwd(buf, sizeof buf)) {
    std::string cwd = buf;
    boardName(buf);
    if (cwd != buf) boardCwd() = buf;
  }
  DIR *dir = realOpendir("/proc/self/fd");
  if (!dir) return;
  std::vector<int> fds;
  while (struct dirent *e = readdir(dir))
    if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
  closedir(dir);
  for (int fd : fds) {
    char link[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    std::string host = link;
    boardName(link);
    if (host == link) continue;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) continue;
    std::unique_ptr<sim::Handle> handle;
    sim::Model *model = sim::modelFor(link);
    if (model && model->open(link, flags, fd, handle) != 0) continue;
    {
      std::lock_guard<std::mutex> g(tableLock());
      table()[fd] = OpenFile{link, std::move(handle)};
    }
    afterChange(fd);
  }
}

// The program closed the stream itself (fclose(stdout)).
void stdStreamClosed(void *cookie) {
  for (int fd = 1; fd <= 2; ++fd) {
    StdStream &s = stdStreams[fd];
    if (!s.cookie || reinterpret_cast<void *>(static_cast<intptr_t>(fd)) != cookie) continue;
    if (stdVariable(fd) != s.cookie) continue;
    s.cookie = nullptr;
    s.swapped = false;
  }
}
}  // namespace


namespace {
// The open file of fd when a model answers it; false for any other fd.
// Holds the table lock in g while the handle is in use.
bool boardFile(int fd, std::unique_lock<std::mutex> &g, OpenFile *&file) {
  g = std::unique_lock<std::mutex>(tableLock());
  auto it = table().find(fd);
  if (it == table().end()) {
    g.unlock();
    return false;
  }
  file = &it->second;
  return true;
}

ssize_t simRead(int fd, void *buf, size_t n) {
  static auto fn = next<ssize_t (*)(int, void *, size_t)>("read");
  std::unique_lock<std::mutex> g;
  OpenFile *f = nullptr;
  if (!boardFile(fd, g, f)) return fn(fd, buf, n);
  sim::FaultSnapshot faults;
  if (int e = injected(f->boardPath, "read", EIO)) {
    errno = e;
    return -1;
  }
  ssize_t r = 0;
  if (f->handle && f->handle->read(fd, buf, n, r)) return r;
  return fn(fd, buf, n);
}

ssize_t simPread(int fd, void *buf, size_t n, long long off) {
  static auto fn = next<ssize_t (*)(int, void *, size_t, off64_t)>("pread64");
  std::unique_lock<std::mutex> g;
  OpenFile *f = nullptr;
  if (!boardFile(fd, g, f)) return fn(fd, buf, n, off);
  sim::FaultSnapshot faults;
  if (int e = injected(f->boardPath, "read", EIO)) {
    errno = e;
    return -1;
  }
  ssize_t r = 0;
  if (f->handle && f->handle->pread(fd, buf, n, off, r)) return r;
  return fn(fd, buf, n, off);
}
ssize_t simWrite(int fd, const void *buf, size_t n) {
  static auto fn = next<ssize_t (*)(int, const void *, size_t)>("write");
  std::unique_lock<std::mutex> g;
  OpenFile *f = nullptr;
  if (!boardFile(fd, g, f)) return fn(fd, buf, n);
  sim::FaultSnapshot faults;
  const std::string &path = f->boardPath;
  if (int e = injected(path, "write", EIO)) {
    errno = e;
    return -1;
  }
  // A short write: the device takes fewer bytes than asked and acts on none.
  if (const sim::Fault *s = sim::findFault(path, "short")) {
    size_t took = s->args.empty() ? (n ? n - 1 : 0) : std::strtoul(s->args[0].c_str(), nullptr, 10);
    if (took < n) {
      sim::log("%s short-write %zu of %zu", path.c_str(), took, n);
      return static_cast<ssize_t>(took);
    }
  }
  ssize_t r = 0;
  if (f->handle && f->handle->write(fd, buf, n, r)) return r;
  return fn(fd, buf, n);
}

bool isBoardFd(int fd) {
  std::lock_guard<std::mutex> g(tableLock());
  return table().count(fd) != 0;
}

int streamFd(FILE *f) {
  std::lock_guard<std::mutex> g(tableLock());
  auto it = streams().find(f);
  return it == streams().end() ? -1 : it->second;
}

int streamClose(void *cookie) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  stdStreamClosed(cookie);
  {
    std::lock_guard<std::mutex> g(tableLock());
    for (auto it = streams().begin(); it != streams().end(); ++it)
      if (it->second == fd) {
        streams().erase(it);
        break;
      }
  }
  return close(fd);
}
}  // namespace

extern "C" {

int close(int fd) {
  static auto fn = next<int (*)(int)>("close");
  // No flush first: closing a descriptor leaves the text buffered for it in
  // the stream, as the kernel does.
  forget(fd);
  int r = fn(fd);
  int e = errno;
  afterChange(fd);
  errno = e;
  return r;
}

int dup(int fd) {
  static auto fn = next<int (*)(int)>("dup");
  int r = fn(fd);
  duplicated(fd, r);
  afterChange(r);
  return r;
}

int dup2(int oldfd, int newfd) {
  static auto fn = next<int (*)(int, int)>("dup2");
  if (oldfd != newfd) beforeChange(newfd, hasModel(oldfd));
  int r = fn(oldfd, newfd);
  duplicated(oldfd, r);
  afterChange(newfd);
  return r;
}

int dup3(int oldfd, int newfd, int flags) {
  static auto fn = next<int (*)(int, int, int)>("dup3");
  if (oldfd != newfd) beforeChange(newfd, hasModel(oldfd));
  int r = fn(oldfd, newfd, flags);
  duplicated(oldfd, r);
  afterChange(newfd);
  return r;
}

using FcntlFn = int (*)(int, int, ...);
static int simFcntl(int fd, int cmd, void *arg, FcntlFn fn) {
  int r = fn(fd, cmd, arg);
  if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) {
    duplicated(fd, r);
    afterChange(r);
  }
  return r;
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  static auto fn = next<FcntlFn>("fcntl");
  return simFcntl(fd, cmd, arg, fn);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  static auto fn = next<FcntlFn>("fcntl64");
  return simFcntl(fd, cmd, arg, fn);
}

ssize_t read(int fd, void *buf, size_t n) { return simRead(fd, buf, n); }

// The fortified forms check the buffer, then read as the plain call does.
ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen) {
  if (n > buflen) chkFail();
  return simRead(fd, buf, n);
}

ssize_t pread(int fd, void *buf, size_t n, off_t off) { return simPread(fd, buf, n, off); }
ssize_t pread64(int fd, void *buf, size_t n, off64_t off) { return simPread(fd, buf, n, off); }
ssize_t __pread_chk(int fd, void *buf, size_t n, off_t off, size_t buflen) {
  if (n > buflen) chkFail();
  return simPread(fd, buf, n, off);
}
ssize_t __pread64_chk(int fd, void *buf, size_t n, off64_t off, size_t buflen) {
  if (n > buflen) chkFail();
  return simPread(fd, buf, n, off);
}

ssize_t write(int fd, const void *buf, size_t n) { return simWrite(fd, buf, n); }

// In-kernel copies (cat, cp and Python's shutil use them): through the
// models when either end is a device, one read and its writes per call.
ssize_t simCopy(int in, long long *inOffset, int out, long long *outOffset, size_t len) {
  static auto preadFn = next<ssize_t (*)(int, void *, size_t, off64_t)>("pread64");
  static auto pwriteFn = next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
  char buf[65536];
  size_t want = len < sizeof buf ? len : sizeof buf;
  ssize_t got = inOffset ? (isBoardFd(in) ? simPread(in, buf, want, *inOffset) : preadFn(in, buf, want, *inOffset))
                         : simRead(in, buf, want);
  if (got <= 0) return got;
  if (inOffset) *inOffset += got;
  ssize_t done = 0;
  while (done < got) {
    ssize_t w = outOffset && !isBoardFd(out) ? pwriteFn(out, buf + done, static_cast<size_t>(got - done), *outOffset + done)
                                             : simWrite(out, buf + done, static_cast<size_t>(got - done));
    if (w <= 0) {
      if (done == 0) return -1;
      break;
    }
    done += w;
  }
  if (outOffset) *outOffset += done;
  return done;
}

ssize_t copy_file_range(int in, off64_t *inOffset, int out, off64_t *outOffset, size_t len, unsigned int flags) {
  static auto fn = next<ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned int)>("copy_file_range");
  if (!isBoardFd(in) && !isBoardFd(out)) return fn(in, inOffset, out, outOffset, len, flags);
  long long a = inOffset ? *inOffset : 0, b = outOffset ? *outOffset : 0;
  ssize_t r = simCopy(in, inOffset ? &a : nullptr, out, outOffset ? &b : nullptr, len);
  if (inOffset) *inOffset = a;
  if (outOffset) *outOffset = b;
  return r;
}

ssize_t sendfile(int out, int in, off_t *offset, size_t count) {
  static auto fn = next<ssize_t (*)(int, int, off_t *, size_t)>("sendfile");
  if (!isBoardFd(in) && !isBoardFd(out)) return fn(out, in, offset, count);
  long long a = offset ? *offset : 0;
  ssize_t r = simCopy(in, offset ? &a : nullptr, out, nullptr, count);
  if (offset) *offset = static_cast<off_t>(a);
  return r;
}

ssize_t sendfile64(int out, int in, off64_t *offset, size_t count) {
  static auto fn = next<ssize_t (*)(int, int, off64_t *, size_t)>("sendfile64");
  if (!isBoardFd(in) && !isBoardFd(out)) return fn(out, in, offset, count);
  long long a = offset ? *offset : 0;
  ssize_t r = simCopy(in, offset ? &a : nullptr, out, nullptr, count);
  if (offset) *offset = a;
  return r;
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off) {
  static auto fn = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
  return hasModel(fd) ? simWrite(fd, buf, n) : fn(fd, buf, n, off);  // a device keeps no position
}
ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t off) {
  static auto fn = next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
  return hasModel(fd) ? simWrite(fd, buf, n) : fn(fd, buf, n, off);
}

// Gathered writes reach a device as the one write they are.
ssize_t writev(int fd, const struct iovec *iov, int count) {
  static auto fn = next<ssize_t (*)(int, const struct iovec *, int)>("writev");
  if (!isBoardFd(fd) || count < 0) return fn(fd, iov, count);
  std::string all;
  for (int i = 0; i < count; ++i) all.append(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len);
  return simWrite(fd, all.data(), all.size());
}

int fileno(FILE *f) {
  static auto fn = next<int (*)(FILE *)>("fileno");
  if (int fd = streamFd(f); fd >= 0) return fd;
  return fn(f);
}

int fileno_unlocked(FILE *f) {
  static auto fn = next<int (*)(FILE *)>("fileno_unlocked");
  if (int fd = streamFd(f); fd >= 0) return fd;
  return fn(f);
}

static int simIoctl(int fd, unsigned long req, void *arg, const char *realName) {
  static auto plain = next<int (*)(int, unsigned long, ...)>("ioctl");
  auto fn = plain;
#if defined(__arm__)
  static auto t64 = next<int (*)(int, unsigned long, ...)>("__ioctl_time64");
  if (realName[0] == '_' && t64) fn = t64;
#else
  (void)realName;
#endif
  std::unique_lock<std::mutex> g(tableLock());
  auto it = table().find(fd);
  if (it == table().end()) {
    g.unlock();
    // The kernel checks the descriptor before the request; qemu-user answers
    // requests it does not know with ENOSYS first.
    static auto fcntlFn = next<int (*)(int, int, ...)>("fcntl");
    if (fcntlFn(fd, F_GETFD) == -1 && errno == EBADF) return -1;
    return fn(fd, req, arg);
  }
  sim::FaultSnapshot faults;
  if (int e = injected(it->second.boardPath, "ioctl", EIO)) {
    errno = e;
    return -1;
  }
  int r = 0;
  if (it->second.handle && it->second.handle->ioctl(fd, req, arg, r)) return r;
  return fn(fd, req, arg);
}

int ioctl(int fd, unsigned long req, ...) {
  va_list ap;
  va_start(ap, req);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return simIoctl(fd, req, arg, "ioctl");
}

// --- memory maps ----------------------------------------------------------
// A map of a board file ("/dev/mem") is logged with its offset and can be made
// to fail with the fault "<path> mmap ERRNO"; the file itself is mapped.
static void *simMmap(void *addr, size_t len, int prot, int flags, int fd, uint64_t off,
                     void *(*fn)(void *, size_t, int, int, int, uint64_t)) {
  std::string path;
  {
    std::lock_guard<std::mutex> g(tableLock());
    auto it = table().find(fd);
    if (it != table().end()) path = it->second.boardPath;
  }
  if (path.empty()) return fn(addr, len, prot, flags, fd, off);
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
    std::lock_guard<std::mutex> g(tableLock());
    auto it = table().find(fd);
    if (it != table().end() && it->second.handle) it->second.handle->mapped(p, len, off);
  }
  return p;
}

int munmap(void *addr, size_t len) {
  static auto fn = next<int (*)(void *, size_t)>("munmap");
  for (sim::Model *m : sim::models()) m->unmapping(addr, len);
  return fn(addr, len);
}

// Every sleep lets the devices work (a controller answers in its own time).
static void devicesPause() {
  for (sim::Model *m : sim::models()) m->pause();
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

// --- time -----------------------------------------------------------------

int nanosleep(const struct timespec *req, struct timespec *rem) {
  devicesPause();
  static auto fn = next<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
  if (!sim::virtualTime() || !req) return fn(req, rem);
  advance(static_cast<int64_t>(req->tv_sec) * 1000000000 + req->tv_nsec);
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}

int clock_nanosleep(clockid_t clk, int flags, const struct timespec *req, struct timespec *rem) {
  devicesPause();
  static auto fn = next<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>("clock_nanosleep");
  if (!sim::virtualTime() || !req) return fn(clk, flags, req, rem);
  int64_t ns = static_cast<int64_t>(req->tv_sec) * 1000000000 + req->tv_nsec;
  if (flags & TIMER_ABSTIME) ns -= realNowNs(clk) + offsetNs();
  advance(ns);
  return 0;
}

int usleep(useconds_t us) {
  devicesPause();
  static auto fn = next<int (*)(useconds_t)>("usleep");
  if (!sim::virtualTime()) return fn(us);
  advance(static_cast<int64_t>(us) * 1000);
  return 0;
}

unsigned int sleep(unsigned int s) {
  devicesPause();
  static auto fn = next<unsigned int (*)(unsigned int)>("sleep");
  if (!sim::virtualTime()) return fn(s);
  advance(static_cast<int64_t>(s) * 1000000000);
  return 0;
}

int clock_gettime(clockid_t clk, struct timespec *ts) {
  static auto fn = next<int (*)(clockid_t, struct timespec *)>("clock_gettime");
  int r = fn(clk, ts);
  if (r == 0 && sim::virtualTime()) {
    int64_t ns = static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + offsetNs();
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return r;
}

int gettimeofday(struct timeval *tv, void *tz) {
  static auto fn = next<int (*)(struct timeval *, void *)>("gettimeofday");
  int r = fn(tv, tz);
  if (r == 0 && sim::virtualTime()) {
    int64_t us = static_cast<int64_t>(tv->tv_sec) * 1000000 + tv->tv_usec + offsetNs() / 1000;
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
  }
  return r;
}

time_t time(time_t *t) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (t) *t = ts.tv_sec;
  return ts.tv_sec;
}

#if defined(__arm__)
// 32-bit ABI with 64-bit time (_TIME_BITS=64): glibc's own symbols and layouts.
struct ts64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t pad;
};
struct tv64 {
  int64_t tv_sec;
  int64_t tv_usec;
};

int __ioctl_time64(int fd, unsigned long req, ...) {
  va_list ap;
  va_start(ap, req);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return simIoctl(fd, req, arg, "__ioctl_time64");
}

int __nanosleep64(const ts64 *req, ts64 *rem) {
  devicesPause();
  static auto fn = next<int (*)(const ts64 *, ts64 *)>("__nanosleep64");
  if (!sim::virtualTime() || !req) return fn(req, rem);
  advance(req->tv_sec * 1000000000 + req->tv_nsec);
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}

int __clock_nanosleep_time64(clockid_t clk, int flags, const ts64 *req, ts64 *rem) {
  devicesPause();
  static auto fn = next<int (*)(clockid_t, int, const ts64 *, ts64 *)>("__clock_nanosleep_time64");
  if (!sim::virtualTime() || !req) return fn(clk, flags, req, rem);
  int64_t ns = req->tv_sec * 1000000000 + req->tv_nsec;
  if (flags & TIMER_ABSTIME) ns -= realNowNs(clk) + offsetNs();
  advance(ns);
  return 0;
}

int __clock_gettime64(clockid_t clk, ts64 *ts) {
  static auto fn = next<int (*)(clockid_t, ts64 *)>("__clock_gettime64");
  int r = fn(clk, ts);
  if (r == 0 && sim::virtualTime()) {
    int64_t ns = ts->tv_sec * 1000000000 + ts->tv_nsec + offsetNs();
    ts->tv_sec = ns / 1000000000;
    ts->tv_nsec = static_cast<int32_t>(ns % 1000000000);
  }
  return r;
}

int __gettimeofday64(tv64 *tv, void *tz) {
  static auto fn = next<int (*)(tv64 *, void *)>("__gettimeofday64");
  int r = fn(tv, tz);
  if (r == 0 && tv && sim::virtualTime()) {
    int64_t us = tv->tv_sec * 1000000 + tv->tv_usec + offsetNs() / 1000;
    tv->tv_sec = us / 1000000;
    tv->tv_usec = us % 1000000;
  }
  return r;
}

int64_t __time64(int64_t *t) {
  ts64 ts;
  __clock_gettime64(CLOCK_REALTIME, &ts);
  if (t) *t = ts.tv_sec;
  return ts.tv_sec;
}

int __stat64_time64(const char *path, void *st) {
  static auto fn = next<int (*)(const char *, void *)>("__stat64_time64");
  return statPath(path, st, fn, sim::applyNodeTime64);
}
int __lstat64_time64(const char *path, void *st) {
  static auto fn = next<int (*)(const char *, void *)>("__lstat64_time64");
  return statPath(path, st, fn, sim::applyNodeTime64);
}
int __fstatat64_time64(int dir, const char *path, void *st, int flags) {
  static auto fn = next<int (*)(int, const char *, void *, int)>("__fstatat64_time64");
  return statAt(dir, path, st, flags, fn, sim::applyNodeTime64);
}
int __fstat64_time64(int fd, void *st) {
  static auto fn = next<int (*)(int, void *)>("__fstat64_time64");
  return statFd(fd, st, fn, sim::applyNodeTime64);
}
#endif

}  // extern "C"
