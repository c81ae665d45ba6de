// The current-input ADC: its driver and get420Input on a simulated ADC124S021.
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

const char kNode[] = "/dev/spidev0.1";

std::vector<std::string> codes(int ch0, int ch1, int ch2) {
  return {"--set", "adc124s021.ch0=" + std::to_string(ch0), "--set", "adc124s021.ch1=" + std::to_string(ch1),
          "--set", "adc124s021.ch2=" + std::to_string(ch2), "--set", "adc124s021.ch3=4000"};
}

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
  EXPECT_EQ(adc.open(kNode), ENOENT);
  EXPECT_EQ(adc.fd, -1);
}

TEST_F(CurrentInputs, EachFrameReturnsTheChannelTheFrameBeforeChose) {
  Board b(codes(1000, 2000, 4095));
  ASSERT_EQ(input420.open(kNode), 0);
  float in0 = 0, in1 = 0, in2 = 0;
  EXPECT_EQ(get420Input(&in0, &in1, &in2), 0);
  // After power-on the first frame returns channel 0.
  EXPECT_THAT(frames(b, kNode), ElementsAre("out 00 00 in 03 e8", "out 08 00 in 03 e8", "out 10 00 in 07 d0",
                                            "out 00 00 in 0f ff"));
  EXPECT_FLOAT_EQ(in0, 8.38232f);
  EXPECT_FLOAT_EQ(in1, static_cast<float>(3.19666 + 2000 * 0.00518566));
  EXPECT_NEAR(in2, 24.43, 0.01);
}

TEST_F(CurrentInputs, InputZeroOfRevisionAHasItsOwnScale) {
  Board b(codes(1000, 1000, 0));
  ASSERT_EQ(input420.open(kNode), 0);
  brd_rev = 'A';
  float in0 = 0, in1 = 0, in2 = 0;
  EXPECT_EQ(get420Input(&in0, &in1, &in2), 0);
  EXPECT_FLOAT_EQ(in0, 7.54708f);
  EXPECT_FLOAT_EQ(in1, 8.38232f);
  EXPECT_FLOAT_EQ(in2, 3.19666f);
}

TEST_F(CurrentInputs, ChannelChoiceSurvivesIntoTheNextProcess) {
  Board b(codes(1, 2, 3));
  ADC124S021 adc;
  ASSERT_EQ(adc.open(kNode), 0);
  uint16_t v = 0;
  ASSERT_EQ(adc.readChannel(v, 3), 0);
  adc.close();
  ASSERT_EQ(adc.open(kNode), 0);
  ASSERT_EQ(adc.readChannel(v, 0), 0);
  EXPECT_EQ(v, 4000);
}

TEST_F(CurrentInputs, FailedFrameRepeatsThePreviousCodeAndStops) {
  Board b(codes(1000, 2000, 3000));
  ASSERT_EQ(input420.open(kNode), 0);
  b.fault(std::string(kNode) + " message EIO 2");
  float in0 = 0, in1 = 0, in2 = -1;
  EXPECT_EQ(get420Input(&in0, &in1, &in2), EIO);
  EXPECT_FLOAT_EQ(in0, 8.38232f);
  EXPECT_FLOAT_EQ(in1, 8.38232f);  // channel 0's code, input 1's formula
  EXPECT_EQ(in2, -1);
}

TEST_F(CurrentInputs, ClosedDeviceWritesNothing) {
  Board b;
  float in0 = -1, in1 = -1, in2 = -1;
  EXPECT_EQ(get420Input(&in0, &in1, &in2), EBADF);
  EXPECT_EQ(in0, -1);
  EXPECT_EQ(in1, -1);
  EXPECT_EQ(in2, -1);
}

}  // namespace
