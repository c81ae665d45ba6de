// Board root, path redirection, log, faults and state of the simulator.
#include "sim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
}  // namespace real

std::string root() {
  const char *r = std::getenv("BOARDSIM_ROOT");
  return r ? std::string(r) : std::string();
}

namespace {
// The fixed paths of the board's programs; nothing else is touched.
const char *const kBoardPaths[] = {
    "/sys/class/gpio/", "/sys/class/thermal/", "/dev/i2c-",  "/dev/spidev",
    "/dev/watchdog",    "/dev/ttymxc",         "/dev/mem",   "/proc/bus/pci/devices",
    "/tmp/brdrev",
};

bool isBoardPath(const char *p) {
  for (const char *prefix : kBoardPaths)
    if (std::strncmp(p, prefix, std::strlen(prefix)) == 0) return true;
  return std::strcmp(p, "/sys/class/gpio") == 0;
}
}  // namespace

std::string redirect(const char *boardPath) {
  if (!boardPath || !isBoardPath(boardPath)) return {};
  std::string r = root();
  if (r.empty()) return {};
  return r + boardPath;
}

std::string simFile(const std::string &name) { return root() + "/.boardsim/" + name; }

void log(const char *fmt, ...) {
  std::string r = root();
  if (r.empty()) return;
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) > sizeof line - 2) n = sizeof line - 2;
  line[n++] = '\n';
  int saved = errno;
  int fd = real::open(simFile("log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // One write per line, so lines of several processes never interleave.
    (void)!real::write(fd, line, static_cast<size_t>(n));
    real::close(fd);
  }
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

bool exists(const std::string &hostPath) {
  struct stat st;
  int saved = errno;
  bool ok = ::stat(hostPath.c_str(), &st) == 0;
  errno = saved;
  return ok;
}

void makeDirs(const std::string &hostPath) {
  int saved = errno;
  for (size_t i = 1; i <= hostPath.size(); ++i)
    if (i == hostPath.size() || hostPath[i] == '/') ::mkdir(hostPath.substr(0, i).c_str(), 0755);
  errno = saved;
}

std::vector<Fault> faults() {
  std::vector<Fault> list;
  std::string text;
  if (root().empty() || !readFile(simFile("faults"), text)) return list;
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
    Fault f{words[0], words[1], {words.begin() + 2, words.end()}};
    list.push_back(f);
  }
  return list;
}

std::unique_ptr<Fault> findFault(const std::string &device, const std::string &kind) {
  for (auto &f : faults())
    if (f.device == device && f.kind == kind) return std::make_unique<Fault>(f);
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

bool loadState(const std::string &name, void *buf, size_t len) {
  std::string data;
  if (!readFile(simFile("state/" + name), data) || data.size() != len) return false;
  std::memcpy(buf, data.data(), len);
  return true;
}

void saveState(const std::string &name, const void *buf, size_t len) {
  makeDirs(simFile("state"));
  writeFile(simFile("state/" + name), std::string(static_cast<const char *>(buf), len));
}

bool virtualTime() {
  // Called from the time functions, which allocators (ASan's among them)
  // call themselves: no allocation and no libc call that could come back here.
  const char *r = std::getenv("BOARDSIM_ROOT");
  if (!r || !*r) return false;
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

}  // namespace sim
