// spidev set-up requests and transfers shared by the SPI chip drivers.
#include "spidev.h"

#include <errno.h>
#include <linux/spi/spidev.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

namespace spidev {

namespace {

// Any non-negative ioctl result counts as success. The errno of a failure is not passed on, so
// callers can only report a general error.
bool request(int fd, unsigned long req, void *arg, const char *what) {
  if (::ioctl(fd, req, arg) >= 0) return true;
  printf("Error initializing SPI: %s in error\n", what);
  return false;
}

}  // namespace

bool configure(int fd, uint8_t &mode, uint8_t &bitsPerWord, uint32_t &speedHz) {
  bool ok = request(fd, SPI_IOC_WR_MODE, &mode, "Write mode");
  // The &= operator evaluates its right side even when ok is already false, which && would not, so
  // a later request still runs after a failed one.
  ok &= request(fd, SPI_IOC_RD_MODE, &mode, "Read mode");
  ok &= request(fd, SPI_IOC_WR_BITS_PER_WORD, &bitsPerWord, "Write <Bits per word>");
  ok &= request(fd, SPI_IOC_RD_BITS_PER_WORD, &bitsPerWord, "Read <Bits per word>");
  ok &= request(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speedHz, "Write <SPI_IOC_WR_MAX_SPEED_HZ>");
  ok &= request(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speedHz, "Read <SPI_IOC_WR_MAX_SPEED_HZ>");
  return ok;
}

bool configure(int fd, uint32_t &mode, uint8_t &bitsPerWord, uint32_t &speedHz) {
  uint8_t low = static_cast<uint8_t>(mode);
  bool ok = configure(fd, low, bitsPerWord, speedHz);
  // Puts the read-back byte in place and keeps the upper 24 bits of the caller's mode.
  mode = (mode & ~0xFFu) | low;
  return ok;
}

int transfer(int fd, const uint8_t *tx, uint8_t *rx, uint32_t len, uint32_t speedHz, uint8_t bitsPerWord) {
  struct spi_ioc_transfer xfer;
  memset(&xfer, 0, sizeof xfer);
  xfer.tx_buf = reinterpret_cast<uintptr_t>(tx);
  xfer.rx_buf = reinterpret_cast<uintptr_t>(rx);
  xfer.len = len;
  xfer.speed_hz = speedHz;
  xfer.bits_per_word = bitsPerWord;
  xfer.delay_usecs = 1;
  xfer.cs_change = 0;
  // ioctl leaves errno alone when it succeeds, so without this a result of 0 could return a stale
  // code from some earlier call.
  errno = 0;
  if (::ioctl(fd, SPI_IOC_MESSAGE(1), &xfer) > 0) return 0;
  // A transfer of no bytes without an errno is still a failure.
  return errno ? errno : EIO;
}

}  // namespace spidev
