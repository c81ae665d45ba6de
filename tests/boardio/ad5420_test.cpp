// The daisy-chain driver of the current outputs on two simulated AD5420 in a chain.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"
#include "norvane.h"
#include "spitest.h"

using spitest::captured;
using spitest::frames;
using testing::ElementsAre;
using testing_board::Board;

namespace {

// Runs an AD5420DaisyChain on a simulated board and checks the bytes that reach the SPI node, then
// the printed messages and returned codes when transfers fail. A Board must exist before the chain
// opens its node.
const char kNode[] = "/dev/spidev1.0";
const std::string kZeros = "00 00 00 00 00 00";

std::string frame(const std::string &out, const std::string &in = kZeros) { return "out " + out + " in " + in; }

TEST(DaisyChain, WordsGoOutputTwoFirstAndControlAlwaysCarriesDaisyChainEnable) {
  Board b;
  AD5420DaisyChain chain;
  ASSERT_EQ(chain.open(kNode), 0);
  b.clearLog();
  EXPECT_EQ(chain.writeControl(true, 0x1005, false, 0), 0);
  EXPECT_EQ(chain.writeData(false, 0, true, 0xABCD), 0);
  EXPECT_EQ(chain.writeReset(false, false), 0);
  // Each frame is six bytes, output two's three first. Output one's 0x1005 leaves as 55 10 0d
  // because bit 3 is added (05 | 08 = 0d), and an output whose flag is false gets 00 00 00.
  EXPECT_THAT(frames(b, kNode), ElementsAre(frame("00 00 00 55 10 0d"), frame("01 ab cd 00 00 00"), frame(kZeros)));
}

TEST(DaisyChain, FailedWritesPrintTheirMessages) {
  Board b;
  AD5420DaisyChain chain;
  ASSERT_EQ(chain.open(kNode), 0);
  b.fault(std::string(kNode) + " message EIO");
  int r = 0;
  EXPECT_EQ(captured([&] { r = chain.writeData(true, 1, true, 1); }), "Error writing data to SPI: Input/output error (5)\n");
  EXPECT_EQ(r, EIO);
  EXPECT_EQ(captured([&] { r = chain.writeControl(true, 1, true, 1); }), "Error on writing control to SPI: 5");
  EXPECT_EQ(r, EIO);
  uint16_t c1 = 7, c2 = 7;
  EXPECT_EQ(captured([&] { r = chain.readData(c1, c2); }), "Error on sending data to SPI: 5");
  EXPECT_EQ(c1, 7);
  EXPECT_EQ(c2, 7);
}

}  // namespace
