// The analog API: getOilTemperature on a simulated AD7788 and get420Input
// on a simulated ADC124S021.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"
#include "norvane.h"
#include "spitest.h"

using spitest::frames;
using spitest::lines;
using testing::ElementsAre;
using testing_board::Board;

namespace {

const char kThermocouple[] = "/dev/spidev0.2";
const char kInputs[] = "/dev/spidev0.1";

// The board's thermocouple ADC, closed again after every test.
class OilTemperature : public testing::Test {
protected:
  void TearDown() override { thermocoupleADC.close(); }
};

TEST_F(OilTemperature, TemperatureScaleMapsTheCodeRange) {
  const struct {
    const char *code;
    float celsius;
    const char *readyPoll, *dataFrame;
  } cases[] = {
      {"21845", 0.0f, "out 08 00 in ff 08", "out 38 00 00 in 00 55 55"},
      // A result clamped to all zeros or all ones sets ERR.
      {"0", -200.0f, "out 08 00 in ff 48", "out 38 00 00 in 00 00 00"},
      {"65535", 400.0f, "out 08 00 in ff 48", "out 38 00 00 in 00 ff ff"},
      // Codes whose bytes swapped read differently, coded unipolar.
      {"0x1234", -157.33577f, "out 08 00 in ff 08", "out 38 00 00 in 00 12 34"},
      {"0xABCD", 202.66422f, "out 08 00 in ff 08", "out 38 00 00 in 00 ab cd"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    Board b({"--vtime", "--set", std::string("ad7788.code=") + c.code});
    ASSERT_EQ(thermocoupleADC.open(kThermocouple), 0);
    b.clearLog();
    float t = 1000.0f;
    EXPECT_EQ(getOilTemperature(&t), 0);
    EXPECT_FLOAT_EQ(t, c.celsius);
    // Mode write, two busy polls and the ready one, then the data read.
    EXPECT_THAT(frames(b, kThermocouple), ElementsAre("out 10 86 in ff ff", "out 08 00 in ff 88", "out 08 00 in ff 88",
                                              c.readyPoll, c.dataFrame));
    thermocoupleADC.close();
  }
}

TEST_F(OilTemperature, ConversionThatNeverFinishesTimesOutAfterTenThousandPolls) {
  Board b({"--vtime", "--set", "ad7788.code=21845"});
  b.fault(std::string(kThermocouple) + " never-ready");
  ASSERT_EQ(thermocoupleADC.open(kThermocouple), 0);
  b.clearLog();
  float t = 123.0f;
  EXPECT_EQ(getOilTemperature(&t), ETIMEDOUT);
  EXPECT_EQ(t, 123.0f);
  auto f = frames(b, kThermocouple);
  ASSERT_EQ(f.size(), 10001u);  // the mode write and the polls; no data read
  EXPECT_EQ(f.back(), "out 08 00 in ff 88");
}

TEST_F(OilTemperature, FailingPollGivesMinus201AndItsCode) {
  Board b({"--vtime"});
  ASSERT_EQ(thermocoupleADC.open(kThermocouple), 0);
  // The open's status read and the mode write go through, the first poll fails.
  b.fault(std::string(kThermocouple) + " message EIO 2");
  float t = 0.0f;
  EXPECT_EQ(getOilTemperature(&t), EIO);
  EXPECT_EQ(t, -201.0f);
}

TEST_F(OilTemperature, FailingDataReadGivesMinus200AndItsCode) {
  Board b({"--vtime", "--set", "ad7788.code=21845"});
  ASSERT_EQ(thermocoupleADC.open(kThermocouple), 0);
  b.fault(std::string(kThermocouple) + " message EIO 5");
  float t = 0.0f;
  EXPECT_EQ(getOilTemperature(&t), EIO);
  EXPECT_EQ(t, -200.0f);
}

TEST_F(OilTemperature, ClosedDeviceGivesTheTransferErrnoAndLeavesTheOutput) {
  Board b;
  float t = 55.0f;
  EXPECT_EQ(getOilTemperature(&t), EBADF);
  EXPECT_EQ(t, 55.0f);
}

class InputCurrents : public testing::Test {
protected:
  void TearDown() override {
    input420.close();
    brd_rev = '-';
  }
};

TEST_F(InputCurrents, EachFrameReturnsTheChannelTheFrameBeforeChose) {
  Board b(spitest::adcCodes(1000, 2000, 4095));
  ASSERT_EQ(input420.open(kInputs), 0);
  float in0 = 0, in1 = 0, in2 = 0;
  EXPECT_EQ(get420Input(&in0, &in1, &in2), 0);
  // After power-on the first frame returns channel 0.
  EXPECT_THAT(frames(b, kInputs), ElementsAre("out 00 00 in 03 e8", "out 08 00 in 03 e8", "out 10 00 in 07 d0",
                                            "out 00 00 in 0f ff"));
  // One message, chip select dropping between its frames as between ioctls.
  std::vector<std::string> xfers;
  for (const std::string &l : lines(b, kInputs))
    if (l.compare(0, 5, "xfer ") == 0) xfers.push_back(l.substr(0, l.find(" out ")));
  const std::string between = "xfer mode=0 speed=2000000 bits=8 delay=1 cs_change=1";
  EXPECT_THAT(xfers, ElementsAre(between, between, between, "xfer mode=0 speed=2000000 bits=8 delay=1"));
  EXPECT_FLOAT_EQ(in0, 8.38232f);
  EXPECT_FLOAT_EQ(in1, static_cast<float>(3.19666 + 2000 * 0.00518566));
  EXPECT_NEAR(in2, 24.43, 0.01);
}

TEST_F(InputCurrents, InputZeroOfRevisionAHasItsOwnScale) {
  Board b(spitest::adcCodes(1000, 1000, 0));
  ASSERT_EQ(input420.open(kInputs), 0);
  brd_rev = 'A';
  float in0 = 0, in1 = 0, in2 = 0;
  EXPECT_EQ(get420Input(&in0, &in1, &in2), 0);
  EXPECT_FLOAT_EQ(in0, 7.54708f);
  EXPECT_FLOAT_EQ(in1, 8.38232f);
  EXPECT_FLOAT_EQ(in2, 3.19666f);
}

TEST_F(InputCurrents, FailedMessageLeavesEveryInputUntouched) {
  Board b(spitest::adcCodes(1000, 2000, 3000));
  ASSERT_EQ(input420.open(kInputs), 0);
  b.fault(std::string(kInputs) + " message EIO");
  float in0 = -1, in1 = -1, in2 = -1;
  EXPECT_EQ(get420Input(&in0, &in1, &in2), EIO);
  EXPECT_EQ(in0, -1);
  EXPECT_EQ(in1, -1);
  EXPECT_EQ(in2, -1);
}

TEST_F(InputCurrents, ClosedDeviceWritesNothing) {
  Board b;
  float in0 = -1, in1 = -1, in2 = -1;
  EXPECT_EQ(get420Input(&in0, &in1, &in2), EBADF);
  EXPECT_EQ(in0, -1);
  EXPECT_EQ(in1, -1);
  EXPECT_EQ(in2, -1);
}

}  // namespace
