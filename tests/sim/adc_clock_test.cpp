// An ADC clocked outside its datasheet's modes or clock samples each bit a
// clock late, so its codes read halved: the log says why, once until the
// clocking changes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "board.h"
#include "spitest.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;

namespace {

// One two-byte frame at this clock and mode; the 16 bits received.
unsigned frame(int fd, uint8_t first, uint32_t hz, uint8_t mode) {
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);
  uint8_t tx[2] = {first, 0}, rx[2] = {0, 0};
  struct spi_ioc_transfer x = {};
  x.tx_buf = reinterpret_cast<uintptr_t>(tx);
  x.rx_buf = reinterpret_cast<uintptr_t>(rx);
  x.len = 2;
  x.speed_hz = hz;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &x), 2);
  return static_cast<unsigned>(rx[0] << 8 | rx[1]);
}

std::vector<std::string> hints(const Board &b) {
  std::vector<std::string> found;
  for (const std::string &l : b.log())
    if (l.find("codes read halved") != std::string::npos) found.push_back(l);
  return found;
}

TEST(AdcClocking, Adc124s021OutOfItsClockOrModeHalvesItsCodesAndSaysWhy) {
  Board b(spitest::adcCodes(2000, 2000, 2000, 2000));
  int fd = ::open("/dev/spidev0.1", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(frame(fd, 0, 2000000, SPI_MODE_0), 2000u);
  EXPECT_EQ(frame(fd, 0, 5000000, SPI_MODE_0), 1000u);
  EXPECT_EQ(frame(fd, 0, 5000000, SPI_MODE_0), 1000u);
  EXPECT_EQ(frame(fd, 0, 2000000, SPI_MODE_1), 1000u);
  EXPECT_EQ(frame(fd, 0, 2000000, SPI_MODE_3), 2000u);
  ::close(fd);
  EXPECT_THAT(hints(b), ElementsAre("/dev/spidev0.1 ADC124S021 clocked at 5000000 Hz, outside its 800000 to 3200000 "
                                    "Hz: it samples a clock late, its codes read halved",
                                    "/dev/spidev0.1 ADC124S021 in SPI mode 1, not its mode 0 or 3: it samples a clock "
                                    "late, its codes read halved"));
}

TEST(AdcClocking, Ad7788AboveItsClockSaysWhy) {
  Board b;
  int fd = ::open("/dev/spidev0.2", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(frame(fd, 0x08, 4000000, SPI_MODE_3) & 0xFF, 0x88u);  // the status register
  frame(fd, 0x08, 8000000, SPI_MODE_3);
  ::close(fd);
  EXPECT_THAT(hints(b), ElementsAre(HasSubstr("AD7788 clocked at 8000000 Hz, above its 5000000 Hz")));
}

}  // namespace
