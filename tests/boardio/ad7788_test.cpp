// The AD7788 driver on a simulated AD7788: set-up, identity check, conversions.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "board.h"
#include "norvane.h"
#include "spitest.h"

using spitest::captured;
using spitest::frames;
using spitest::lines;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing_board::Board;

namespace {

const char kNode[] = "/dev/spidev0.2";
const char kNoStatus[] = "Error initializing SPI: Can't read status from ADC\n";

std::vector<std::string> withStatusRead(std::vector<std::string> l, const std::string &frame) {
  l.push_back("xfer mode=3 speed=4000000 bits=8 delay=1 " + frame);
  return l;
}

// The board's ADC, closed again after every test.
class Thermocouple : public testing::Test {
protected:
  void TearDown() override { thermocoupleADC.close(); }
};

TEST_F(Thermocouple, OpenConfiguresMode3At4MHzAndChecksTheStatusIdentity) {
  Board b;
  AD7788 adc;
  EXPECT_EQ(adc.open(kNode), 0);
  EXPECT_GE(adc.fd, 0);
  EXPECT_THAT(lines(b, kNode), ElementsAreArray(withStatusRead(spitest::setup(3, 4000000), "out 08 00 in ff 88")));
  adc.close();
  EXPECT_EQ(adc.fd, -1);
}

TEST_F(Thermocouple, MissingOrRefusedNodeGivesTwoWithoutMessage) {
  for (const char *fault : {"", "/dev/spidev0.2 open EACCES"}) {
    Board b;
    if (*fault) b.fault(fault);
    else b.remove(kNode);
    AD7788 adc;
    int r = 0;
    EXPECT_EQ(captured([&] { r = adc.open(kNode); }), "");
    EXPECT_EQ(r, ENOENT);
    EXPECT_EQ(adc.fd, -1);
  }
}

TEST_F(Thermocouple, EachRefusedSetUpRequestPrintsItsLineAndGivesFiveButStaysOpen) {
  const struct {
    const char *kind, *message;
  } cases[] = {
      {"wr-mode", "Error initializing SPI: Write mode in error\n"},
      {"rd-mode", "Error initializing SPI: Read mode in error\n"},
      {"wr-bits", "Error initializing SPI: Write <Bits per word> in error\n"},
      {"rd-bits", "Error initializing SPI: Read <Bits per word> in error\n"},
      {"wr-speed", "Error initializing SPI: Write <SPI_IOC_WR_MAX_SPEED_HZ> in error\n"},
      {"rd-speed", "Error initializing SPI: Read <SPI_IOC_WR_MAX_SPEED_HZ> in error\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    Board b;
    AD7788 adc;
    // A refused request leaves the device as it was: set up once first,
    // and held open meanwhile (the last close gives the speed back).
    ASSERT_EQ(adc.open(kNode), 0);
    int holder = ::open(kNode, O_RDWR);
    ASSERT_GE(holder, 0);
    b.clearLog();
    b.fault(std::string(kNode) + " " + c.kind + " EIO");
    int r = 0;
    EXPECT_EQ(captured([&] { r = adc.open(kNode); }), c.message);
    EXPECT_EQ(r, EIO);
    EXPECT_GE(adc.fd, 0);
    // Every request is still tried, and the chip is still checked.
    EXPECT_EQ(lines(b, kNode).size(), 7u);
    ::close(holder);
  }
}

TEST_F(Thermocouple, NoChipFailsTheIdentityCheckAfterTheRepeatedRead) {
  Board b;
  b.fault(std::string(kNode) + " no-chip");
  AD7788 adc;
  int r = 0;
  EXPECT_EQ(captured([&] { r = adc.open(kNode); }), kNoStatus);
  EXPECT_EQ(r, EIO);
  EXPECT_THAT(frames(b, kNode), ElementsAre("out 08 00 in 00 00", "out 0b 00 in 00 00", "out 08 00 in 00 00"));
}

TEST_F(Thermocouple, FailedStatusReadFailsTheCheckAtOnce) {
  Board b;
  b.fault(std::string(kNode) + " message EIO");
  AD7788 adc;
  int r = 0;
  EXPECT_EQ(captured([&] { r = adc.open(kNode); }), kNoStatus);
  EXPECT_EQ(r, EIO);
  EXPECT_EQ(lines(b, kNode).back(), "xfer EIO");
}

// Leaves the chip in the middle of a data-register read, as a program that
// stopped half-way would.
void startDataReadAndStop() {
  int fd = ::open(kNode, O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t mode = SPI_MODE_3;
  ASSERT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);
  uint8_t tx = 0x38, rx = 0;
  struct spi_ioc_transfer x = {};
  x.tx_buf = reinterpret_cast<uintptr_t>(&tx);
  x.rx_buf = reinterpret_cast<uintptr_t>(&rx);
  x.len = 1;
  x.speed_hz = 4000000;
  ASSERT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &x), 1);
  ::close(fd);
}

TEST_F(Thermocouple, ChipOutOfStepPassesWhenTheRepeatedStatusReadShowsBitThree) {
  Board b;
  startDataReadAndStop();
  b.clearLog();
  AD7788 adc;
  EXPECT_EQ(adc.open(kNode), 0);
  // The first read clocks out the rest of the data word (bits 5-3 are 000).
  EXPECT_THAT(frames(b, kNode), ElementsAre("out 08 00 in 00 00", "out 0b 00 in ff 8b", "out 08 00 in ff 88"));
}

TEST_F(Thermocouple, SingleConversionIsReadyAfterTheBusyReadsThenThePartPowersDown) {
  Board b({"--set", "ad7788.busy_reads=1", "--set", "ad7788.code=0x1234"});
  AD7788 adc;
  ASSERT_EQ(adc.open(kNode), 0);
  uint8_t mode = 0;
  ASSERT_EQ(adc.setSingleConversionMode(0), 0);
  ASSERT_EQ(adc.readMode(0, mode), 0);
  EXPECT_EQ(mode, 0x86);
  bool done = true;
  EXPECT_EQ(adc.checkEndOfConv(0, done), 0);
  EXPECT_FALSE(done);
  EXPECT_EQ(adc.checkEndOfConv(0, done), 0);
  EXPECT_TRUE(done);
  uint16_t code = 0;
  EXPECT_EQ(adc.readData(0, code), 0);
  EXPECT_EQ(code, 0x1234);
  ASSERT_EQ(adc.readMode(0, mode), 0);
  EXPECT_EQ(mode, 0xC6);
  uint8_t status = 0;
  EXPECT_EQ(adc.readStatus(0, status), 0);
  EXPECT_EQ(status, 0x88);  // result taken: not ready again
}

// One transfer on the driver's open node, with its settings.
int rawTransfer(const AD7788 &adc, const uint8_t *tx, uint8_t *rx, uint32_t len) {
  struct spi_ioc_transfer x = {};
  x.tx_buf = reinterpret_cast<uintptr_t>(tx);
  x.rx_buf = reinterpret_cast<uintptr_t>(rx);
  x.len = len;
  x.speed_hz = adc.speedHz;
  x.bits_per_word = adc.bitsPerWord;
  return ioctl(adc.fd, SPI_IOC_MESSAGE(1), &x) == static_cast<int>(len) ? 0 : errno;
}

// One single conversion through the SPI node directly: the mode byte and
// the channel bits of its communications byte as given; the data read on
// the same channel.
uint16_t convert(uint8_t comms, uint8_t mode) {
  AD7788 adc;
  EXPECT_EQ(adc.open(kNode), 0);
  uint8_t tx[2] = {comms, mode}, rx[2];
  EXPECT_EQ(rawTransfer(adc, tx, rx, 2), 0);
  bool done = false;
  for (int i = 0; i < 10 && !done; ++i) EXPECT_EQ(adc.checkEndOfConv(comms & 3, done), 0);
  EXPECT_TRUE(done);
  uint16_t code = 0;
  EXPECT_EQ(adc.readData(comms & 3, code), 0);
  return code;
}

TEST(Ad7788Chip, ConvertsOnlyTheSelectedChannelInTheChosenCoding) {
  const struct {
    const char *what;
    uint8_t comms, mode;
    uint16_t code;
  } cases[] = {
      {"input, unipolar", 0x10, 0x86, 0x1234},
      {"input, bipolar", 0x10, 0x82, 0x8000 + 0x1234 / 2},
      {"inputs shorted, unipolar", 0x12, 0x86, 0x0000},
      {"inputs shorted, bipolar", 0x12, 0x82, 0x8000},
      {"supply monitor", 0x13, 0x86, 0x4000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Board b({"--set", "ad7788.code=0x1234", "--set", "ad7788.supply=0x4000"});
    EXPECT_EQ(convert(c.comms, c.mode), c.code);
  }
}

TEST(Ad7788Chip, MustBeBitsBrokenGiveGarbage) {
  const struct {
    const char *what;
    uint8_t comms, mode;
  } cases[] = {
      {"mode bit 1 clear", 0x10, 0x84},
      {"comms bit 6 set", 0x50, 0x86},
      {"reserved channel", 0x11, 0x86},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Board b({"--set", "ad7788.code=0x1234"});
    EXPECT_NE(convert(c.comms, c.mode), 0x1234);
  }
}

}  // namespace
