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

// The silence of charTimesBetweenFrames characters of 11 bits at the line's
// speed, in microseconds (rounded up); 0 at a speed this layer does not know.
unsigned charTimesUs(const Lin232ConfigStruct &cfg, uint16_t charTimesBetweenFrames);

// fd moved to a number above standard input, output and error (close-on-exec),
// so that nothing written there can reach it; -1 (fd closed) when that fails.
int aboveStdio(int fd);

// Opens and sets up the port of cfg, non-blocking; the descriptor, or -1
// when the port cannot be opened or set up (then nothing stays open, and
// *failed says which step failed and *err why: ENOTTY for a file that is
// not a terminal).
int open(const Lin232ConfigStruct &cfg, uint16_t charTimesBetweenFrames, MBChnlPortStep *failed, int *err);

// One read of what is waiting, up to n bytes, without blocking; the count,
// 0 at the end of the line (it hung up), -1 on error (errno says why:
// EAGAIN when nothing is waiting).
ssize_t read(int fd, uint8_t *buf, size_t n);
// Drops what was received and not yet read.
void flushInput(int fd);
// Writes all n bytes; false when the line refused (errno says why).
bool write(int fd, const uint8_t *buf, size_t n);

}  // namespace mbserial
