// Streams on board files: fopen, fdopen, fileno and the standard streams.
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

namespace interpose {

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

// A stream for fd in this fopen mode: through the model when one answers fd.
FILE *streamFor(int fd, const char *mode, FILE *(*realFdopen)(int, const char *)) {
  if (!isBoardFd(fd)) return realFdopen(fd, mode);
  return cookieStream(fd, mode);
}

FILE *cookieStream(int fd, const char *mode) {
  char plain[3] = {mode[0], std::strchr(mode, '+') ? '+' : '\0', '\0'};
  cookie_io_functions_t io = {streamRead, streamWrite, streamSeek, streamClose};
  FILE *f = fopencookie(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), plain, io);
  if (f) {
    std::lock_guard<TableMutex> g(tableLock());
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
  std::lock_guard<TableMutex> g(tableLock());
  auto it = table().find(fd);
  return it != table().end() && it->second.handle;
}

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

int streamFd(FILE *f) {
  std::lock_guard<TableMutex> g(tableLock());
  auto it = streams().find(f);
  return it == streams().end() ? -1 : it->second;
}

int streamClose(void *cookie) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  stdStreamClosed(cookie);
  {
    std::lock_guard<TableMutex> g(tableLock());
    for (auto it = streams().begin(); it != streams().end(); ++it)
      if (it->second == fd) {
        streams().erase(it);
        break;
      }
  }
  return close(fd);
}

}  // namespace interpose

using namespace interpose;

extern "C" {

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

}  // extern "C"
