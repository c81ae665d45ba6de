// nvmProg's process: standard descriptors and output, termination signals,
// the controller lock.
#include "nvmProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
bool g_stdoutClosed = false;
// The stop signals the run acts on: not those ignored when it started
// (nohup, a background job), which a blocked signal would otherwise
// leave pending and so turn into a stop.
sigset_t g_held;
bool g_holding = false;

}  // namespace

bool prepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
    if (fd == 1) g_stdoutClosed = true;
  }
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return !g_stdoutClosed;
}

bool outputIntact() { return !g_stdoutClosed && std::fflush(stdout) == 0 && !std::ferror(stdout); }

void holdStopSignals() {
  sigemptyset(&g_held);
  for (int s : kStopSignals) {
    struct sigaction now;
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&g_held, s);
  }
  sigprocmask(SIG_BLOCK, &g_held, nullptr);
  g_holding = true;
  signal(SIGPIPE, SIG_IGN);
}

int pendingStopSignal() {
  sigset_t pending;
  if (!g_holding || sigpending(&pending) != 0) return 0;
  for (int s : kStopSignals)
    if (sigismember(&g_held, s) == 1 && sigismember(&pending, s) == 1) return s;
  return 0;
}

const char *stopSignalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

void endByPendingSignal() {
  int s = pendingStopSignal();
  if (!s) return;
  std::fflush(stdout);
  signal(s, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, s);
  // Delivered as soon as it is unblocked; raise only if it was not.
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(s);
  _exit(128 + s);
}

int lockController(uint32_t nic, const char *address) {
  // One controller per run; a second open of the same lock file would be a
  // second open file description, refused by the first one's lock.
  static int held = -1;
  static char heldPath[64];
  char path[64];
  std::snprintf(path, sizeof path, "/run/lock/nvmProg-%s.lock", address);
  if (held >= 0 && std::strcmp(path, heldPath) == 0) return 0;
  if (held >= 0) {
    close(held);
    held = -1;
  }
  // Kept open (and locked) until the process ends. A link planted under
  // the name is refused, not followed; O_NONBLOCK so a FIFO there is
  // refused below instead of waited for.
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  struct stat st;
  const char *why = nullptr;
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    held = fd;
    std::snprintf(heldPath, sizeof heldPath, "%s", path);
    return 0;
  } else if ((err = errno) == EWOULDBLOCK) {
    std::printf("NIC %u (%s) is in use by another nvmProg run, which holds %s; nothing done.\n",
                static_cast<unsigned>(nic), address, path);
    close(fd);
    return -1;
  }
  if (fd >= 0) close(fd);
  std::printf("NIC %u (%s): cannot lock %s: %s; nothing done.\n", static_cast<unsigned>(nic), address, path,
              why ? why : std::strerror(err));
  return -1;
}
