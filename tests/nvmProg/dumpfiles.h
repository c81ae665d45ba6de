// Files a dump may leave in a directory.
#pragma once

#include <dirent.h>

#include <string>

namespace dumpfiles {

// True when a file whose name begins with `prefix` (a dump's temporary
// file, "I210NIC.otp.") is left in `dir`.
inline bool temporaryLeft(const std::string &dir, const std::string &prefix) {
  DIR *d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (struct dirent *e = readdir(d)) found = found || std::string(e->d_name).rfind(prefix, 0) == 0;
  closedir(d);
  return found;
}

}  // namespace dumpfiles
