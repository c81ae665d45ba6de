// Device nodes of the driver objects (internal to the library): the bus or
// spidev node, held in the object's descriptor member, -1 when closed, and
// the advisory lock that a sequence of several ioctls holds on it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace devnode {

// open(2) with close-on-exec, the descriptor moved above 2 when it came out
// as a closed standard descriptor: a message printed while the device is
// open must never go out as a bus transfer. -1 with errno on failure.
int openHigh(const char *path, int flags, mode_t mode = 0);

// The same for a descriptor already open (mkstemp's): fd itself, or a
// duplicate above 2 with fd closed; -1 with errno on failure (fd closed).
int moveHigh(int fd);

// Opens the node read-write into fd: 0, or 2 whatever the system's reason
// (fd is then -1). A descriptor still held is closed first, so reopening
// never leaks it.
inline int open(int &fd, const char *path) {
  if (fd >= 0) ::close(fd);
  fd = openHigh(path, O_RDWR);
  return fd < 0 ? ENOENT : 0;
}

// Closes fd if open and sets it to -1.
inline void close(int &fd) {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
}

// flock(LOCK_EX) on fd, polled with LOCK_NB for at most 2 s on the monotonic
// clock, beside a mutex for the threads of this process (which share the
// open file description and so the flock): 0, EBUSY (16) when the wait ran
// out, or the errno of a failed flock; 0 for a closed fd (-1), whose
// ioctls then fail as they would. Never lock a second descriptor of a
// device while holding one: flock locks belong to open file descriptions.
int lock(int fd);
void unlock(int fd);

// The lock for a scope; code() is lock()'s result, unlocked at the end.
class Hold {
public:
  explicit Hold(int fd) : fd_(fd), code_(lock(fd)) {}
  ~Hold() {
    if (code_ == 0) unlock(fd_);
  }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
  int code() const { return code_; }

private:
  int fd_;
  int code_;
};

// The board-wide lock of GPIO sequences that span several sysfs files
// (export, direction, value), on /run/lock/norvane-gpio.lock.
class GpioHold {
public:
  GpioHold();
  ~GpioHold();
  GpioHold(const GpioHold &) = delete;
  GpioHold &operator=(const GpioHold &) = delete;
  int code() const { return code_; }

private:
  int fd_ = -1;
  int code_;
};

}  // namespace devnode
