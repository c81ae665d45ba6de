// The ADC124S021 driver on a simulated ADC124S021: set-up and channel frames.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Checks the ADC124S021 driver on a simulated board: the SPI settings open applies, its codes when
// a request or the node fails, and the channel choice that outlives a close.
const char kNode[] = "/dev/spidev0.1";

class CurrentInputs : public testing::Test {
protected:
  void TearDown() override {
    input420.close();
    brd_rev = '-';
  }
};

TEST_F(CurrentInputs, OpenConfiguresMode0At2MHz) {
  Board b;
  ADC124S021 adc;
  EXPECT_EQ(adc.open(kNode), 0);
  EXPECT_THAT(lines(b, kNode), ElementsAreArray(spitest::setup(0, 2000000)));
}

TEST_F(CurrentInputs, RefusedRequestGivesFiveAndKeepsTheDeviceOpen) {
  Board b;
  b.fault(std::string(kNode) + " wr-speed EINVAL");
  ADC124S021 adc;
  int r = 0;
  EXPECT_EQ(captured([&] { r = adc.open(kNode); }), "Error initializing SPI: Write <SPI_IOC_WR_MAX_SPEED_HZ> in error\n");
  EXPECT_EQ(r, EIO);
  EXPECT_GE(adc.fd, 0);
  b.remove(kNode);
  // Opening again while a descriptor is held does not keep the old one: with the node gone, fd
  // ends at -1.
  EXPECT_EQ(adc.open(kNode), ENOENT);
  EXPECT_EQ(adc.fd, -1);
}

TEST_F(CurrentInputs, ChannelChoiceSurvivesIntoTheNextProcess) {
  Board b(spitest::adcCodes(1, 2, 3));
  ADC124S021 adc;
  ASSERT_EQ(adc.open(kNode), 0);
  uint16_t v = 0;
  // This frame only chooses channel 3. Its code, 4000, arrives with the next frame, although that
  // one asks for channel 0, whose own code is 1.
  ASSERT_EQ(adc.readChannel(v, 3), 0);
  adc.close();
  ASSERT_EQ(adc.open(kNode), 0);
  ASSERT_EQ(adc.readChannel(v, 0), 0);
  EXPECT_EQ(v, 4000);
}

}  // namespace
