// The descriptor table: open, read, write, ioctl, dup and close of board files.
//
// Part of the interposer (see preload.h): compiled with the plain 32-bit
// off_t/time_t names, the 64-bit ones are declared where needed.
#include <dlfcn.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "preload.h"

namespace interpose {

void chkFail() {
  static auto fn = next<void (*)()>("__chk_fail");
  if (fn) fn();
  std::abort();
}

// Never destroyed: a program's own static destructors (a driver object
// closing its device at exit) still come through here after ours would run.
TableMutex &tableLock() {
  static auto *m = new TableMutex;
  return *m;
}
std::map<int, OpenFile> &table() {
  static auto *t = new std::map<int, OpenFile>;
  return *t;
}

int injected(const std::string &boardPath, const char *kind, int fallback) {
  const sim::Fault *f = sim::findFault(boardPath, kind);
  if (!f) return 0;
  int e = f->args.empty() ? 0 : sim::errnoByName(f->args[0]);
  return e ? e : fallback;
}

// Board files that are plain files a program may write: the revision file
// and the files made beside it, and the lock files of /run/lock. Every
// other board path is written through its model or not at all.
bool plainWritable(const char *path) {
  return std::strncmp(path, "/tmp/brdrev", 11) == 0 || std::strncmp(path, "/run/lock/", 10) == 0;
}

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
    sim::BoardLock lock;
    if (int e = model->open(path, flags, fd, handle)) {
      sim::real::close(fd);
      errno = e;
      return -1;
    }
  }
  {
    std::lock_guard<TableMutex> g(tableLock());
    table()[fd] = OpenFile{path, std::move(handle)};
  }
  sim::opened(path);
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

// Forgets fd; the model hears of the close when no other descriptor shares it.
void forget(int fd) {
  std::shared_ptr<sim::Handle> handle;
  {
    std::lock_guard<TableMutex> g(tableLock());
    auto it = table().find(fd);
    if (it == table().end()) return;
    handle = std::move(it->second.handle);
    table().erase(it);
  }
  if (handle && handle.use_count() == 1) {
    sim::FaultSnapshot faults;
    sim::BoardLock lock;
    handle->close(fd);
    handle.reset();
  }
}

// newfd became a copy of oldfd.
void duplicated(int oldfd, int newfd) {
  if (newfd < 0 || newfd == oldfd) return;
  forget(newfd);
  std::lock_guard<TableMutex> g(tableLock());
  auto it = table().find(oldfd);
  if (it != table().end()) table()[newfd] = it->second;
}

// A copy of the open file of fd (its handle shared), or false for a
// descriptor the simulator does not know.
bool boardFile(int fd, OpenFile &file) {
  std::lock_guard<TableMutex> g(tableLock());
  auto it = table().find(fd);
  if (it == table().end()) return false;
  file = it->second;
  return true;
}

// One operation on fd. On a board file, answer(file, result) runs under the
// board lock with the call's faults read once and the program's signal
// handlers held back, and says whether it answered; otherwise (or for any
// other fd) plain() makes the real call, which may block and be
// interrupted. The operation then counts for the holds. The table is not
// locked meanwhile, and a descriptor closed meanwhile by another thread
// releases the device when the operation ends, as on the kernel.
template <typename R, typename Answer, typename Plain>
R deviceCall(int fd, Answer answer, Plain plain) {
  if (!isBoardFd(fd)) return plain();
  OpenFile f;
  R r{};
  bool answered = false;
  {
    // From the look-up on: a handler that closes the descriptor comes after.
    sim::SignalsHeld held;
    if (boardFile(fd, f)) {
      sim::FaultSnapshot faults;
      sim::BoardLock board;
      answered = answer(f, r);
      if (f.handle && f.handle.use_count() == 1) {
        int e = errno;
        f.handle->close(fd);
        errno = e;
      }
      // Given back before the handlers run: one that closes the descriptor
      // then closes the device.
      f.handle.reset();
    }
  }
  if (!answered) r = plain();
  if (f.boardPath.empty()) return r;
  int e = errno;
  sim::operationDone(f.boardPath);
  errno = e;
  return r;
}

// Fault "<path> <kind> <errno>" on the file: true with the result -1.
template <typename R>
bool failed(const OpenFile &f, const char *kind, int fallback, R &r) {
  int e = injected(f.boardPath, kind, fallback);
  if (!e) return false;
  errno = e;
  r = -1;
  return true;
}

ssize_t simRead(int fd, void *buf, size_t n) {
  static auto fn = next<ssize_t (*)(int, void *, size_t)>("read");
  return deviceCall<ssize_t>(
      fd,
      [&](OpenFile &f, ssize_t &r) {
        return failed(f, "read", EIO, r) || (f.handle && f.handle->read(fd, buf, n, r));
      },
      [&] { return fn(fd, buf, n); });
}

ssize_t simPread(int fd, void *buf, size_t n, long long off) {
  static auto fn = next<ssize_t (*)(int, void *, size_t, off64_t)>("pread64");
  return deviceCall<ssize_t>(
      fd,
      [&](OpenFile &f, ssize_t &r) {
        return failed(f, "read", EIO, r) || (f.handle && f.handle->pread(fd, buf, n, off, r));
      },
      [&] { return fn(fd, buf, n, off); });
}

ssize_t simWrite(int fd, const void *buf, size_t n) {
  static auto fn = next<ssize_t (*)(int, const void *, size_t)>("write");
  return deviceCall<ssize_t>(
      fd,
      [&](OpenFile &f, ssize_t &r) {
        if (failed(f, "write", EIO, r)) return true;
        // A short write: the device takes fewer bytes than asked and acts on none.
        if (const sim::Fault *s = sim::findFault(f.boardPath, "short")) {
          size_t took = s->args.empty() ? (n ? n - 1 : 0) : std::strtoul(s->args[0].c_str(), nullptr, 10);
          if (took < n) {
            sim::log("%s short-write %zu of %zu", f.boardPath.c_str(), took, n);
            r = static_cast<ssize_t>(took);
            return true;
          }
        }
        return f.handle && f.handle->write(fd, buf, n, r);
      },
      [&] { return fn(fd, buf, n); });
}

bool isBoardFd(int fd) {
  std::lock_guard<TableMutex> g(tableLock());
  return table().count(fd) != 0;
}


}  // namespace interpose

using namespace interpose;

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

// A scattered read from a device is the one read it is, spread over the
// buffers.
ssize_t readv(int fd, const struct iovec *iov, int count) {
  static auto fn = next<ssize_t (*)(int, const struct iovec *, int)>("readv");
  if (!isBoardFd(fd) || count < 0) return fn(fd, iov, count);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  std::string all(total, '\0');
  ssize_t r = simRead(fd, &all[0], total);
  size_t done = 0;
  for (int i = 0; i < count && r > 0 && done < static_cast<size_t>(r); ++i) {
    size_t n = std::min(iov[i].iov_len, static_cast<size_t>(r) - done);
    std::memcpy(iov[i].iov_base, all.data() + done, n);
    done += n;
  }
  return r;
}

// Gathered writes reach a device as the one write they are.
ssize_t writev(int fd, const struct iovec *iov, int count) {
  static auto fn = next<ssize_t (*)(int, const struct iovec *, int)>("writev");
  if (!isBoardFd(fd) || count < 0) return fn(fd, iov, count);
  std::string all;
  for (int i = 0; i < count; ++i) all.append(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len);
  return simWrite(fd, all.data(), all.size());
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
  if (!isBoardFd(fd)) {
    // The kernel checks the descriptor before the request; qemu-user answers
    // requests it does not know with ENOSYS first.
    static auto fcntlFn = next<int (*)(int, int, ...)>("fcntl");
    if (fcntlFn(fd, F_GETFD) == -1 && errno == EBADF) return -1;
    return fn(fd, req, arg);
  }
  return deviceCall<int>(
      fd,
      [&](OpenFile &f, int &r) {
        return failed(f, "ioctl", EIO, r) || (f.handle && f.handle->ioctl(fd, req, arg, r));
      },
      [&] { return fn(fd, req, arg); });
}

// flock on a board file is the kernel's on the root's file, between any
// processes. It counts as an operation for the holds when it is called: a
// held process is let go by another that waits for its lock.
int flock(int fd, int op) {
  static auto fn = next<int (*)(int, int)>("flock");
  std::string path;
  {
    std::lock_guard<TableMutex> g(tableLock());
    auto it = table().find(fd);
    if (it != table().end()) path = it->second.boardPath;
  }
  if (path.empty()) return fn(fd, op);
  int r = fn(fd, op | LOCK_NB);
  if (r != 0 && errno == EWOULDBLOCK && !(op & LOCK_NB)) {
    sim::operationDone(path);
    return fn(fd, op);
  }
  int e = errno;
  sim::operationDone(path);
  errno = e;
  return r;
}

int ioctl(int fd, unsigned long req, ...) {
  va_list ap;
  va_start(ap, req);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return simIoctl(fd, req, arg, "ioctl");
}

#if defined(__arm__)
int __ioctl_time64(int fd, unsigned long req, ...) {
  va_list ap;
  va_start(ap, req);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return simIoctl(fd, req, arg, "__ioctl_time64");
}

#endif

}  // extern "C"
