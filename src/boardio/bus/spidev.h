// spidev access shared by the SPI chip drivers (internal to the library).
#pragma once

#include <stdint.h>

namespace spidev {

// Writes mode, word size and speed, then reads each back into its variable,
// going on after a failed request and printing its message. True when every
// request succeeded.
bool configure(int fd, uint8_t &mode, uint8_t &bitsPerWord, uint32_t &speedHz);

// The same for a driver that keeps its mode in 32 bits: the requests carry
// the low byte.
bool configure(int fd, uint32_t &mode, uint8_t &bitsPerWord, uint32_t &speedHz);

// One full-duplex SPI_IOC_MESSAGE(1) transfer of len bytes, chip select
// released at its end. 0, or the errno of the failed ioctl.
int transfer(int fd, const uint8_t *tx, uint8_t *rx, uint32_t len, uint32_t speedHz, uint8_t bitsPerWord);

// One frame of a message: chip select active for len bytes.
struct Frame {
  const uint8_t *tx;
  uint8_t *rx;
  uint32_t len;
};

// Frames whose meaning depends on each other as one SPI_IOC_MESSAGE(count)
// (at most 4): no other spidev user's transfer runs between them. Chip
// select drops between the frames (cs_change on all but the last) and at
// the end, as with one ioctl per frame. 0, or the errno of the ioctl.
int transfer(int fd, const Frame *frames, unsigned count, uint32_t speedHz, uint8_t bitsPerWord);

}  // namespace spidev
