// spidev set-up requests and transfers shared by the SPI chip drivers.
#include "spidev.h"

#include <errno.h>
#include <linux/spi/spidev.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

namespace spidev {

namespace {

bool request(int fd, unsigned long req, void *arg, const char *what) {
  if (::ioctl(fd, req, arg) >= 0) return true;
  printf("Error initializing SPI: %s in error\n", what);
  return false;
}

}  // namespace

bool configure(int fd, uint8_t &mode, uint8_t &bitsPerWord, uint32_t &speedHz) {
  // The &= does not short-circuit, so later requests still run after one fails. Each write comes
  // before its read, so the variables end up holding what the driver reports, and later transfers
  // use those values.
  bool ok = request(fd, SPI_IOC_WR_MODE, &mode, "Write mode");
  ok &= request(fd, SPI_IOC_RD_MODE, &mode, "Read mode");
  ok &= request(fd, SPI_IOC_WR_BITS_PER_WORD, &bitsPerWord, "Write <Bits per word>");
  ok &= request(fd, SPI_IOC_RD_BITS_PER_WORD, &bitsPerWord, "Read <Bits per word>");
  ok &= request(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speedHz, "Write <SPI_IOC_WR_MAX_SPEED_HZ>");
  ok &= request(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speedHz, "Read <SPI_IOC_WR_MAX_SPEED_HZ>");
  return ok;
}

bool configure(int fd, uint32_t &mode, uint8_t &bitsPerWord, uint32_t &speedHz) {
  // These requests move a single byte through the pointer, so a separate byte keeps the result
  // independent of how the 32-bit mode lies in memory.
  uint8_t low = static_cast<uint8_t>(mode);
  bool ok = configure(fd, low, bitsPerWord, speedHz);
  // Bits above the low byte survive: 0x0103 with 0x01 read back becomes 0x0101.
  mode = (mode & ~0xFFu) | low;
  return ok;
}

int transfer(int fd, const uint8_t *tx, uint8_t *rx, uint32_t len, uint32_t speedHz, uint8_t bitsPerWord) {
  const Frame frame = {tx, rx, len};
  return transfer(fd, &frame, 1, speedHz, bitsPerWord);
}

int transfer(int fd, const Frame *frames, unsigned count, uint32_t speedHz, uint8_t bitsPerWord) {
  const unsigned kMax = 4;
  // Checked before the array is filled, since a fifth frame would write past its end.
  if (count == 0 || count > kMax) return EINVAL;
  struct spi_ioc_transfer xfers[kMax];
  memset(xfers, 0, sizeof xfers);
  for (unsigned i = 0; i < count; ++i) {
    spi_ioc_transfer &x = xfers[i];
    x.tx_buf = reinterpret_cast<uintptr_t>(frames[i].tx);
    x.rx_buf = reinterpret_cast<uintptr_t>(frames[i].rx);
    x.len = frames[i].len;
    x.speed_hz = speedHz;
    x.bits_per_word = bitsPerWord;
    x.delay_usecs = 1;
    // On the last transfer cs_change would keep the chip selected.
    x.cs_change = i + 1 < count ? 1 : 0;
  }
  // SPI_IOC_MESSAGE(count) for a count known only here.
  const unsigned long request = _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, count * sizeof(spi_ioc_transfer));
  // An ioctl that returns 0 leaves errno alone, so an old value would be reported as this
  // transfer's error.
  errno = 0;
  // Success is the byte count over all frames, such as 12 for two frames of six bytes.
  if (::ioctl(fd, request, xfers) > 0) return 0;
  // A transfer of no bytes without an errno is still a failure.
  return errno ? errno : EIO;
}

}  // namespace spidev
