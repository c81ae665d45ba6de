// Serial lines of the layer: opening and setting up a port, reading without
// blocking.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "mbmaster.h"

namespace mbserial {

// Silence that ends a frame on an RTU line, in tenths of a second (0.1 s, or
// the gap between frames if longer at slow speeds); 0 for other lines.
unsigned frameGapTenths(const Lin232ConfigStruct &cfg, uint16_t charTimesBetweenFrames);

// Opens and sets up the port of cfg, non-blocking; the descriptor, or -1
// when the port cannot be opened or set up (then nothing stays open, and
// *failed says which step failed and *err why: ENOTTY for a file that is
// not a terminal).
int open(const Lin232ConfigStruct &cfg, uint16_t charTimesBetweenFrames, MBChnlPortStep *failed, int *err);

// One read of what is waiting, up to n bytes, without blocking; the count,
// 0 when nothing is waiting, -1 on error (errno says why).
ssize_t read(int fd, uint8_t *buf, size_t n);
// Drops what was received and not yet read.
void flushInput(int fd);
// Writes all n bytes; false when the line refused (errno says why).
bool write(int fd, const uint8_t *buf, size_t n);

}  // namespace mbserial
