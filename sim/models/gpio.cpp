// sysfs GPIO ("/sys/class/gpio") with the kernel's export semantics.
//
// The line directories are real directories in the board root, so a line's
// level and direction are plain files that keep their state between
// processes; this model enforces what the kernel enforces on writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim.h"

namespace {

// Paths from the program are compared with this as it stands; sim::root() goes in front only to
// reach the backing files. The trailing slash is needed by every name appended to it.
const char kGpio[] = "/sys/class/gpio/";
// The CPU module's controllers provide lines 0..223 (seven banks of 32).
const long kLines = 224;

std::string gpioDir(long line) { return sim::root() + kGpio + "gpio" + std::to_string(line); }

// Parses the decimal line number the kernel accepts (trailing newline allowed).
bool parseNumber(const std::string &text, long &value) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  // Without this check an empty string would pass as 0, because strtol stops at once on the
  // terminator.
  if (t.empty()) return false;
  char *end = nullptr;
  value = std::strtol(t.c_str(), &end, 10);
  // The whole text must be used up, so "12x" fails. A sign is accepted, and callers that need a
  // range must check it themselves.
  return *end == '\0';
}

// Takes the length because a write buffer has no terminator, and removes one newline at most.
std::string chomp(const void *buf, size_t n) {
  std::string s(static_cast<const char *>(buf), n);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Returns true just as the successful paths do; the failure itself is carried by result and errno.
bool fail(ssize_t &result, int err) {
  errno = err;
  result = -1;
  return true;
}

// Serves both control files. Whether a line is exported is not kept in memory: the existence of
// its directory is the state, so it holds across handles and processes.
class ExportHandle : public sim::Handle {
public:
  explicit ExportHandle(bool unexport) : unexport_(unexport) {}
  bool write(int, const void *buf, size_t n, ssize_t &result) override {
    long line = 0;
    const char *op = unexport_ ? "unexport" : "export";
    // The order matters: line is compared with the range only after it has parsed.
    if (!parseNumber(std::string(static_cast<const char *>(buf), n), line) || line < 0 || line >= kLines) {
      sim::log("gpio %s %s EINVAL", op, chomp(buf, n).c_str());
      return fail(result, EINVAL);
    }
    std::string dir = gpioDir(line);
    bool present = sim::exists(dir);
    if (!unexport_ && present) {
      sim::log("gpio export %ld EBUSY", line);
      return fail(result, EBUSY);
    }
    if (unexport_ && !present) {
      sim::log("gpio unexport %ld EINVAL", line);
      return fail(result, EINVAL);
    }
    // The two files go first, since rmdir removes only an empty directory.
    if (unexport_) {
      ::unlink((dir + "/direction").c_str());
      ::unlink((dir + "/value").c_str());
      ::rmdir(dir.c_str());
    } else {
      sim::makeDirs(dir);
      // A fresh line is an input at level 0. The newline is part of the stored form: LineHandle
      // compares the direction with "out\n" exactly.
      sim::writeFile(dir + "/direction", "in\n");
      sim::writeFile(dir + "/value", "0\n");
    }
    sim::log("gpio %s %ld", op, line);
    // The full length, newline included, so the caller does not see a short write.
    result = static_cast<ssize_t>(n);
    return true;
  }

private:
  bool unexport_;
};

// One open value or direction file. Reads go to the real descriptor, while writes ignore it and
// replace the file by path, so that only normalised text is stored.
class LineHandle : public sim::Handle {
public:
  LineHandle(long line, bool isValue) : line_(line), isValue_(isValue) {}

  bool read(int fd, void *buf, size_t n, ssize_t &result) override {
    result = sim::real::read(fd, buf, n);
    logRead(buf, result);
    return true;
  }

  bool pread(int fd, void *buf, size_t n, long long offset, ssize_t &result) override {
    result = sim::real::pread(fd, buf, n, offset);
    logRead(buf, result);
    return true;
  }

  bool write(int, const void *buf, size_t n, ssize_t &result) override {
    std::string v = chomp(buf, n);
    std::string dir = gpioDir(line_);
    if (isValue_) {
      std::string direction;
      // Read afresh on each write, because the direction can change through another handle or
      // process. It is checked before the number, so bad text written to an input gives EPERM, not
      // EINVAL.
      sim::readFile(dir + "/direction", direction);
      long level = 0;
      if (direction != "out\n") {
        sim::log("gpio %ld value %s EPERM", line_, v.c_str());
        return fail(result, EPERM);
      }
      if (!parseNumber(v, level)) {
        sim::log("gpio %ld value %s EINVAL", line_, v.c_str());
        return fail(result, EINVAL);
      }
      // Any nonzero number counts as high: "5" is stored as "1\n".
      sim::writeFile(dir + "/value", level ? "1\n" : "0\n");
    } else {
      // "high" and "low" set an output with its initial level; "out" drives low.
      const char *level = nullptr;
      // level stays null only for "in", and the lines below use that to tell input from output.
      if (v == "out" || v == "low") level = "0\n";
      else if (v == "high") level = "1\n";
      else if (v != "in") {
        sim::log("gpio %ld direction %s EINVAL", line_, v.c_str());
        return fail(result, EINVAL);
      }
      sim::writeFile(dir + "/direction", level ? "out\n" : "in\n");
      // Switching to input leaves the stored level alone.
      if (level) sim::writeFile(dir + "/value", level);
    }
    // Logs the text as the program wrote it, which may differ from what was stored.
    sim::log("gpio %ld %s %s", line_, attr(), v.c_str());
    result = static_cast<ssize_t>(n);
    return true;
  }

private:
  void logRead(const void *buf, ssize_t got) const {
    // Errors and end of file leave no log line.
    if (got > 0) sim::log("gpio %ld read-%s %s", line_, attr(), chomp(buf, static_cast<size_t>(got)).c_str());
  }
  const char *attr() const { return isValue_ ? "value" : "direction"; }
  long line_;
  bool isValue_;
};

// Line number and attribute of "/sys/class/gpio/gpioN/<attr>".
bool parseLinePath(const std::string &p, long &line, std::string &attr) {
  // "/sys/class/gpio/gpio17/value" gives 17 and "value". The outputs may already be changed when
  // the result is false, so use them only on true.
  std::string prefix = std::string(kGpio) + "gpio";
  if (p.compare(0, prefix.size(), prefix) != 0) return false;
  size_t slash = p.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  if (!parseNumber(p.substr(prefix.size(), slash - prefix.size()), line)) return false;
  attr = p.substr(slash + 1);
  // A deeper path leaves a slash in attr and is refused here.
  return attr == "value" || attr == "direction";
}

class GpioModel : public sim::Model {
public:
  const char *name() const override { return "gpio"; }

  // Decided from the name alone, without looking at whether the line is exported.
  bool claims(const std::string &p) const override {
    long line;
    std::string attr;
    return p == std::string(kGpio) + "export" || p == std::string(kGpio) + "unexport" ||
           parseLinePath(p, line, attr);
  }

  // sysfs attributes: a page in size; export and unexport write-only.
  bool node(const std::string &p, sim::Node &n) const override {
    long line;
    std::string attr;
    // A path that is not a line attribute is taken for export or unexport, which relies on
    // claims() having accepted it.
    n.mode = S_IFREG | (parseLinePath(p, line, attr) ? 0644 : 0200);
    n.size = 4096;
    return true;
  }

  int open(const std::string &p, int, int, std::unique_ptr<sim::Handle> &h) override {
    long line;
    std::string attr;
    if (parseLinePath(p, line, attr)) h = std::make_unique<LineHandle>(line, attr == "value");
    else h = std::make_unique<ExportHandle>(p.find("unexport") != std::string::npos);
    return 0;
  }

  void init(const sim::Options &) override {
    std::string dir = sim::root() + kGpio;
    sim::makeDirs(dir);
    sim::writeFile(dir + "export", "");
    sim::writeFile(dir + "unexport", "");
  }

  // Prints exported lines as number=direction/level, for example " 5=out/1".
  void show(FILE *out) override {
    std::fprintf(out, "gpio:");
    bool any = false;
    for (long line = 0; line < kLines; ++line) {
      std::string d, v;
      // No readable direction file means the line is not exported.
      if (!sim::readFile(gpioDir(line) + "/direction", d)) continue;
      sim::readFile(gpioDir(line) + "/value", v);
      std::fprintf(out, " %ld=%s/%s", line, chomp(d.data(), d.size()).c_str(), chomp(v.data(), v.size()).c_str());
      any = true;
    }
    std::fprintf(out, any ? "\n" : " none exported\n");
  }
};

BOARDSIM_MODEL(GpioModel);

}  // namespace
