// Device nodes of the driver objects (internal to the library): the bus or
// spidev node, held in the object's descriptor member, -1 when closed.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace devnode {

// Opens the node read-write into fd: 0, or 2 whatever the system's reason
// (fd is then -1). A descriptor still held is closed first, so reopening
// never leaks it.
inline int open(int &fd, const char *path) {
  if (fd >= 0) ::close(fd);
  fd = ::open(path, O_RDWR);
  return fd < 0 ? ENOENT : 0;
}

// Closes fd if open and sets it to -1.
inline void close(int &fd) {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
}

}  // namespace devnode
