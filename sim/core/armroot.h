// Where user-mode QEMU finds an ARM program's loader and libraries.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace sim {

// The multiarch armhf libraries (libc6:armhf, libstdc++6:armhf) when both
// are installed: the PC's loader cache lists them, so a loader taken from
// anywhere else would load their libc and crash on a libc of another build.
// Otherwise the ARM C library of Debian's cross packages, when present.
inline std::vector<std::string> qemuArmLibraryArgs() {
  bool multiarch = access("/lib/ld-linux-armhf.so.3", R_OK) == 0 &&
                   access("/usr/lib/arm-linux-gnueabihf/libstdc++.so.6", R_OK) == 0;
  const char *cross = "/usr/arm-linux-gnueabihf";
  if (!multiarch && access((std::string(cross) + "/lib/ld-linux-armhf.so.3").c_str(), R_OK) == 0)
    return {"-L", cross};
  return {};
}

}  // namespace sim
