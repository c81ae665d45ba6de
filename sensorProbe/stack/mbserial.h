// Serial lines of the layer: opening and setting up a port, one frame per read.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "mbmaster.h"

namespace mbserial {

// Opens and sets up the port of cfg; the descriptor, or -1 when the port
// cannot be opened or set up (then nothing stays open).
int open(const Lin232ConfigStruct &cfg, uint16_t charTimesBetweenFrames);

// Bytes waiting, without blocking: a read then returns one frame.
bool readable(int fd);
// One read of up to n bytes; the count, 0 when nothing came, -1 on error.
ssize_t read(int fd, uint8_t *buf, size_t n);
// Drops what was received and not yet read.
void flushInput(int fd);
// Writes all n bytes; false when the line refused.
bool write(int fd, const uint8_t *buf, size_t n);

}  // namespace mbserial
