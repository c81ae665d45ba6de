// The simulated spidev driver itself: what it accepts, refuses and logs.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "board.h"
#include "spitest.h"

using spitest::lines;
using testing::ElementsAre;
using testing_board::Board;

namespace {

const char kNode[] = "/dev/spidev0.1";

class Spidev : public testing::Test {
protected:
  void TearDown() override {
    if (fd >= 0) ::close(fd);
  }
  void openNode() {
    fd = ::open(kNode, O_RDWR);
    ASSERT_GE(fd, 0);
  }
  int fd = -1;
};

TEST_F(Spidev, TransfersUpToTheBufferSizeAndRefusesLargerWithEmsgsize) {
  Board b;
  openNode();
  std::vector<uint8_t> tx(4097, 0), rx(4097, 0);
  struct spi_ioc_transfer x[2] = {};
  x[0].tx_buf = reinterpret_cast<uintptr_t>(tx.data());
  x[0].rx_buf = reinterpret_cast<uintptr_t>(rx.data());
  x[0].len = 4096;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), x), 4096);
  x[0].len = 4097;
  errno = 0;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), x), -1);
  EXPECT_EQ(errno, EMSGSIZE);
  x[0].len = 2048;
  x[1] = x[0];
  x[1].len = 2049;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(2), x), -1);
  EXPECT_EQ(errno, EMSGSIZE);
}

TEST_F(Spidev, LogsEveryFieldThatIsNotZero) {
  Board b;
  openNode();
  uint8_t tx[2] = {0x08, 0x00}, rx[2];
  struct spi_ioc_transfer x = {};
  x.tx_buf = reinterpret_cast<uintptr_t>(tx);
  x.rx_buf = reinterpret_cast<uintptr_t>(rx);
  x.len = 2;
  x.speed_hz = 500000;
  x.cs_change = 1;
  x.word_delay_usecs = 3;
  x.pad = 1;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &x), 2);
  x.tx_buf = 0;
  x.cs_change = x.word_delay_usecs = x.pad = 0;
  x.delay_usecs = 7;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &x), 2);
  EXPECT_THAT(lines(b, kNode),
              ElementsAre("xfer mode=0 speed=500000 bits=0 delay=0 cs_change=1 word_delay=3 pad=1 out 08 00 in 00 00",
                          "xfer mode=0 speed=500000 bits=0 delay=7 out - in 00 00"));
}

TEST_F(Spidev, SetUpReportsWhatTheControllerAcceptedAndKeepsItAcrossOpens) {
  Board b;
  openNode();
  uint8_t mode = SPI_MODE_3, bits = 0;
  uint32_t speed = 0;
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);  // 0 stands for 8
  errno = 0;
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed), -1);
  EXPECT_EQ(errno, EINVAL);
  bits = 33;
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits), -1);
  EXPECT_EQ(errno, EINVAL);
  mode = SPI_LSB_FIRST;
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &mode), -1);
  EXPECT_EQ(errno, EINVAL);
  ::close(fd);
  openNode();
  mode = 0;
  bits = 0;
  EXPECT_EQ(ioctl(fd, SPI_IOC_RD_MODE, &mode), 0);
  EXPECT_EQ(ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
  EXPECT_EQ(mode, SPI_MODE_3);
  EXPECT_EQ(bits, 8);
}

TEST_F(Spidev, InjectedFaultsFailTheirRequestOnly) {
  Board b;
  b.fault(std::string(kNode) + " rd-bits ETIMEDOUT");
  openNode();
  uint8_t bits = 8;
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
  EXPECT_EQ(ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_THAT(lines(b, kNode), ElementsAre("wr-bits 8", "rd-bits 8 ETIMEDOUT"));
}

}  // namespace
