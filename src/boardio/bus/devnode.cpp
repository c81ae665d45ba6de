// Descriptors above 2 and the advisory locks of the device nodes.
#include "devnode.h"

#include <sys/file.h>
#include <time.h>

#include <mutex>

namespace devnode {

namespace {

const int64_t kWaitNs = 2000000000;  // a waiter gives up after 2 s
const long kPollNs = 1000000;
const char kGpioLock[] = "/run/lock/norvane-gpio.lock";

// One mutex per descriptor number (folded): two threads using one driver
// object share its open file description, which its flock does not exclude.
std::mutex mutexes[64];
std::mutex &mutexOf(int fd) { return mutexes[static_cast<unsigned>(fd) % 64]; }

int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void pause() {
  struct timespec ts = {0, kPollNs};
  nanosleep(&ts, nullptr);
}

}  // namespace

int moveHigh(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return high;
}

int openHigh(const char *path, int flags, mode_t mode) { return moveHigh(::open(path, flags | O_CLOEXEC, mode)); }

int lock(int fd) {
  // A closed device has nothing to lock: its first ioctl fails as it would.
  if (fd < 0) return 0;
  const int64_t deadline = nowNs() + kWaitNs;
  std::mutex &m = mutexOf(fd);
  while (!m.try_lock()) {
    if (nowNs() >= deadline) return EBUSY;
    pause();
  }
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      m.unlock();
      return err;
    }
    if (nowNs() >= deadline) {
      m.unlock();
      return EBUSY;
    }
    pause();
  }
}

void unlock(int fd) {
  if (fd < 0) return;
  (void)::flock(fd, LOCK_UN);
  mutexOf(fd).unlock();
}

GpioHold::GpioHold() {
  // /run/lock is world-writable: a link planted there is not followed.
  fd_ = openHigh(kGpioLock, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  code_ = fd_ < 0 ? errno : lock(fd_);
}

GpioHold::~GpioHold() {
  if (code_ == 0) unlock(fd_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace devnode
