// Paths and stat: board paths resolved, redirected and shown as the kernel's nodes.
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
#include "statnode.h"

namespace interpose {

// --- metadata ---------------------------------------------------------------
// stat on a board path looks at the root's file, then shows what the kernel's
// node would: a character device, a sysfs attribute's mode and size.

std::string &boardCwd() {
  // The string is never deleted, so calls made while the program exits still find it. Callers hold
  // tableLock() around each use. Empty means that no board directory is recorded for the working
  // directory, and boardPathAt then asks the kernel.
  static auto *d = new std::string;
  return *d;
}

// Gives the board path that path names when seen from dir, or an empty string when it names none;
// callers then pass the caller's own path on. An absolute path ignores dir. A relative one is
// joined to the recorded board directory, or failing that to the directory's real place on the
// host.
std::string boardPathAt(int dir, const char *path) {
  if (!path) return {};
  if (path[0] == '/') return sim::boardPath(path);
  // An empty path names no entry under dir, so it is not joined to anything. fstatat with
  // AT_EMPTY_PATH therefore reaches the real call exactly as given.
  if (!path[0] || sim::root().empty()) return {};
  std::string base;
  {
    // The base is copied under the lock and the lock is dropped before the system calls below.
    std::lock_guard<TableMutex> g(tableLock());
    if (dir == AT_FDCWD) {
      base = boardCwd();
    } else {
      auto it = table().find(dir);
      if (it != table().end()) base = it->second.boardPath;
    }
  }
  // A path relative to a directory of the PC may still name a board path
  // ("i2c-3" in /dev): where the directory is decides.
  if (base.empty()) {
    // Both are fetched with next, so they deliver the host's path with the root still in front,
    // which is what boardName below looks for.
    static auto realGetcwd = next<char *(*)(char *, size_t)>("getcwd");
    static auto realReadlink = next<ssize_t (*)(const char *, char *, size_t)>("readlink");
    char buf[4096];
    if (dir == AT_FDCWD) {
      if (!realGetcwd(buf, sizeof buf)) return {};
    } else {
      // readlink writes no terminator, hence the byte kept back for the one added below.
      ssize_t n = realReadlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), buf, sizeof buf - 1);
      // A bad descriptor gives -1, and a pipe or socket gives a text such as "pipe:[123]" with no
      // leading slash. Neither is a directory to resolve from.
      if (n <= 0 || buf[0] != '/') return {};
      buf[n] = '\0';
    }
    // With the root at /tmp/r, a directory /tmp/r/dev becomes "/dev". A directory outside the root
    // keeps its host name, so the PC's own /dev also yields "/dev", and "i2c-3" is tried as
    // "/dev/i2c-3" either way.
    base = boardName(buf);
  }
  return sim::boardPath((base + "/" + path).c_str());
}

// given keeps the caller's pointer, not a copy, so the string must outlive the Path. host stays
// empty unless the path is a board path. In the calls below the temporary Path lives until the
// full expression ends, which keeps the redirected string valid during the real call.
Path::Path(const char *p, int dir) : given(p) {
  std::string board = boardPathAt(dir, p);
  if (!board.empty()) host = sim::root() + board;
}

// Common body of the stat and lstat variants. The real call fills st from the root's file first,
// then apply overwrites what the node defines. St is deduced from fn, and is void for the time64
// entries.
template <typename St>
int statPath(const char *path, St *st, int (*fn)(const char *, St *), void (*apply)(St *, const sim::Node &)) {
  Path p(path);
  int r = fn(p.get(), st);
  sim::Node n;
  // Cutting the root off host gives back the board path: "/tmp/r/dev/mem" with root "/tmp/r"
  // leaves "/dev/mem". A failed call leaves st and errno as the real function set them.
  if (r == 0 && !p.host.empty() && sim::nodeFor(p.host.substr(sim::root().size()), n)) apply(st, n);
  return r;
}

// As statPath, but the board path is resolved against dir. dir is still handed on with the host
// path, since the kernel ignores it for an absolute path.
template <typename St>
int statAt(int dir, const char *path, St *st, int flags, int (*fn)(int, const char *, St *, int),
           void (*apply)(St *, const sim::Node &)) {
  std::string board = boardPathAt(dir, path);
  if (board.empty()) return fn(dir, path, st, flags);
  std::string host = sim::redirect(board.c_str());
  int r = fn(dir, host.c_str(), st, flags);
  sim::Node n;
  if (r == 0 && sim::nodeFor(board, n)) apply(st, n);
  return r;
}

// A descriptor carries no path, so the board path comes from the table entry for fd. A descriptor
// without one keeps the plain result of the real call.
template <typename St>
int statFd(int fd, St *st, int (*fn)(int, St *), void (*apply)(St *, const sim::Node &)) {
  int r = fn(fd, st);
  if (r != 0) return r;
  std::string board;
  {
    std::lock_guard<TableMutex> g(tableLock());
    auto it = table().find(fd);
    if (it != table().end()) board = it->second.boardPath;
  }
  sim::Node n;
  if (!board.empty() && sim::nodeFor(board, n)) apply(st, n);
  return r;
}

// Removes the root from hostPath in place and returns the same pointer, so a buffer that libc
// allocated can still be freed by the caller. Text that is not a board path under the root comes
// back unchanged.
char *boardName(char *hostPath) {
  std::string root = sim::root();
  size_t len = std::strlen(hostPath);
  // The slash test stops a sibling from matching: with root "/tmp/r", "/tmp/r2/dev" has the same
  // first six characters but is not inside it.
  if (root.empty() || len <= root.size() || std::strncmp(hostPath, root.c_str(), root.size()) != 0 ||
      hostPath[root.size()] != '/' || sim::boardPath(hostPath + root.size()).empty())
    return hostPath;
  // Source and target overlap, hence memmove. The + 1 takes the terminator along: "/tmp/r/dev/mem"
  // is 14 long and the root 6, so 9 bytes move, "/dev/mem" and its NUL.
  std::memmove(hostPath, hostPath + root.size(), len - root.size() + 1);
  return hostPath;
}

}  // namespace interpose

using namespace interpose;

extern "C" {

// The answer comes from the permissions of the root's file; the node's mode that stat shows is not
// consulted here.
int access(const char *path, int how) {
  static auto fn = next<int (*)(const char *, int)>("access");
  return fn(Path(path).get(), how);
}
int faccessat(int dir, const char *path, int how, int flags) {
  static auto fn = next<int (*)(int, const char *, int, int)>("faccessat");
  return fn(dir, Path(path, dir).get(), how, flags);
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

// struct statx has its own field names, so the node is applied by hand here instead of through
// statAt and applyNode.
int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *stx) {
  static auto fn = next<int (*)(int, const char *, int, unsigned int, struct statx *)>("statx");
  std::string board = boardPathAt(dir, path);
  if (board.empty()) return fn(dir, path, flags, mask, stx);
  std::string host = sim::redirect(board.c_str());
  int r = fn(dir, host.c_str(), flags, mask, stx);
  sim::Node n;
  if (r == 0 && sim::nodeFor(board, n)) {
    stx->stx_mode = static_cast<uint16_t>(n.mode);
    stx->stx_rdev_major = n.major;
    stx->stx_rdev_minor = n.minor;
    // A negative size means the node states none, and the size of the root's file stays.
    if (n.size >= 0) stx->stx_size = static_cast<uint64_t>(n.size);
  }
  return r;
}

// The working directory may be a board directory: it is the root's, and
// paths relative to it are board paths.
int chdir(const char *path) {
  static auto fn = next<int (*)(const char *)>("chdir");
  // Resolved before the move, because a relative path counts from the directory being left.
  std::string board = boardPathAt(AT_FDCWD, path);
  int r = fn(board.empty() ? path : sim::redirect(board.c_str()).c_str());
  if (r == 0) {
    std::lock_guard<TableMutex> g(tableLock());
    // Stored after success alone, and emptied when the new directory is no board path; a stale
    // value would be put before later relative paths. After chdir("/dev"), "mem" resolves to
    // "/dev/mem".
    boardCwd() = board;
  }
  return r;
}

int fchdir(int fd) {
  static auto fn = next<int (*)(int)>("fchdir");
  int r = fn(fd);
  if (r == 0) {
    std::lock_guard<TableMutex> g(tableLock());
    auto it = table().find(fd);
    // A descriptor that is not in the table clears the record, and boardPathAt falls back to the
    // real getcwd for the next relative path.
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
  // The path is redirected here because scandir opens the directory inside libc and does not pass
  // through the opendir above.
  return fn(Path(path).get(), list, filter, compare);
}
using DirFilter64 = int (*)(const struct dirent64 *);
using DirCompare64 = int (*)(const struct dirent64 **, const struct dirent64 **);
int scandir64(const char *path, struct dirent64 ***list, DirFilter64 filter, DirCompare64 compare) {
  static auto fn = next<int (*)(const char *, struct dirent64 ***, DirFilter64, DirCompare64)>("scandir64");
  return fn(Path(path).get(), list, filter, compare);
}

// The link's text is returned as stored in the root, without the boardName step that realpath
// applies.
ssize_t readlink(const char *path, char *buf, size_t n) {
  static auto fn = next<ssize_t (*)(const char *, char *, size_t)>("readlink");
  return fn(Path(path).get(), buf, n);
}
// Programs built with _FORTIFY_SOURCE call the _chk names when the buffer's size is known. After
// the size check it continues in the readlink above, so redirection applies here too.
ssize_t __readlink_chk(const char *path, char *buf, size_t n, size_t buflen) {
  if (n > buflen) chkFail();
  return readlink(path, buf, n);
}
ssize_t readlinkat(int dir, const char *path, char *buf, size_t n) {
  static auto fn = next<ssize_t (*)(int, const char *, char *, size_t)>("readlinkat");
  return fn(dir, Path(path, dir).get(), buf, n);
}
ssize_t __readlinkat_chk(int dir, const char *path, char *buf, size_t n, size_t buflen) {
  if (n > buflen) chkFail();
  return readlinkat(dir, path, buf, n);
}

// A board path resolves inside the root and is reported as a board path.
char *realpath(const char *path, char *resolved) {
  static auto fn = next<char *(*)(const char *, char *)>("realpath");
  char *r = fn(Path(path).get(), resolved);
  // With resolved null, libc allocates the result; shortening it in place keeps it valid for
  // free(). A null result passes through with errno intact.
  return r ? boardName(r) : r;
}
char *canonicalize_file_name(const char *path) { return realpath(path, nullptr); }

char *getcwd(char *buf, size_t size) {
  static auto fn = next<char *(*)(char *, size_t)>("getcwd");
  // size must hold the host path, before the root is cut off: "/tmp/r/dev" needs 11 bytes although
  // the caller ends up with "/dev".
  char *r = fn(buf, size);
  return r ? boardName(r) : r;
}
char *__getcwd_chk(char *buf, size_t size, size_t buflen) {
  if (size > buflen) chkFail();
  return getcwd(buf, size);
}
char *__realpath_chk(const char *path, char *resolved, size_t resolvedlen) {
  // A null resolved has no size to check, as libc allocates then. Any other buffer must have room
  // for PATH_MAX bytes, the most realpath may write.
  if (resolved && resolvedlen < PATH_MAX) chkFail();
  return realpath(path, resolved);
}

#if defined(__arm__)
// 32-bit ARM programs built with a 64-bit time_t call these names. Their stat layout is not
// declared here, so st stays a void pointer and applyNodeTime64 does the writing.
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
