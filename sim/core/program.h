// What the simulator needs to know of a program file before it is started:
// whether the preload can enter it, and for which machine it is built.
#pragma once

#include <string>
#include <vector>

namespace sim {

// ELF machines of the simulator's libraries.
const unsigned kMachineArm = 40;
const unsigned kMachineX86_64 = 62;
const unsigned kMachineAarch64 = 183;
#if defined(__x86_64__)
const unsigned kOwnMachine = kMachineX86_64;
#elif defined(__aarch64__)
const unsigned kOwnMachine = kMachineAarch64;
#elif defined(__arm__)
const unsigned kOwnMachine = kMachineArm;
#else
#error "no ELF machine for this architecture"
#endif

struct ProgramCheck {
  // Why the loader would not take the simulator into the program, or empty:
  // "is statically linked", "is set-user-ID", "is set-group-ID", "has file
  // capabilities" (of the program or of its script's interpreter).
  std::string refusal;
  // ELF machine of what the kernel finally runs (a script's interpreter);
  // 0 when the file is no program (the kernel's exec fails as it will).
  unsigned machine = 0;
};

// The program at a host path as exec would start it (scripts followed to
// their interpreter, as the kernel does, four deep).
ProgramCheck checkProgram(const std::string &path);

// The places execvp tries for a program name, in order: each directory of
// the search path (empty: the current one) with the name; a name with a
// slash is its own only place.
std::vector<std::string> searchPath(const std::string &name, const char *path);
// The first of them that can be run, or empty.
std::string findOnPath(const std::string &name, const char *path);

}  // namespace sim
