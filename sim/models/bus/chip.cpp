/*
 * Keeps the chip registry and applies init options, both numbers and board revision.
 */
#include "chip.h"

#include <unistd.h>

#include <cstdlib>

namespace sim {
namespace bus {

std::vector<Chip *> &chips() {
  // Created on first use, so static registrations work in any file order.
  static auto *list = new std::vector<Chip *>;
  return *list;
}

bool Chip::fitOn(const Options &opts, const char *revision) {
  auto rev = opts.find("rev");
  // A missing rev also counts as not fitted.
  if (rev == opts.end() || rev->second != revision) {
    ::unlink(simFile(std::string("state/") + name_).c_str());
    return false;
  }
  save();
  return true;
}

unsigned long option(const Options &opts, const std::string &key, unsigned long fallback) {
  auto it = opts.find(key);
  if (it == opts.end()) return fallback;
  char *end = nullptr;
  // Base 0 reads "010" as 8; "12x" gives the fallback.
  unsigned long v = std::strtoul(it->second.c_str(), &end, 0);
  return (end && *end == '\0' && !it->second.empty()) ? v : fallback;
}

}  // namespace bus
}  // namespace sim
