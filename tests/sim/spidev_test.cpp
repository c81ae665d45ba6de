// The simulated spidev driver itself: what it accepts, refuses and logs.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "board.h"
#include "spitest.h"

using spitest::lines;
using testing::ElementsAre;
using testing_board::Board;

namespace {

// Drives the simulated SPI device node through the plain open, ioctl and close calls a program
// would make, and checks return values, errno, the bytes received and the device's log. Each test
// builds a Board before it opens the node, and some give it ADC codes or an injected fault first.
// The fixture holds the one descriptor the tests share, while a helper sends a single transfer for
// the tests that look at the converter's answers. Mode, word size and speed live in the simulated
// device, not in the descriptor, so several tests close and reopen the node to see what stays.
const char kNode[] = "/dev/spidev0.1";

class Spidev : public testing::Test {
protected:
  void TearDown() override {
    // Runs after the test body, so a test that closes the node and does not reopen it must set fd
    // back to -1. Otherwise the same number would be closed twice.
    if (fd >= 0) ::close(fd);
  }
  // Overwrites fd without closing it, so the caller closes an earlier descriptor first. It returns
  // void because ASSERT_GE can only be used in a void function.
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
  // The limit holds for the sum of a message's transfers: 2048 + 2049 = 4097 is refused although
  // each part alone would fit.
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
  // Without a send buffer the log shows "out -", and the transfer still clocks in two bytes. The
  // fields cleared next vanish from the log line, whereas speed, bits and delay are printed even
  // when 0.
  x.tx_buf = 0;
  x.cs_change = x.word_delay_usecs = x.pad = 0;
  x.delay_usecs = 7;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &x), 2);
  // (0.5 MHz is below the ADC's clock: the log says so once.)
  EXPECT_THAT(lines(b, kNode),
              ElementsAre(testing::StartsWith("ADC124S021 clocked at 500000 Hz"),
                          "xfer mode=0 speed=500000 bits=0 delay=0 cs_change=1 word_delay=3 pad=1 out 08 00 in 00 00",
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
  // Both variables are cleared so that the values checked below must come from the driver. They
  // also show that the refused 33 bits and LSB-first mode left the earlier settings alone.
  mode = 0;
  bits = 0;
  EXPECT_EQ(ioctl(fd, SPI_IOC_RD_MODE, &mode), 0);
  EXPECT_EQ(ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
  EXPECT_EQ(mode, SPI_MODE_3);
  EXPECT_EQ(bits, 8);
}

TEST_F(Spidev, InjectedFaultsFailTheirRequestOnly) {
  Board b;
  // The fault names one kind of request, so setting the word size succeeds and only reading it
  // back fails, with the error's name added to its log line.
  b.fault(std::string(kNode) + " rd-bits ETIMEDOUT");
  openNode();
  uint8_t bits = 8;
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
  EXPECT_EQ(ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_THAT(lines(b, kNode), ElementsAre("wr-bits 8", "rd-bits 8 ETIMEDOUT"));
}

TEST_F(Spidev, SpeedReturnsToTheMaximumWhenTheLastFileCloses) {
  Board b;
  openNode();
  uint32_t speed = 2000000;
  uint8_t mode = SPI_MODE_3;
  ASSERT_EQ(ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);
  ASSERT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);
  int second = ::open(kNode, O_RDWR);
  ASSERT_GE(second, 0);
  ::close(fd);
  fd = -1;
  speed = 0;
  EXPECT_EQ(ioctl(second, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
  EXPECT_EQ(speed, 2000000u);  // still one open
  ::close(second);
  // Both descriptors are closed by now, so this open finds the speed back at 20 MHz instead of the
  // 2 MHz set earlier.
  openNode();
  EXPECT_EQ(ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
  EXPECT_EQ(speed, 20000000u);
  mode = 0;
  EXPECT_EQ(ioctl(fd, SPI_IOC_RD_MODE, &mode), 0);
  EXPECT_EQ(mode, SPI_MODE_3);  // the mode stays
}

// One ADC124S021 frame as the program lays it out: bytes, or 16-bit words.
std::vector<uint8_t> frame(int fd, std::vector<uint8_t> tx, uint8_t bits, uint32_t speed, uint8_t mode) {
  // The mode is written for each frame, which is why a "wr-mode" line precedes each transfer in
  // the log.
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);
  std::vector<uint8_t> rx(tx.size(), 0);
  struct spi_ioc_transfer x = {};
  x.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
  x.rx_buf = reinterpret_cast<uintptr_t>(rx.data());
  x.len = static_cast<uint32_t>(tx.size());
  x.speed_hz = speed;
  x.bits_per_word = bits;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &x), static_cast<int>(tx.size()));
  return rx;
}

TEST_F(Spidev, WiderWordsAreNativeInTheBufferAndMostSignificantBitFirstOnTheWire) {
  Board b(spitest::adcCodes(0x3E8, 0x7D0, 0, 0));
  openNode();
  // The word 0x0800 (channel 1 next) lies in memory as 00 08 and goes out as 08 00.
  uint16_t tx = 0x0800, rx = 0;
  std::vector<uint8_t> in = frame(fd, {static_cast<uint8_t>(tx), static_cast<uint8_t>(tx >> 8)}, 16, 2000000, SPI_MODE_0);
  // The received bytes e8 03 give 0x03E8 only on a little-endian host, as does the byte order
  // built for tx above.
  std::memcpy(&rx, in.data(), 2);
  EXPECT_EQ(rx, 0x3E8);  // channel 0 after power-on
  in = frame(fd, {0, 0}, 16, 2000000, SPI_MODE_0);
  std::memcpy(&rx, in.data(), 2);
  // A frame carries the conversion of the channel chosen by the frame before it, so channel 1,
  // requested in the first word, arrives here.
  EXPECT_EQ(rx, 0x7D0);
  EXPECT_THAT(lines(b, kNode), ElementsAre("wr-mode 0", "xfer mode=0 speed=2000000 bits=16 delay=0 out 00 08 in e8 03",
                                           "wr-mode 0", "xfer mode=0 speed=2000000 bits=16 delay=0 out 00 00 in d0 07"));
}

TEST_F(Spidev, ChipClockedOutsideItsModesOrClockAnswersGarbage) {
  const struct {
    const char *what;
    uint32_t speed;
    uint8_t mode;
    bool good;
  } cases[] = {
      {"2 MHz, mode 0", 2000000, SPI_MODE_0, true},     {"2 MHz, mode 3", 2000000, SPI_MODE_3, true},
      {"0.8 MHz", 800000, SPI_MODE_0, true},            {"3.2 MHz", 3200000, SPI_MODE_0, true},
      {"2 MHz, mode 1", 2000000, SPI_MODE_1, false},    {"2 MHz, mode 2", 2000000, SPI_MODE_2, false},
      {"0.5 MHz", 500000, SPI_MODE_0, false},           {"4 MHz", 4000000, SPI_MODE_0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new Board for each case puts the converter back to its power-on channel, so the first
    // frame must answer with channel 0 again.
    Board b(spitest::adcCodes(0x3E8, 0x7D0, 0, 0));
    openNode();
    std::vector<uint8_t> first = frame(fd, {0x08, 0x00}, 8, c.speed, c.mode);
    std::vector<uint8_t> second = frame(fd, {0x00, 0x00}, 8, c.speed, c.mode);
    // With 8-bit words the buffer keeps wire order, so 0x3E8 reads as 03 E8. Both frames must
    // match to count as right; one wrong answer is enough for a case expected to fail.
    bool right = first == std::vector<uint8_t>{0x03, 0xE8} && second == std::vector<uint8_t>{0x07, 0xD0};
    EXPECT_EQ(right, c.good);
    ::close(fd);
    fd = -1;
  }
}

}  // namespace
