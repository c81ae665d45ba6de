// The hardware watchdog "/dev/watchdog".
//
// One process may hold it open at a time; a second open fails with EBUSY.
// The claim is an flock on a file in the root, so it ends with the holder
// even when that process is killed. Every write feeds the dog and is logged
// with its time since the open (virtual time when the board has it).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sim.h"

namespace {

const char kWatchdog[] = "/dev/watchdog";

int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class WatchdogHandle : public sim::Handle {
public:
  explicit WatchdogHandle(int lockFd) : lockFd_(lockFd), opened_(nowNs()) {}
  ~WatchdogHandle() override { release(); }

  bool write(int, const void *buf, size_t n, ssize_t &result) override {
    double t = static_cast<double>(nowNs() - opened_) / 1e9;
    std::string bytes;
    for (size_t i = 0; i < n; ++i) {
      char c = static_cast<const char *>(buf)[i];
      if (c == 'V') magic_ = true;
      bytes += (c >= 0x21 && c < 0x7f) ? c : '.';
    }
    sim::log("watchdog write %s at %.3f", bytes.c_str(), t);
    result = static_cast<ssize_t>(n);
    return true;
  }

  void close(int) override {
    // Without the magic character first, closing leaves the dog running.
    sim::log("watchdog close %s", magic_ ? "stopped" : "still running");
    release();
  }

private:
  void release() {
    if (lockFd_ >= 0) sim::real::close(lockFd_);
    lockFd_ = -1;
  }
  int lockFd_;
  int64_t opened_;
  bool magic_ = false;
};

class WatchdogModel : public sim::Model {
public:
  const char *name() const override { return "watchdog"; }

  bool claims(const std::string &p) const override { return p == kWatchdog; }

  int open(const std::string &, int, int, std::unique_ptr<sim::Handle> &h) override {
    sim::makeDirs(sim::simFile("state"));
    int lock = sim::real::open(sim::simFile("state/watchdog.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return EIO;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
      sim::real::close(lock);
      sim::log("watchdog open EBUSY");
      return EBUSY;
    }
    sim::log("watchdog open");
    h = std::make_unique<WatchdogHandle>(lock);
    return 0;
  }

  bool node(const std::string &, sim::Node &n) const override {
    n.mode = S_IFCHR | 0600;
    n.major = 10;  // misc device, WATCHDOG_MINOR
    n.minor = 130;
    return true;
  }

  void init(const sim::Options &) override { sim::writeFile(sim::root() + kWatchdog, ""); }
};

BOARDSIM_MODEL(WatchdogModel);

}  // namespace
