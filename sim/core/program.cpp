/*
 * Reads a program file's headers to tell whether a preload can enter it and for which machine it
 * is built, and finds programs by name along a search path. checkProgram opens the file and hands
 * it to elf(); when that finds no ELF header, interpreter() takes the path from the "#!" line and
 * the loop starts over with that file. Files are opened and read through real::, past the
 * simulator.
 */
#include "program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sim.h"

namespace sim {

namespace {

// Byte i of the value lands at bit 8 * i, taken from the far end when big-endian: 28 00
// little-endian and 00 28 big-endian both give 0x28, which is 40.
uint64_t field(const unsigned char *p, size_t n, bool bigEndian) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[bigEndian ? n - 1 - i : i]) << (8 * i);
  return v;
}

// An ELF file's machine, and whether it names a program interpreter (the
// dynamic loader that takes LD_PRELOAD).
bool elf(int fd, unsigned &machine, bool &dynamic) {
  unsigned char h[64];
  if (real::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || std::memcmp(h, "\177ELF", 4) != 0) return false;
  bool wide = h[4] == 2, big = h[5] == 2;
  machine = static_cast<unsigned>(field(h + 18, 2, big));
  uint64_t phoff = wide ? field(h + 32, 8, big) : field(h + 28, 4, big);
  size_t phentsize = static_cast<size_t>(wide ? field(h + 54, 2, big) : field(h + 42, 2, big));
  size_t phnum = static_cast<size_t>(wide ? field(h + 56, 2, big) : field(h + 44, 2, big));
  dynamic = false;
  // The bounds limit the scan of a damaged header and rule out entries too short to hold a type.
  for (size_t i = 0; i < phnum && phentsize >= 4 && i < 4096; ++i) {
    unsigned char type[4];
    if (real::pread(fd, type, sizeof type, static_cast<long long>(phoff + i * phentsize)) != 4) break;
    if (field(type, 4, big) == 3) {  // PT_INTERP
      dynamic = true;
      break;
    }
  }
  return true;
}

// The interpreter of a "#!" script, or empty.
std::string interpreter(int fd) {
  char line[256];
  ssize_t n = real::pread(fd, line, sizeof line - 1, 0);
  if (n < 3 || line[0] != '#' || line[1] != '!') return {};
  line[n] = '\0';
  char *p = line + 2;
  while (*p == ' ' || *p == '\t') ++p;
  char *end = p;
  while (*end && *end != ' ' && *end != '\t' && *end != '\n') ++end;
  // "#! /bin/sh -e" gives "/bin/sh"; the argument is dropped.
  return std::string(p, end);
}

}  // namespace

ProgramCheck checkProgram(const std::string &path) {
  ProgramCheck c;
  int saved = errno;
  std::string file = path;
  // Five rounds are the file and four interpreters; scripts that name each other in a circle end
  // here with machine still 0.
  for (int depth = 0; depth < 5 && !file.empty(); ++depth) {
    int fd = real::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    struct stat st;
    bool known = real::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    unsigned machine = 0;
    bool dynamic = false;
    std::string next;
    if (known && elf(fd, machine, dynamic)) {
      c.machine = machine;
      // The first reason that applies is kept. The set-group-ID bit counts only together with
      // group execute, and the attribute query of size 0 copies nothing but fails when the
      // attribute is absent.
      if (!dynamic) c.refusal = "is statically linked";
      else if (st.st_mode & S_ISUID) c.refusal = "is set-user-ID";
      else if ((st.st_mode & S_ISGID) && (st.st_mode & S_IXGRP)) c.refusal = "is set-group-ID";
      else if (fgetxattr(fd, "security.capability", nullptr, 0) >= 0) c.refusal = "has file capabilities";
    } else if (known) {
      next = interpreter(fd);
    }
    real::close(fd);
    if (!c.refusal.empty() || next.empty()) break;
    file = next;
  }
  errno = saved;
  return c;
}

std::vector<std::string> searchPath(const std::string &name, const char *path) {
  if (name.find('/') != std::string::npos) return {name};
  std::string dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> places;
  size_t pos = 0;
  // The <= lets a trailing colon yield one more, empty entry: "/bin:" with "ls" gives "/bin/ls"
  // and "./ls".
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(pos, colon - pos);
    places.push_back((dir.empty() ? "." : dir) + "/" + name);
    pos = colon + 1;
  }
  return places;
}

std::string findOnPath(const std::string &name, const char *path) {
  int saved = errno;
  std::string found;
  for (const std::string &p : searchPath(name, path))
    if (access(p.c_str(), X_OK) == 0) {
      found = p;
      break;
    }
  // Failed probes change errno, so the caller's value is put back.
  errno = saved;
  return found;
}

}  // namespace sim
