// The processor's thermal zone: a plain file holding thousandths of a degree
// Celsius and a line feed, as the kernel shows it.
// `boardsim init --set thermal.temp=45123` sets the reading (default 42000).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "sim.h"

namespace {

const char kTemp[] = "/sys/class/thermal/thermal_zone0/temp";

class ThermalModel : public sim::Model {
public:
  const char *name() const override { return "thermal"; }
  bool claims(const std::string &p) const override { return p == kTemp; }
  // The attribute is read-only: sysfs refuses to open it for writing.
  int open(const std::string &, int flags, int, std::unique_ptr<sim::Handle> &) override {
    return (flags & O_ACCMODE) == O_RDONLY ? 0 : EACCES;
  }

  bool node(const std::string &, sim::Node &n) const override {
    n.mode = S_IFREG | 0444;
    n.size = 4096;
    return true;
  }

  void init(const sim::Options &opts) override {
    auto it = opts.find("thermal.temp");
    sim::makeDirs(sim::root() + "/sys/class/thermal/thermal_zone0");
    sim::writeFile(sim::root() + kTemp, (it == opts.end() ? std::string("42000") : it->second) + "\n");
  }

  void show(FILE *out) override {
    std::string t;
    if (sim::readFile(sim::root() + kTemp, t)) std::fprintf(out, "thermal: zone0 temp %s", t.c_str());
  }
};

BOARDSIM_MODEL(ThermalModel);

}  // namespace
