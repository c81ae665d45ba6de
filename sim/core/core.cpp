// Board root, path redirection, log, faults and state of the simulator.
#include "sim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sim {

namespace real {
namespace {
template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

int open(const char *path, int flags, mode_t mode) {
  static auto fn = next<int (*)(const char *, int, ...)>("open64");
  return fn(path, flags, mode);
}
int close(int fd) {
  static auto fn = next<int (*)(int)>("close");
  return fn(fd);
}
ssize_t read(int fd, void *buf, size_t n) {
  static auto fn = next<ssize_t (*)(int, void *, size_t)>("read");
  return fn(fd, buf, n);
}
ssize_t pread(int fd, void *buf, size_t n, long long offset) {
  static auto fn = next<ssize_t (*)(int, void *, size_t, off64_t)>("pread64");
  return fn(fd, buf, n, offset);
}
ssize_t write(int fd, const void *buf, size_t n) {
  static auto fn = next<ssize_t (*)(int, const void *, size_t)>("write");
  return fn(fd, buf, n);
}
int ioctl(int fd, unsigned long req, void *arg) {
  static auto fn = next<int (*)(int, unsigned long, ...)>("ioctl");
  return fn(fd, req, arg);
}
FILE *fopen(const char *path, const char *mode) {
  static auto fn = next<FILE *(*)(const char *, const char *)>("fopen64");
  return fn(path, mode);
}
int fstat(int fd, struct stat *st) {
  // The symbol behind this unit's struct stat.
#if defined(__USE_TIME_BITS64)
  static auto fn = next<int (*)(int, struct stat *)>("__fstat64_time64");
#elif defined(__USE_FILE_OFFSET64) && __WORDSIZE == 32
  static auto fn = next<int (*)(int, struct stat *)>("fstat64");
#else
  static auto fn = next<int (*)(int, struct stat *)>("fstat");
#endif
  return fn(fd, st);
}
int stat(const char *path, struct stat *st) {
#if defined(__USE_TIME_BITS64)
  static auto fn = next<int (*)(const char *, struct stat *)>("__stat64_time64");
#elif defined(__USE_FILE_OFFSET64) && __WORDSIZE == 32
  static auto fn = next<int (*)(const char *, struct stat *)>("stat64");
#else
  static auto fn = next<int (*)(const char *, struct stat *)>("stat");
#endif
  return fn(path, st);
}
int rename(const char *from, const char *to) {
  static auto fn = next<int (*)(const char *, const char *)>("rename");
  return fn(from, to);
}
int flock(int fd, int op) { return static_cast<int>(syscall(SYS_flock, fd, op)); }

long long monotonicNs() {
  // The kernel's clock itself: the C library's is the simulator's.
#if defined(SYS_clock_gettime64) && !defined(__x86_64__) && !defined(__aarch64__)
  struct {
    long long sec, nsec;
  } ts{};
  syscall(SYS_clock_gettime64, CLOCK_MONOTONIC, &ts);
#else
  struct {
    long sec, nsec;
  } ts{};
  syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<long long>(ts.sec) * 1000000000 + ts.nsec;
}

void sleepNs(long long ns) {
  struct {
    long sec, nsec;  // the kernel's timespec of nanosleep on each target
  } ts{static_cast<long>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  int saved = errno;
  syscall(SYS_nanosleep, &ts, nullptr);
  errno = saved;
}
}  // namespace real

namespace {
// The root the program was started on: a program that empties its
// environment (env -i, clearenv) stays on its board.
const char *startRoot = nullptr;
__attribute__((constructor)) void rememberRoot() {
  const char *r = std::getenv("BOARDSIM_ROOT");
  if (r && *r) startRoot = strdup(r);
}
}  // namespace

std::string root() {
  const char *r = std::getenv("BOARDSIM_ROOT");
  if (r && *r) return r;
  return startRoot ? std::string(startRoot) : std::string();
}

namespace {
// The fixed paths of the board's programs; nothing else is touched.
const char *const kBoardPaths[] = {
    "/sys/class/gpio/", "/sys/class/thermal/", "/dev/i2c-",  "/dev/spidev",
    "/dev/watchdog",    "/dev/ttymxc",         "/dev/mem",   "/proc/bus/pci/devices",
    "/tmp/brdrev",      "/dev/i2c/",           "/run/lock/", "/dev/gpiochip",
};

bool isBoardPath(const char *p) {
  for (const char *prefix : kBoardPaths)
    if (std::strncmp(p, prefix, std::strlen(prefix)) == 0) return true;
  return std::strcmp(p, "/sys/class/gpio") == 0 || std::strcmp(p, "/sys/class/thermal") == 0 ||
         std::strcmp(p, "/run/lock") == 0;
}
}  // namespace

std::string normalPath(const std::string &path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto &p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string boardPath(const char *path) {
  if (!path || path[0] != '/' || root().empty()) return {};
  // Most paths are plain already; only odd ones are rewritten.
  bool plain = std::strstr(path, "//") == nullptr && std::strstr(path, "/.") == nullptr;
  std::string p = plain ? std::string(path) : normalPath(path);
  if (plain && p.size() > 1 && p.back() == '/') p.pop_back();
  return isBoardPath(p.c_str()) ? p : std::string();
}

std::string redirect(const char *path) {
  std::string p = boardPath(path);
  return p.empty() ? p : root() + p;
}

std::string simFile(const std::string &name) { return root() + "/.boardsim/" + name; }

namespace {
// The log stays open between lines. Before each line the descriptor is
// checked to still be the log of this root: a program may close any
// descriptor or reuse its number, and its files are never written.
struct LogFile {
  std::mutex lock;
  std::string path;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};
LogFile &logFile() {
  static auto *l = new LogFile;
  return *l;
}

// A descriptor the simulator keeps open: never one of the standard three,
// which a program that closed them would get back from its next open.
int keptFd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int high = static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 3));
  real::close(fd);
  return high;
}

int logFd(LogFile &l, const std::string &path) {
  struct stat st;
  if (l.fd >= 0 && l.path == path && real::fstat(l.fd, &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino) return l.fd;
  // Not ours any more (or another root): the number is left alone.
  l.fd = keptFd(real::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (l.fd < 0 || real::fstat(l.fd, &st) != 0) {
    if (l.fd >= 0) real::close(l.fd);
    l.fd = -1;
    return -1;
  }
  l.path = path;
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  return l.fd;
}
}  // namespace

void log(const char *fmt, ...) {
  std::string r = root();
  if (r.empty()) return;
  // What happened while nobody looked comes first (its own lines come here too).
  static thread_local bool looking = false;
  if (!looking) {
    looking = true;
    for (Model *m : models()) m->lateEvents();
    looking = false;
  }
  char line[4096];
  int head = std::snprintf(line, sizeof line, "[%d] ", static_cast<int>(getpid()));
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(line + head, sizeof line - 1 - static_cast<size_t>(head), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  n += head;
  if (static_cast<size_t>(n) > sizeof line - 2) n = sizeof line - 2;
  line[n++] = '\n';
  int saved = errno;
  LogFile &l = logFile();
  std::lock_guard<std::mutex> g(l.lock);
  // One write per line, so lines of several processes never interleave.
  int fd = logFd(l, simFile("log"));
  if (fd >= 0) (void)!real::write(fd, line, static_cast<size_t>(n));
  errno = saved;
}

bool readFile(const std::string &hostPath, std::string &out) {
  int saved = errno;
  int fd = real::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errno = saved;
    return false;
  }
  out.clear();
  char buf[4096];
  ssize_t n;
  while ((n = real::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  real::close(fd);
  errno = saved;
  return n == 0;
}

bool writeFile(const std::string &hostPath, const std::string &data) {
  int saved = errno;
  int fd = real::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    ok = real::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    real::close(fd);
  }
  errno = saved;
  return ok;
}

bool replaceFile(const std::string &hostPath, const std::string &data) {
  int saved = errno;
  // Unique per thread: two threads may keep the same file.
  std::string temp = hostPath + ".new." + std::to_string(getpid()) + "." + std::to_string(syscall(SYS_gettid));
  bool ok = writeFile(temp, data) && real::rename(temp.c_str(), hostPath.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  errno = saved;
  return ok;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool exists(const std::string &hostPath) {
  struct stat st;
  int saved = errno;
  bool ok = real::stat(hostPath.c_str(), &st) == 0;
  errno = saved;
  return ok;
}

void makeDirs(const std::string &hostPath) {
  int saved = errno;
  // Mostly only the last one is missing.
  if (::mkdir(hostPath.c_str(), 0755) != 0 && errno == ENOENT) {
    size_t slash = hostPath.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      makeDirs(hostPath.substr(0, slash));
      ::mkdir(hostPath.c_str(), 0755);
    }
  }
  errno = saved;
}

namespace {
std::vector<Fault> readFaults() {
  std::vector<Fault> list;
  std::string text, path = simFile("faults");
  if (root().empty()) return list;
  // Most boards have none: an empty file is not opened.
  struct stat st;
  int saved = errno;
  bool empty = real::stat(path.c_str(), &st) != 0 || st.st_size == 0;
  errno = saved;
  if (empty || !readFile(path, text)) return list;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> words;
    size_t i = pos;
    while (i < end) {
      while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
      size_t j = i;
      while (j < end && text[j] != ' ' && text[j] != '\t') ++j;
      if (j > i) words.push_back(text.substr(i, j - i));
      i = j;
    }
    pos = end + 1;
    if (words.size() < 2 || words[0][0] == '#') continue;
    list.push_back(Fault{words[0], words[1], {words.begin() + 2, words.end()}});
  }
  return list;
}

// Plain pointers and counters only: no thread-exit destructors to run.
thread_local int snapshotDepth = 0;
thread_local std::vector<Fault> *snapshot = nullptr;  // read at the first lookup of the call
thread_local std::vector<Fault> *loose = nullptr;     // last read outside a snapshot
}  // namespace

FaultSnapshot::FaultSnapshot() { ++snapshotDepth; }

FaultSnapshot::~FaultSnapshot() {
  if (--snapshotDepth > 0) return;
  delete snapshot;
  snapshot = nullptr;
}

const std::vector<Fault> &faults() {
  if (snapshotDepth > 0) {
    if (!snapshot) snapshot = new std::vector<Fault>(readFaults());
    return *snapshot;
  }
  if (!loose) loose = new std::vector<Fault>;
  *loose = readFaults();
  return *loose;
}

const Fault *findFault(const std::string &device, const std::string &kind) {
  for (const Fault &f : faults())
    if (f.device == device && f.kind == kind) return &f;
  return nullptr;
}

namespace {
struct ErrnoName {
  int value;
  const char *name;
};
const ErrnoName kErrnos[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"}, {EIO, "EIO"},         {ENXIO, "ENXIO"},
    {E2BIG, "E2BIG"},   {EBADF, "EBADF"},   {EAGAIN, "EAGAIN"},   {EACCES, "EACCES"},
    {EBUSY, "EBUSY"},   {ENODEV, "ENODEV"}, {EINVAL, "EINVAL"},   {ENOTTY, "ENOTTY"},
    {ENOSPC, "ENOSPC"}, {EPIPE, "EPIPE"},   {ETIMEDOUT, "ETIMEDOUT"}, {EREMOTEIO, "EREMOTEIO"},
    {EMSGSIZE, "EMSGSIZE"}, {ENOMEM, "ENOMEM"}, {EFAULT, "EFAULT"}, {EROFS, "EROFS"},
};
}  // namespace

int errnoByName(const std::string &name) {
  for (const auto &e : kErrnos)
    if (name == e.name) return e.value;
  char *end = nullptr;
  long v = std::strtol(name.c_str(), &end, 10);
  return (end && *end == '\0' && v > 0 && v < 4096) ? static_cast<int>(v) : 0;
}

const char *errnoName(int err) {
  for (const auto &e : kErrnos)
    if (e.value == err) return e.name;
  return "E?";
}

namespace {
// Bytes of each state file as this process last loaded or saved them, by
// host path. Never destroyed (devices may be closed during exit).
std::mutex &knownLock() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<std::string, std::string> &known() {
  static auto *m = new std::map<std::string, std::string>;
  return *m;
}
}  // namespace

bool loadState(const std::string &name, void *buf, size_t len) {
  std::string path = simFile("state/" + name), data;
  if (!readFile(path, data) || data.size() != len) return false;
  std::memcpy(buf, data.data(), len);
  std::lock_guard<std::mutex> g(knownLock());
  known()[path] = std::move(data);
  return true;
}

void saveState(const std::string &name, const void *buf, size_t len) {
  std::string path = simFile("state/" + name);
  std::string bytes(static_cast<const char *>(buf), len);
  std::lock_guard<std::mutex> g(knownLock());
  auto it = known().find(path);
  if (it != known().end() && it->second == bytes) return;
  bool ok = replaceFile(path, bytes);
  if (!ok) {  // a root whose state directory is gone
    makeDirs(simFile("state"));
    ok = replaceFile(path, bytes);
  }
  if (ok) known()[path] = std::move(bytes);
  else known().erase(path);
}

namespace {
// The board's lock file, open in this process. A descriptor inherited over
// fork shares its lock with the parent, so a child opens its own; the
// number is checked to still be ours, as the log's is.
struct BoardLockFile {
  std::mutex threads;  // flock does not exclude the threads of one process
  std::string path;
  int fd = -1;
  pid_t pid = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};
BoardLockFile &boardLockFile() {
  static auto *l = new BoardLockFile;
  return *l;
}
thread_local int boardLockDepth = 0;
thread_local bool boardLocked = false;

int boardLockFd(BoardLockFile &l) {
  std::string path = simFile("lock");
  struct stat st;
  bool ours = l.fd >= 0 && real::fstat(l.fd, &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino;
  if (ours && l.pid == getpid() && l.path == path) return l.fd;
  if (ours) real::close(l.fd);
  l.fd = -1;
  int fd = keptFd(real::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (fd < 0 || real::fstat(fd, &st) != 0) {
    if (fd >= 0) real::close(fd);
    return -1;
  }
  l.fd = fd;
  l.path = path;
  l.pid = getpid();
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  return fd;
}
}  // namespace

// A device operation is not interrupted by the program's signal handlers:
// they run when it has ended, as after a system call. (A handler that used
// a device meanwhile, a watchdog's magic close on SIGTERM, would find the
// simulator's locks taken and its state half changed.) The faults of the
// program's own instructions stay deliverable.
thread_local int signalsHeldDepth = 0;
thread_local sigset_t maskBefore;

SignalsHeld::SignalsHeld() {
  if (signalsHeldDepth > 0) {
    ++signalsHeldDepth;
    return;
  }
  sigset_t all;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, sig);
  int saved = errno;
  pthread_sigmask(SIG_BLOCK, &all, &maskBefore);
  errno = saved;
  ++signalsHeldDepth;
}

SignalsHeld::~SignalsHeld() {
  if (--signalsHeldDepth > 0) return;
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  errno = saved;
}

BoardLock::BoardLock() {
  if (boardLockDepth++ > 0) return;
  if (root().empty()) return;
  int saved = errno;
  BoardLockFile &l = boardLockFile();
  l.threads.lock();
  boardLocked = true;
  int fd = boardLockFd(l);
  while (fd >= 0 && real::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  errno = saved;
}

BoardLock::~BoardLock() {
  if (--boardLockDepth > 0 || !boardLocked) return;
  int saved = errno;
  BoardLockFile &l = boardLockFile();
  if (l.fd >= 0) real::flock(l.fd, LOCK_UN);
  boardLocked = false;
  l.threads.unlock();
  errno = saved;
}

namespace {
// What the processes of a board know of one held path: who opened it
// first, and the last operation on it (.boardsim/holds/<path>).
struct HoldRecord {
  int32_t firstPid = 0;
  int32_t lastPid = 0;
  uint64_t operations = 0;
};

std::string holdFile(const std::string &boardPath) {
  std::string name = boardPath;
  for (char &c : name)
    if (c == '/') c = '_';
  return simFile("holds/" + name);
}

HoldRecord loadHold(const std::string &boardPath) {
  HoldRecord r;
  std::string data;
  if (readFile(holdFile(boardPath), data) && data.size() == sizeof r) std::memcpy(&r, data.data(), sizeof r);
  return r;
}

void saveHold(const std::string &boardPath, const HoldRecord &r) {
  std::string data(reinterpret_cast<const char *>(&r), sizeof r);
  if (!replaceFile(holdFile(boardPath), data)) {
    makeDirs(simFile("holds"));
    replaceFile(holdFile(boardPath), data);
  }
}

// The fault "PATH hold K [first|PROGNAME [SECONDS]]" on a path: K, whom it
// holds, and the most it lasts (1 s unless given).
bool holdFault(const std::string &boardPath, long &k, std::string &who, long &seconds) {
  const Fault *f = findFault(boardPath, "hold");
  if (!f || f->args.empty() || f->args.size() > 3) return false;
  char *end = nullptr;
  k = std::strtol(f->args[0].c_str(), &end, 10);
  if (!end || *end != '\0' || k < 1) return false;
  who = f->args.size() > 1 ? f->args[1] : "first";
  seconds = 1;
  if (f->args.size() > 2) {
    end = nullptr;
    seconds = std::strtol(f->args[2].c_str(), &end, 10);
    if (!end || *end != '\0' || seconds < 1 || seconds > 3600) return false;
  }
  return true;
}

// The program's name: its executable's file name, or argv[0]'s.
bool namedAs(const std::string &name) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = '\0';
    const char *base = std::strrchr(buf, '/');
    if (name == (base ? base + 1 : buf)) return true;
  }
  return name == program_invocation_short_name;
}

// This process's operations on each held path.
struct HoldCount {
  pid_t pid = 0;
  long operations = 0;
};
std::mutex &holdCountLock() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<std::string, HoldCount> &holdCounts() {
  static auto *m = new std::map<std::string, HoldCount>;
  return *m;
}
}  // namespace

void opened(const std::string &boardPath) {
  long k, seconds;
  std::string who;
  if (!holdFault(boardPath, k, who, seconds)) return;
  BoardLock lock;
  HoldRecord r = loadHold(boardPath);
  if (r.firstPid != 0) return;
  r.firstPid = getpid();
  saveHold(boardPath, r);
}

void operationDone(const std::string &boardPath) {
  long k, seconds;
  std::string who;
  if (!holdFault(boardPath, k, who, seconds)) return;
  int saved = errno;
  const int32_t self = getpid();
  HoldRecord r;
  {
    BoardLock lock;
    r = loadHold(boardPath);
    ++r.operations;
    r.lastPid = self;
    saveHold(boardPath, r);
  }
  long count;
  {
    std::lock_guard<std::mutex> g(holdCountLock());
    HoldCount &c = holdCounts()[boardPath];
    if (c.pid != self) c = HoldCount{self, 0};
    count = ++c.operations;
  }
  if (count != k || !(who == "first" ? r.firstPid == self : namedAs(who))) {
    errno = saved;
    return;
  }
  // Held on the real clock: a board with virtual time would pass a second
  // in no time at all.
  log("%s hold after operation %ld", boardPath.c_str(), k);
  const uint64_t at = r.operations;
  const long long deadline = real::monotonicNs() + seconds * 1000000000LL;
  for (;;) {
    real::sleepNs(1000000);
    {
      BoardLock lock;
      r = loadHold(boardPath);
    }
    if (r.operations != at && r.lastPid != self) {
      log("%s hold released by [%d]", boardPath.c_str(), static_cast<int>(r.lastPid));
      break;
    }
    if (real::monotonicNs() >= deadline) {
      log("%s hold expired after %ld s", boardPath.c_str(), seconds);
      break;
    }
  }
  errno = saved;
}

bool virtualTime() {
  // Called from the time functions, which allocators (ASan's among them)
  // call themselves: no allocation and no libc call that could come back here.
  const char *r = std::getenv("BOARDSIM_ROOT");
  if (!r || !*r) r = startRoot;
  if (!r) return false;
  char path[4096];
  int n = std::snprintf(path, sizeof path, "%s/.boardsim/vtime", r);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return false;
  int saved = errno;
  bool on = syscall(SYS_faccessat, AT_FDCWD, path, F_OK, 0) == 0;
  errno = saved;
  return on;
}

bool Handle::read(int, void *, size_t, ssize_t &) { return false; }
bool Handle::pread(int fd, void *buf, size_t n, long long, ssize_t &result) { return read(fd, buf, n, result); }
bool Handle::write(int, const void *, size_t, ssize_t &) { return false; }
bool Handle::ioctl(int, unsigned long, void *, int &) { return false; }
void Handle::close(int) {}
void Handle::mapped(void *, size_t, unsigned long long) {}

// Never destroyed: another thread of the program may still sleep or open a
// device while exit runs the static destructors.
std::vector<Model *> &models() {
  static auto *list = new std::vector<Model *>;
  return *list;
}

Model *modelFor(const std::string &boardPath) {
  for (Model *m : models())
    if (m->claims(boardPath)) return m;
  return nullptr;
}

bool nodeFor(const std::string &boardPath, Node &n) {
  Model *m = modelFor(boardPath);
  return m && m->node(boardPath, n);
}

}  // namespace sim
