// sysfs GPIO ("/sys/class/gpio") with the kernel's export semantics.
//
// The line directories are real directories in the board root, so a line's
// level and direction are plain files that keep their state between
// processes; this model enforces what the kernel enforces on writes.
// A line's value file holds what the kernel shows there, the logical value:
// the level on the pin is that value inverted when active_low is 1.
// Unexporting a line leaves the pin as it was driven (the GPIO controller
// keeps its direction and data registers): a relay stays energised, and an
// export again shows the line as an output at that level.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim.h"

namespace {

const char kGpio[] = "/sys/class/gpio/";
// The CPU module's controllers provide lines 0..223: seven banks of 32, at
// these register addresses (the platform devices' names are their labels).
const long kLines = 224, kBankLines = 32;
const char *const kBankLabels[] = {"209c000.gpio", "20a0000.gpio", "20a4000.gpio", "20a8000.gpio",
                                   "20ac000.gpio", "20b0000.gpio", "20b4000.gpio"};
// Lines not exported that still drive their pin: per line 0, or 1 + level.
const char kHeld[] = "gpio-held";

std::string gpioDir(long line) { return sim::root() + kGpio + "gpio" + std::to_string(line); }

// Takes the length because a write buffer has no terminator, and removes one newline at most.
std::string chomp(const void *buf, size_t n) {
  std::string s(static_cast<const char *>(buf), n);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A number as the kernel parses what is written to these files: base 0
// (0x44 works), one trailing newline allowed.
bool parseNumber(const std::string &text, long &value) {
  std::string t = chomp(text.data(), text.size());
  if (t.empty()) return false;
  char *end = nullptr;
  errno = 0;
  value = std::strtol(t.c_str(), &end, 0);
  return *end == '\0' && errno == 0;
}

// Returns true just as the successful paths do; the failure itself is carried by result and errno.
bool fail(ssize_t &result, int err) {
  errno = err;
  result = -1;
  return true;
}

std::string attrFile(long line, const char *attr) {
  std::string v;
  sim::readFile(gpioDir(line) + "/" + attr, v);
  return chomp(v.data(), v.size());
}

// The level on the pin of an exported line.
int pinLevel(long line) {
  return (attrFile(line, "value") == "1") != (attrFile(line, "active_low") == "1") ? 1 : 0;
}

struct Held {
  unsigned char lines[kLines];
};

Held loadHeld() {
  Held h;
  if (!sim::loadState(kHeld, &h, sizeof h)) std::memset(&h, 0, sizeof h);
  return h;
}

class ExportHandle : public sim::Handle {
public:
  explicit ExportHandle(bool unexport) : unexport_(unexport) {}
  bool write(int, const void *buf, size_t n, ssize_t &result) override {
    long line = 0;
    const char *op = unexport_ ? "unexport" : "export";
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
    Held held = loadHeld();
    if (unexport_) {
      held.lines[line] = attrFile(line, "direction") == "out" ? static_cast<unsigned char>(1 + pinLevel(line)) : 0;
      for (const char *attr : {"direction", "value", "active_low", "edge"}) ::unlink((dir + "/" + attr).c_str());
      ::rmdir(dir.c_str());
    } else {
      // A line still driven shows as the output it is; active_low starts at 0.
      unsigned char was = held.lines[line];
      held.lines[line] = 0;
      sim::makeDirs(dir);
      sim::writeFile(dir + "/direction", was ? "out\n" : "in\n");
      sim::writeFile(dir + "/value", was == 2 ? "1\n" : "0\n");
      sim::writeFile(dir + "/active_low", "0\n");
      sim::writeFile(dir + "/edge", "none\n");
    }
    sim::saveState(kHeld, &held, sizeof held);
    sim::log("gpio %s %ld", op, line);
    result = static_cast<ssize_t>(n);
    return true;
  }

private:
  bool unexport_;
};

enum Attr { VALUE, DIRECTION, ACTIVE_LOW, EDGE };
const char *const kAttrNames[] = {"value", "direction", "active_low", "edge"};

class LineHandle : public sim::Handle {
public:
  LineHandle(long line, Attr attr) : line_(line), attr_(attr) {}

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
    bool out = attrFile(line_, "direction") == "out";
    bool activeLow = attrFile(line_, "active_low") == "1";
    long number = 0;
    switch (attr_) {
      case VALUE:
        if (!out) return refuse(v, EPERM, result);
        if (!parseNumber(v, number)) return refuse(v, EINVAL, result);
        sim::writeFile(dir + "/value", number ? "1\n" : "0\n");
        break;
      case DIRECTION:
        // "out" drives the logical 0; "high" and "low" are levels on the pin.
        if (v == "out") sim::writeFile(dir + "/value", "0\n");
        else if (v == "high") sim::writeFile(dir + "/value", activeLow ? "0\n" : "1\n");
        else if (v == "low") sim::writeFile(dir + "/value", activeLow ? "1\n" : "0\n");
        else if (v != "in") return refuse(v, EINVAL, result);
        sim::writeFile(dir + "/direction", v == "in" ? "in\n" : "out\n");
        break;
      case ACTIVE_LOW:
        if (!parseNumber(v, number)) return refuse(v, EINVAL, result);
        // The pin keeps its level; what value shows turns over.
        if ((number != 0) != activeLow)
          sim::writeFile(dir + "/value", attrFile(line_, "value") == "1" ? "0\n" : "1\n");
        sim::writeFile(dir + "/active_low", number ? "1\n" : "0\n");
        break;
      case EDGE:
        if (v != "none" && v != "rising" && v != "falling" && v != "both") return refuse(v, EINVAL, result);
        // An output cannot be an interrupt source.
        if (out && v != "none") return refuse(v, EIO, result);
        sim::writeFile(dir + "/edge", v + "\n");
        break;
    }
    sim::log("gpio %ld %s %s", line_, kAttrNames[attr_], v.c_str());
    result = static_cast<ssize_t>(n);
    return true;
  }

private:
  bool refuse(const std::string &v, int err, ssize_t &result) const {
    sim::log("gpio %ld %s %s %s", line_, kAttrNames[attr_], v.c_str(), sim::errnoName(err));
    return fail(result, err);
  }
  void logRead(const void *buf, ssize_t got) const {
    if (got > 0)
      sim::log("gpio %ld read-%s %s", line_, kAttrNames[attr_], chomp(buf, static_cast<size_t>(got)).c_str());
  }
  long line_;
  Attr attr_;
};

// Line number and attribute of "/sys/class/gpio/gpioN/<attr>".
bool parseLinePath(const std::string &p, long &line, Attr &attr) {
  std::string prefix = std::string(kGpio) + "gpio";
  if (p.compare(0, prefix.size(), prefix) != 0) return false;
  size_t slash = p.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  std::string digits = p.substr(prefix.size(), slash - prefix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  line = std::atol(digits.c_str());
  std::string name = p.substr(slash + 1);
  for (int a = VALUE; a <= EDGE; ++a)
    if (name == kAttrNames[a]) {
      attr = static_cast<Attr>(a);
      return true;
    }
  return false;
}

// "/sys/class/gpio/gpiochipN/{base,ngpio,label}" of a bank.
bool isChipAttribute(const std::string &p) {
  std::string prefix = std::string(kGpio) + "gpiochip";
  if (p.compare(0, prefix.size(), prefix) != 0) return false;
  size_t slash = p.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  std::string base = p.substr(prefix.size(), slash - prefix.size()), name = p.substr(slash + 1);
  if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos) return false;
  long b = std::atol(base.c_str());
  return b % kBankLines == 0 && b < kLines && std::to_string(b) == base &&
         (name == "base" || name == "ngpio" || name == "label");
}

bool isExportFile(const std::string &p) {
  return p == std::string(kGpio) + "export" || p == std::string(kGpio) + "unexport";
}

class GpioModel : public sim::Model {
public:
  const char *name() const override { return "gpio"; }

  bool claims(const std::string &p) const override {
    long line;
    Attr attr;
    return isExportFile(p) || parseLinePath(p, line, attr) || isChipAttribute(p);
  }

  // sysfs attributes: a page in size; export and unexport write-only, the
  // banks' attributes read-only.
  bool node(const std::string &p, sim::Node &n) const override {
    n.mode = S_IFREG | (isExportFile(p) ? 0200 : isChipAttribute(p) ? 0444 : 0644);
    n.size = 4096;
    return true;
  }

  int open(const std::string &p, int flags, int, std::unique_ptr<sim::Handle> &h) override {
    long line;
    Attr attr;
    int mode = flags & O_ACCMODE;
    // sysfs refuses to open an attribute for what it has no method for:
    // export has no read (cat export fails), a bank's attributes no write.
    if (isExportFile(p) && mode != O_WRONLY) return EACCES;
    if (isChipAttribute(p)) return mode == O_RDONLY ? 0 : EACCES;
    if (parseLinePath(p, line, attr)) h = std::make_unique<LineHandle>(line, attr);
    else h = std::make_unique<ExportHandle>(p.find("unexport") != std::string::npos);
    return 0;
  }

  void init(const sim::Options &) override {
    std::string dir = sim::root() + kGpio;
    sim::makeDirs(dir);
    sim::writeFile(dir + "export", "");
    sim::writeFile(dir + "unexport", "");
    for (long bank = 0; bank < kLines / kBankLines; ++bank) {
      std::string chip = dir + "gpiochip" + std::to_string(bank * kBankLines);
      sim::makeDirs(chip);
      sim::writeFile(chip + "/base", std::to_string(bank * kBankLines) + "\n");
      sim::writeFile(chip + "/ngpio", std::to_string(kBankLines) + "\n");
      sim::writeFile(chip + "/label", std::string(kBankLabels[bank]) + "\n");
    }
  }

  // Lines as their pins are: exported ones with direction and level, then
  // those unexported that still drive theirs.
  void show(FILE *out) override {
    std::fprintf(out, "gpio:");
    bool any = false;
    for (long line = 0; line < kLines; ++line) {
      std::string d = attrFile(line, "direction");
      if (d.empty()) continue;
      std::fprintf(out, " %ld=%s/%d%s", line, d.c_str(), pinLevel(line),
                   attrFile(line, "active_low") == "1" ? "/active_low" : "");
      any = true;
    }
    std::fprintf(out, any ? "\n" : " none exported\n");
    Held held = loadHeld();
    std::string list;
    for (long line = 0; line < kLines; ++line)
      if (held.lines[line]) list += " " + std::to_string(line) + "=" + std::to_string(held.lines[line] - 1);
    if (!list.empty()) std::fprintf(out, "gpio not exported, still driven:%s\n", list.c_str());
  }
};

BOARDSIM_MODEL(GpioModel);

}  // namespace
