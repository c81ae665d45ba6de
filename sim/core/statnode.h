// Puts a board node's type, device number and size into what a stat call
// returned, for each layout of the two targets.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "sim.h"

namespace sim {

template <typename St>
void applyNode(St *st, const Node &n) {
  st->st_mode = n.mode;
  st->st_rdev = makedev(n.major, n.minor);
  if (n.size >= 0) st->st_size = n.size;
}

// The 64-bit time layout of the 32-bit target (statnode64.cpp).
void applyNodeTime64(void *st, const Node &n);

}  // namespace sim
