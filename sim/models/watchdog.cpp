// The processor's hardware watchdog, "/dev/watchdog" and "/dev/watchdog0".
//
// Both nodes are the one device (one file in the root, linked to): one
// open file at a time, a second open fails with EBUSY. The claim is an open
// file description lock on the program's own open file, so it goes with the
// descriptor wherever the kernel's open file goes (dup, fork, exec) and ends
// with its last close, also when the holder is killed. Opening
// starts the dog; every write and WDIOC_KEEPALIVE feed it; a 'V' in the
// last write before closing stops it (any later write disarms the magic
// close again); closing otherwise leaves it running. Its timeout is 60 s
// after power-on, 1 to 128 s by WDIOC_SETTIMEOUT, as the i.MX watchdog has.
//
// When the feed stops for longer than the timeout while the dog runs, the
// board would reset: the log records the reset with its time (since the
// open, as the feeds are logged) when the simulator next looks, at the next
// log line of any program on the board or by `boardsim log`. Chip state is
// left as it is. Times are the holder's own clock (virtual time when the
// board has it); another process measures the silence in real time.
#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sim.h"

namespace {

const char kWatchdog[] = "/dev/watchdog";
const char kWatchdog0[] = "/dev/watchdog0";
const char kState[] = "watchdog";
const uint32_t kStateMagic = 0x57444F47;
const uint32_t kPowerOnTimeoutS = 60, kMaxTimeoutS = 128;

struct State {
  uint32_t magic = kStateMagic;
  uint32_t running = 0;
  uint32_t timeoutS = kPowerOnTimeoutS;
  uint32_t allowRelease = 0;  // the last write had the magic 'V'
  int64_t openedOwn = 0;    // the holder's clock at the open
  int64_t lastFeedOwn = 0;  // and at the last feed
  int64_t lastFeedReal = 0;  // real monotonic time of the last feed
};

// This process's clock: virtual when the board has virtual time.
int64_t ownNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The kernel's monotonic clock, the same for every process of the board.
int64_t realNs() {
#if defined(SYS_clock_gettime64)
  struct {
    int64_t tv_sec, tv_nsec;
  } ts;
  syscall(SYS_clock_gettime64, CLOCK_MONOTONIC, &ts);
#else
  struct timespec ts;
  syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool load(State &s) {
  int saved = errno;
  bool ok = sim::loadState(kState, &s, sizeof s) && s.magic == kStateMagic;
  errno = saved;
  return ok;
}

void feed(State &s) {
  s.lastFeedOwn = ownNs();
  s.lastFeedReal = realNs();
}

double since(const State &s, int64_t own) { return static_cast<double>(own - s.openedOwn) / 1e9; }

// The handle of the dog when this process holds it.
const sim::Handle *heldHere = nullptr;

// Logs the reset when the dog ran out; true when it did.
bool checkExpiry(State &s) {
  if (!s.running) return false;
  int64_t limit = static_cast<int64_t>(s.timeoutS) * 1000000000;
  int64_t silent = heldHere ? ownNs() - s.lastFeedOwn : realNs() - s.lastFeedReal;
  if (silent <= limit) return false;
  uint32_t timeout = s.timeoutS;
  double at = since(s, s.lastFeedOwn + limit);
  // After the reset the dog is stopped, as after power-on; saved first, so
  // the log line below (which looks again) does not see it still running.
  s.running = 0;
  s.timeoutS = kPowerOnTimeoutS;
  sim::saveState(kState, &s, sizeof s);
  sim::log("watchdog timeout %u s expired at %.3f: board reset", timeout, at);
  return true;
}

// The claim on the open file; false when another open file has it.
bool claim(int realFd, int flags) {
  struct flock l = {};
  l.l_type = (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  l.l_whence = SEEK_SET;
  return fcntl(realFd, F_OFD_SETLK, &l) == 0;
}

class WatchdogHandle : public sim::Handle {
public:
  // opener: made by this open file's open, not taken up from an inherited
  // descriptor (whose open file another process may still have).
  explicit WatchdogHandle(bool opener) : opener_(opener) { heldHere = this; }
  ~WatchdogHandle() override { release(); }

  bool write(int, const void *buf, size_t n, ssize_t &result) override {
    State s;
    load(s);
    checkExpiry(s);
    std::string bytes;
    s.allowRelease = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = static_cast<const char *>(buf)[i];
      if (c == 'V') s.allowRelease = 1;
      bytes += (c >= 0x21 && c < 0x7f) ? c : '.';
    }
    // A running dog is fed; one stopped by a reset or by WDIOS_DISABLECARD
    // starts again at the next feed, as an open would start it.
    s.running = 1;
    feed(s);
    sim::log("watchdog write %s at %.3f", bytes.c_str(), since(s, s.lastFeedOwn));
    sim::saveState(kState, &s, sizeof s);
    result = static_cast<ssize_t>(n);
    return true;
  }

  bool ioctl(int, unsigned long req, void *arg, int &result) override {
    State s;
    load(s);
    checkExpiry(s);
    result = 0;
    int err = 0;
    switch (req) {
      case WDIOC_GETSUPPORT: {
        struct watchdog_info info;
        std::memset(&info, 0, sizeof info);
        info.options = WDIOF_SETTIMEOUT | WDIOF_MAGICCLOSE | WDIOF_KEEPALIVEPING;
        std::strncpy(reinterpret_cast<char *>(info.identity), "imx2+ watchdog", sizeof info.identity - 1);
        std::memcpy(arg, &info, sizeof info);
        break;
      }
      case WDIOC_GETSTATUS:
      case WDIOC_GETBOOTSTATUS:
        *static_cast<int *>(arg) = 0;
        break;
      case WDIOC_KEEPALIVE:
        feed(s);
        sim::log("watchdog keepalive at %.3f", since(s, s.lastFeedOwn));
        break;
      case WDIOC_SETTIMEOUT: {
        int t = *static_cast<const int *>(arg);
        if (t < 1 || t > static_cast<int>(kMaxTimeoutS)) {
          sim::log("watchdog settimeout %d EINVAL", t);
          err = EINVAL;
          break;
        }
        s.timeoutS = static_cast<uint32_t>(t);
        feed(s);  // the new timeout counts from now
        sim::log("watchdog settimeout %d", t);
      }
        [[fallthrough]];
      case WDIOC_GETTIMEOUT:
        *static_cast<int *>(arg) = static_cast<int>(s.timeoutS);
        break;
      case WDIOC_GETTIMELEFT: {
        int64_t left = static_cast<int64_t>(s.timeoutS) * 1000000000 - (ownNs() - s.lastFeedOwn);
        *static_cast<int *>(arg) = left > 0 ? static_cast<int>((left + 999999999) / 1000000000) : 0;
        break;
      }
      case WDIOC_SETOPTIONS: {
        // The i.MX dog cannot be stopped: while disabled the kernel feeds it.
        // Neither option leaves the request unanswered (ENOTTY), as there.
        int o = *static_cast<const int *>(arg);
        if (o & WDIOS_DISABLECARD) {
          s.running = 0;
          sim::log("watchdog setoptions disable");
        }
        if (o & WDIOS_ENABLECARD) {
          s.running = 1;
          feed(s);
          sim::log("watchdog setoptions enable");
        }
        if (!(o & (WDIOS_DISABLECARD | WDIOS_ENABLECARD))) {
          sim::log("watchdog setoptions 0x%x ENOTTY", static_cast<unsigned>(o));
          err = ENOTTY;
        }
        break;
      }
      default:
        err = ENOTTY;
    }
    sim::saveState(kState, &s, sizeof s);
    if (err) {
      errno = err;
      result = -1;
    }
    return true;
  }

  void close(int) override {
    release();
    if (!opener_) return;
    State s;
    load(s);
    checkExpiry(s);
    // Without the magic character in the last write, closing leaves the dog running.
    if (s.allowRelease) s.running = 0;
    sim::log("watchdog close %s", s.allowRelease ? "stopped" : "still running");
    sim::saveState(kState, &s, sizeof s);
  }

private:
  void release() {
    if (heldHere == this) heldHere = nullptr;
  }
  bool opener_;
};

class WatchdogModel : public sim::Model {
public:
  const char *name() const override { return "watchdog"; }

  bool claims(const std::string &p) const override { return p == kWatchdog || p == kWatchdog0; }

  int open(const std::string &, int flags, int realFd, std::unique_ptr<sim::Handle> &h) override {
    if (!claim(realFd, flags)) {
      sim::log("watchdog open EBUSY");
      return EBUSY;
    }
    State s;
    load(s);
    checkExpiry(s);
    sim::log("watchdog open");
    // Opening starts the dog (a running one goes on with its timeout).
    h = std::make_unique<WatchdogHandle>(true);
    s.running = 1;
    s.allowRelease = 0;
    s.openedOwn = ownNs();
    feed(s);
    sim::saveState(kState, &s, sizeof s);
    return 0;
  }

  // An inherited descriptor is the open file that has the claim already.
  int adopt(const std::string &, int, int, const std::string &, std::unique_ptr<sim::Handle> &h) override {
    h = std::make_unique<WatchdogHandle>(false);
    return 0;
  }

  bool node(const std::string &p, sim::Node &n) const override {
    n.mode = S_IFCHR | 0600;
    if (p == kWatchdog) {
      n.major = 10;  // misc device, WATCHDOG_MINOR
      n.minor = 130;
    } else {
      n.major = 252;  // the watchdog class's own (dynamic) major
      n.minor = 0;
    }
    return true;
  }

  void init(const sim::Options &) override {
    std::string node = sim::root() + kWatchdog, node0 = sim::root() + kWatchdog0;
    sim::writeFile(node, "");
    ::unlink(node0.c_str());
    // A symbolic link: the node's link count stays 1, as a device node's is.
    if (::symlink("watchdog", node0.c_str()) != 0) sim::writeFile(node0, "");
  }

  void lateEvents() override {
    State s;
    if (load(s)) checkExpiry(s);
  }

  void show(FILE *out) override {
    State s;
    if (!load(s)) return;
    std::fprintf(out, "watchdog: %s, timeout %u s\n", s.running ? "running" : "stopped", s.timeoutS);
  }
};

BOARDSIM_MODEL(WatchdogModel);

}  // namespace
