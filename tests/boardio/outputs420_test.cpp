// The current-output API (output420_*) on two simulated AD5420 in a chain.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>

#include "board.h"
#include "norvane.h"
#include "spitest.h"

using spitest::captured;
using spitest::frames;
using spitest::lines;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing_board::Board;

namespace {

const char kNode[] = "/dev/spidev1.0";
// Reply of two converters with nothing to report: three bytes for each, six in a frame.
const std::string kZeros = "00 00 00 00 00 00";

// Builds the text that frames() gives for one exchange. Each side holds two three-byte words,
// converter 2's first and converter 1's last, because the first word sent is pushed on through
// converter 1. A word is a register address and 16 data bits.
std::string frame(const std::string &out, const std::string &in = kZeros) { return "out " + out + " in " + in; }

// SPI messages (ioctls) sent so far: a message's last transfer has no cs_change.
size_t messages(const Board &b) {
  size_t n = 0;
  for (const auto &l : lines(b, kNode))
    if (l.compare(0, 5, "xfer ") == 0 && l.find(" cs_change=1 ") == std::string::npos) ++n;
  return n;
}

// The API on the board's chain, which every test closes again.
class CurrentOutputs : public testing::Test {
protected:
  // Some tests close the chain themselves, so this also runs on a chain that is already closed.
  void TearDown() override { output420_close(); }

  // Opens the chain and sets both ranges; the log starts empty afterwards.
  void openWithModes(const Board &b, int mode1, int mode2) {
    // GPIO comes first because output420_open drives the clear line. An ASSERT that fails in here
    // ends only this helper, not the test that called it.
    ASSERT_EQ(GPIOKontron::init(), 0);
    ASSERT_EQ(output420_open(), 0);
    ASSERT_EQ(output420_setMode(1, mode1), 0);
    ASSERT_EQ(output420_setMode(2, mode2), 0);
    b.clearLog();
  }
};

TEST_F(CurrentOutputs, OpenEnablesTheDaisyChainOnceAndDrivesClearLow) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  ASSERT_EQ(GPIOKontron::setDirection(GPIO_OUT420_CLEAR, GPIO_DIR_OUT), 0);
  // Starts the line high, so that the 0 read further down can only come from output420_open.
  b.write("/sys/class/gpio/gpio74/value", "1\n");
  b.clearLog();
  EXPECT_EQ(output420_open(), 0);
  // The open reads both control words, sets bit 3 in converter 1 (55 00 08) and reads again to
  // confirm it. The reply to a read-back command arrives one frame later, so each read takes a
  // second frame of zeros to clock it out.
  std::vector<std::string> expected = spitest::setup(0, 1000000);
  // Each read-back is one message of two frames, chip select dropping
  // between them.
  for (const char *f : {"xfer mode=0 speed=1000000 bits=8 delay=1 cs_change=1 out 02 00 02 02 00 02 in 00 00 00 00 00 00",
                        "xfer mode=0 speed=1000000 bits=8 delay=1 out 00 00 00 00 00 00 in 00 00 00 00 00 00",
                        "xfer mode=0 speed=1000000 bits=8 delay=1 out 55 00 00 55 00 08 in 00 00 00 00 00 00",
                        // and the bit is seen coming back through converter 2
                        "xfer mode=0 speed=1000000 bits=8 delay=1 cs_change=1 out 02 00 02 02 00 02 in 00 00 00 00 00 00",
                        "xfer mode=0 speed=1000000 bits=8 delay=1 out 00 00 00 00 00 00 in 00 00 00 00 00 08"})
    expected.push_back(f);
  EXPECT_THAT(lines(b, kNode), ElementsAreArray(expected));
  EXPECT_EQ(b.read("/sys/class/gpio/gpio74/value"), "0\n");
  output420_close();
  // The converters keep their settings: the next process reads bit 3 set.
  b.clearLog();
  EXPECT_EQ(output420_open(), 0);
  // Two frames are one read-back. Bit 3 is found set, so neither the write nor the confirming read
  // follows.
  EXPECT_EQ(frames(b, kNode).size(), 2u);
}

TEST_F(CurrentOutputs, MissingNodeGivesTwoAndLeavesTheClearLine) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  ASSERT_EQ(GPIOKontron::setDirection(GPIO_OUT420_CLEAR, GPIO_DIR_OUT), 0);
  // Set high beforehand: if the open touched the line in spite of the missing node, the value
  // would change to 0.
  b.write("/sys/class/gpio/gpio74/value", "1\n");
  b.remove(kNode);
  EXPECT_EQ(output420_open(), ENOENT);
  EXPECT_EQ(b.read("/sys/class/gpio/gpio74/value"), "1\n");
}

TEST_F(CurrentOutputs, FailedControlReadBackOfOpenGivesFive) {
  Board b;
  b.fault(std::string(kNode) + " message EIO");
  int r = 0;
  EXPECT_EQ(captured([&] { r = output420_open(); }), "Error on sending data to SPI: 5");
  EXPECT_EQ(r, EIO);
  // The descriptor stays open after result 5, so the caller still has to call output420_close.
  EXPECT_GE(Output420Driver.fd, 0);
}

TEST_F(CurrentOutputs, TwelveMilliampsOnOutputOneRoundTripsThroughTheChain) {
  Board b;
  openWithModes(b, 1, 2);
  // The range is read from the converter before each conversion. The reply holds 0x0006 for output
  // 2 (mode 2) and 0x000d for output 1, which is bit 3 plus range 5 (mode 1). In 4 to 20 mA, 12 mA
  // is (12 - 4) / 16 * 65536 = 0x8000. The zero word sent first leaves converter 2 as it was.
  EXPECT_EQ(output420_set(1, 12.0f), 0);
  EXPECT_THAT(frames(b, kNode), ElementsAre(frame("02 00 02 02 00 02"), frame(kZeros, "00 00 06 00 00 0d"),
                                            frame("00 00 00 01 80 00")));
  float c1 = 0, c2 = -1;
  EXPECT_EQ(output420_getAll(&c1, &c2), 0);
  EXPECT_FLOAT_EQ(c1, 12.0f);
  EXPECT_FLOAT_EQ(c2, 0.0f);
  // Control 0x100d below is the enable bit 0x1000, the daisy-chain bit 0x0008 and range 5. The
  // simulator's own view confirms the current independently of the library's conversion.
  ASSERT_EQ(output420_setOuputEnable(1, 1), 0);
  EXPECT_THAT(b.boardsim({"show", b.root()}).out, HasSubstr("output 1: control=0x100d data=0x8000 status=0x00 current=12.000 mA"));
}

// Modes 1, 2 and 3 span 4 to 20, 0 to 20 and 0 to 24 mA, so 12, 10 and 12 mA all give 0x8000. Full
// scale works out at 65536, one more than 16 bits hold, and is limited to 0xffff. Currents outside
// the range, infinities included, end at the nearer limit instead of being refused.
TEST_F(CurrentOutputs, SetWritesTheCodeOfTheOutputsRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    int output, mode;
    float mA;
    const char *dataFrame;
  } cases[] = {
      {1, 1, 12.0f, "00 00 00 01 80 00"}, {2, 2, 10.0f, "01 80 00 00 00 00"},
      {2, 3, 25.0f, "01 ff ff 00 00 00"}, {1, 1, 3.9f, "00 00 00 01 00 00"},
      {1, 1, 20.0f, "00 00 00 01 ff ff"}, {2, 3, 12.0f, "01 80 00 00 00 00"},
      {1, 1, 1e30f, "00 00 00 01 ff ff"}, {1, 1, -1e30f, "00 00 00 01 00 00"},
      {2, 2, inf, "01 ff ff 00 00 00"},   {2, 2, -inf, "01 00 00 00 00 00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.output << " " << c.mode << " " << c.mA);
    Board b;
    openWithModes(b, c.mode, c.mode);
    EXPECT_EQ(output420_set(c.output, c.mA), 0);
    // The frames before the last are the range read-back; only the last carries data.
    EXPECT_EQ(frames(b, kNode).back(), frame(c.dataFrame));
    output420_close();
  }
}

// The refusal is EBADF although the device is open. output420_setAll looks at output 1 first:
// modes 4 and 1 stop it after one read-back (2 frames), while modes 1 and 0 let output 1 pass and
// fail on the second (4 frames).
TEST_F(CurrentOutputs, OutputWithoutAValidRangeTakesNoCurrent) {
  // Range 000 (a fresh board, or mode 4): code 0 would be no current at all.
  const struct {
    int mode1, mode2;
    std::function<int()> call;
    size_t frames;  // the control read-backs made before the refusal
  } cases[] = {
      {0, 1, [] { return output420_set(1, 12.0f); }, 2},
      {1, 4, [] { return output420_set(2, 12.0f); }, 2},
      {4, 1, [] { return output420_setAll(12.0f, 12.0f); }, 2},
      {1, 0, [] { return output420_setAll(12.0f, 12.0f); }, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode1 << " " << c.mode2 << " " << c.frames);
    Board b;
    // Setting mode 0 or 4 succeeds; it is a later request for a current that is refused.
    openWithModes(b, c.mode1, c.mode2);
    EXPECT_EQ(c.call(), EBADF);
    auto sent = frames(b, kNode);
    EXPECT_EQ(sent.size(), c.frames);
    for (size_t i = 0; i < sent.size(); i += 2)  // read-back select, then the frame clocking it out
      EXPECT_EQ(sent[i], frame("02 00 02 02 00 02"));
    output420_close();
  }
}

TEST_F(CurrentOutputs, FailedConversionReadBackFailsGetAllAndWritesNothing) {
  Board b;
  // Opened by hand because openWithModes clears the log, and messages() must count every message
  // since the board started: the number in the fault counts from there.
  ASSERT_EQ(GPIOKontron::init(), 0);
  ASSERT_EQ(output420_open(), 0);
  ASSERT_EQ(output420_setMode(1, 1), 0);
  ASSERT_EQ(output420_setMode(2, 1), 0);
  // The data read-back goes through; the control read-back of the first
  // conversion fails.
  b.fault(std::string(kNode) + " message EIO " + std::to_string(messages(b) + 1));
  // Distinct values that a conversion of the untouched data registers would not give, so a partial
  // result would be noticed.
  float c1 = 55.0f, c2 = 66.0f;
  int r = 0;
  EXPECT_EQ(captured([&] { r = output420_getAll(&c1, &c2); }), "Error on sending data to SPI: 5");
  EXPECT_EQ(r, EIO);
  EXPECT_EQ(c1, 55.0f);
  EXPECT_EQ(c2, 66.0f);
}

TEST_F(CurrentOutputs, SetAllChangesBothOutputsInOneFrame) {
  Board b;
  openWithModes(b, 1, 2);
  EXPECT_EQ(output420_setAll(12.0f, 10.0f), 0);
  // Two range read-backs of two frames each, then a single data frame, so both outputs change
  // together.
  EXPECT_EQ(frames(b, kNode).size(), 5u);
  EXPECT_EQ(frames(b, kNode).back(), frame("01 80 00 01 80 00"));
  float c1 = 0, c2 = 0;
  EXPECT_EQ(output420_getAll(&c1, &c2), 0);
  EXPECT_FLOAT_EQ(c1, 12.0f);
  EXPECT_FLOAT_EQ(c2, 10.0f);
}

// Two currents of two different codes: each lands on its own output.
TEST_F(CurrentOutputs, SetAllPutsEachCurrentOnItsOwnOutput) {
  Board b;
  openWithModes(b, 1, 1);
  // In 4 to 20 mA, 8 mA is a quarter of the span (0x4000) and 16 mA three quarters (0xc000). Equal
  // codes, as in the test above, could not reveal swapped outputs.
  EXPECT_EQ(output420_setAll(8.0f, 16.0f), 0);
  EXPECT_EQ(frames(b, kNode).back(), frame("01 c0 00 01 40 00"));  // output 2's word first
  float c1 = 0, c2 = 0;
  EXPECT_EQ(output420_getAll(&c1, &c2), 0);
  EXPECT_FLOAT_EQ(c1, 8.0f);
  EXPECT_FLOAT_EQ(c2, 16.0f);
}

TEST_F(CurrentOutputs, NotANumberOrBadOutputIsRefusedBeforeAnyExchange) {
  Board b;
  openWithModes(b, 1, 1);
  // NaN compares false with any limit, so clamping cannot catch it and it needs a check of its
  // own.
  const float nan = std::nanf("");
  EXPECT_EQ(output420_set(1, nan), EBADF);
  EXPECT_EQ(output420_set(3, 10.0f), EBADF);
  EXPECT_EQ(output420_setAll(nan, 4.0f), EBADF);
  EXPECT_EQ(output420_setAll(4.0f, nan), EBADF);
  EXPECT_TRUE(frames(b, kNode).empty());
  // The converters mark a bad output number with 0xFFFE and -1001; a failed read-back gives 0xFFFF
  // and -1000 instead.
  EXPECT_EQ(convert_Iout2Adc(0, 4.0f), 0xFFFE);
  EXPECT_EQ(convert_Adc2Iout(3, 0), -1001.0f);
  EXPECT_TRUE(frames(b, kNode).empty());
}

TEST_F(CurrentOutputs, FailedReadBackDrivesNothing) {
  Board b;
  openWithModes(b, 1, 1);
  // Without a count the fault hits each message until clearFaults, so all four calls below meet
  // it.
  b.fault(std::string(kNode) + " message EIO");
  int r = 0;
  EXPECT_EQ(captured([&] { r = output420_set(1, 12.0f); }), "Error on sending data to SPI: 5");
  EXPECT_EQ(r, EIO);
  EXPECT_EQ(captured([&] { r = output420_setAll(12.0f, 12.0f); }), "Error on sending data to SPI: 5");
  EXPECT_EQ(r, EIO);
  EXPECT_EQ(captured([&] { EXPECT_EQ(convert_Iout2Adc(1, 4.0f), 0xFFFF); }), "Error on sending data to SPI: 5");
  EXPECT_EQ(captured([&] { EXPECT_EQ(convert_Adc2Iout(1, 0), -1000.0f); }), "Error on sending data to SPI: 5");
  b.clearFaults();
  float c1 = -1, c2 = -1;
  // Reads the converters after the failures: neither set call reached a data register.
  ASSERT_EQ(output420_getAll(&c1, &c2), 0);
  EXPECT_EQ(c1, 4.0f);  // still code 0
}

// Modes 1, 2 and 3 are stored as range bits 5, 6 and 7, and mode 4 as 0. A control word is
// rewritten for both converters at once, so the other output's word must be repeated from the
// read-back.
TEST_F(CurrentOutputs, ModesReadBackAndSettingOneKeepsTheOther) {
  Board b;
  openWithModes(b, 3, 2);
  unsigned char m1 = 0, m2 = 0;
  EXPECT_EQ(output420_getMode(&m1, &m2), 0);
  EXPECT_EQ(m1, 3);
  EXPECT_EQ(m2, 2);
  b.clearLog();
  // An output number of 3 is no error here, unlike in output420_set and output420_setOuputEnable.
  EXPECT_EQ(output420_setMode(3, 1), 0);  // rewrites both unchanged
  EXPECT_EQ(frames(b, kNode).back(), frame("55 00 06 55 00 0f"));
  EXPECT_EQ(output420_setMode(1, 4), 0);
  EXPECT_EQ(frames(b, kNode).back(), frame("55 00 06 55 00 08"));
  EXPECT_EQ(output420_getMode(&m1, &m2), 0);
  // Mode 4 reads back as 0, since both stand for range 000; the daisy-chain bit 0x08 is left out
  // of the mode.
  EXPECT_EQ(m1, 0);
  EXPECT_EQ(m2, 2);
  float c1 = -1, c2 = -1;
  EXPECT_EQ(output420_getAll(&c1, &c2), 0);
  // Reading a current without a valid range gives 0 mA and succeeds, whereas setting one is
  // refused.
  EXPECT_EQ(c1, 0.0f);
}

TEST_F(CurrentOutputs, OutputEnableIsBitTwelveOfEachControlWord) {
  Board b({"--set", "ad5420.load2=open"});
  openWithModes(b, 1, 1);
  EXPECT_EQ(output420_setOuputEnable(2, 1), 0);
  // Output 2 gets 0x1005, the enable bit 0x1000 plus range 5; output 1 keeps 0x000d.
  EXPECT_EQ(frames(b, kNode).back(), frame("55 10 05 55 00 0d"));
  unsigned char e1 = 9, e2 = 9;
  EXPECT_EQ(output420_getOuputEnable(&e1, &e2), 0);
  EXPECT_EQ(e1, 0);
  EXPECT_EQ(e2, 1);
  // Output 2 has no loop: the enabled output reports its current fault.
  unsigned char s1 = 9, s2 = 9;
  b.clearLog();
  EXPECT_EQ(output420_getStatus(&s1, &s2), 0);
  // Read-back address 00 selects the status register, where 02 selects the control register.
  EXPECT_EQ(frames(b, kNode)[0], frame("02 00 00 02 00 00"));
  EXPECT_EQ(s1, 0);
  EXPECT_EQ(s2, 4);
  b.clearLog();
  // The output number is checked only after the control words were read, so a refused call still
  // costs two frames but writes nothing.
  EXPECT_EQ(output420_setOuputEnable(3, 1), EBADF);
  EXPECT_EQ(frames(b, kNode).size(), 2u);  // the read-back only
  EXPECT_EQ(output420_setOuputEnable(2, 0), 0);
  EXPECT_EQ(output420_getOuputEnable(&e1, &e2), 0);
  EXPECT_EQ(e2, 0);
}

TEST_F(CurrentOutputs, ResetClearsBothConvertersInOneFrameAndKeepsTheChain) {
  Board b;
  openWithModes(b, 1, 2);
  // Both resets must share one frame: once converter 1 loses its daisy-chain bit, converter 2 is
  // cut off until the bit is set again.
  EXPECT_EQ(output420_reset(), 0);
  unsigned char m1 = 9, m2 = 9;
  EXPECT_EQ(output420_getMode(&m1, &m2), 0);
  EXPECT_EQ(m1, 0);
  EXPECT_EQ(m2, 0);
  // The reset clears converter 1's daisy-chain enable as well; output 2
  // must still be reachable afterwards.
  EXPECT_EQ(output420_setMode(2, 3), 0);
  EXPECT_EQ(output420_getMode(&m1, &m2), 0);
  EXPECT_EQ(m1, 0);
  EXPECT_EQ(m2, 3);
  auto sent = frames(b, kNode);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], frame("56 00 01 56 00 01"));
  // The restoring write addresses converter 1 alone; the word ahead of it is zeros and does
  // nothing.
  EXPECT_EQ(sent[1], frame("00 00 00 55 00 08"));
}

// Asks the simulator for its state directly, so the check needs no SPI exchange and does not
// depend on the code under test.
std::string shown(const Board &b) { return b.boardsim({"show", b.root()}).out; }

TEST_F(CurrentOutputs, ClearLineHighHoldsBothOutputsAtTheBottomOfTheirRange) {
  Board b;
  // A clear line left high by an earlier run: open drives it low.
  ASSERT_EQ(GPIOKontron::init(), 0);
  ASSERT_EQ(GPIOKontron::setDirection(GPIO_OUT420_CLEAR, GPIO_DIR_OUT), 0);
  ASSERT_EQ(GPIOKontron::setValue(GPIO_OUT420_CLEAR, GPIO_HIGH), 0);
  openWithModes(b, 1, 3);
  ASSERT_EQ(output420_setOuputEnable(1, 1), 0);
  ASSERT_EQ(output420_setOuputEnable(2, 1), 0);
  ASSERT_EQ(output420_setAll(12.0f, 12.0f), 0);
  EXPECT_THAT(shown(b), HasSubstr("output 1: control=0x100d data=0x8000 status=0x00 current=12.000 mA\n"));
  // The bottom depends on the range: 4 mA for output 1 in mode 1, 0 mA for output 2 in mode 3. The
  // data register still shows 0x8000 while the line is high.
  ASSERT_EQ(GPIOKontron::setValue(GPIO_OUT420_CLEAR, GPIO_HIGH), 0);
  EXPECT_THAT(shown(b), HasSubstr("output 1: control=0x100d data=0x8000 status=0x00 current=4.000 mA (cleared)\n"));
  EXPECT_THAT(shown(b), HasSubstr("output 2: control=0x1007 data=0x8000 status=0x00 current=0.000 mA (cleared)\n"));
  // The settings are kept: back at 12 mA once the line is low again.
  ASSERT_EQ(output420_clear(), 0);
  EXPECT_THAT(shown(b), HasSubstr("output 2: control=0x1007 data=0x8000 status=0x00 current=12.000 mA\n"));
}

TEST_F(CurrentOutputs, StatusShowsTheSlewWhileItRuns) {
  Board b({"--vtime"});
  openWithModes(b, 1, 1);
  // Slew-rate control on output 2: 1 code per step at 3300 Hz (clock 15).
  ASSERT_EQ(Output420Driver.writeControl(true, 0x1005, true, 0x1F15), 0);
  ASSERT_EQ(output420_setAll(12.0f, 12.0f), 0);  // 0x8000 codes: about 9.9 s
  unsigned char s1 = 9, s2 = 9;
  ASSERT_EQ(output420_getStatus(&s1, &s2), 0);
  EXPECT_EQ(s1, 0x00);
  EXPECT_EQ(s2, 0x02);
  // 32768 steps at 3300 Hz take about 9.93 s. After 5 s roughly half are done and bit 1 is still
  // set; the second wait makes 10 s, which clears the end by under a tenth of a second.
  usleep(5000000);
  ASSERT_EQ(output420_getStatus(&s1, &s2), 0);
  EXPECT_EQ(s2, 0x02);
  usleep(5000000);
  ASSERT_EQ(output420_getStatus(&s1, &s2), 0);
  EXPECT_EQ(s2, 0x00);
  float c1 = 0, c2 = 0;
  ASSERT_EQ(output420_getAll(&c1, &c2), 0);  // the data register holds the target throughout
  EXPECT_FLOAT_EQ(c2, 12.0f);
}

TEST_F(CurrentOutputs, StatusShowsTheOverTemperatureOfItsOwnConverter) {
  for (int hot : {1, 2}) {
    // Only one converter is hot per round, so a status taken from the wrong half of the reply
    // fails in both rounds.
    Board b({"--set", "ad5420.overtemp" + std::to_string(hot) + "=1"});
    openWithModes(b, 1, 1);
    unsigned char s1 = 9, s2 = 9;
    ASSERT_EQ(output420_getStatus(&s1, &s2), 0);
    EXPECT_EQ(s1, hot == 1 ? 0x01 : 0x00) << hot;
    EXPECT_EQ(s2, hot == 2 ? 0x01 : 0x00) << hot;
    output420_close();
  }
}

TEST_F(CurrentOutputs, ClearPulsesTheClearLineWithoutTheChain) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  ASSERT_EQ(GPIOKontron::setDirection(GPIO_OUT420_CLEAR, GPIO_DIR_OUT), 0);
  b.clearLog();
  // The chain was never opened, yet the call succeeds: it uses the GPIO line only, high first and
  // low last.
  EXPECT_EQ(output420_clear(), 0);
  EXPECT_THAT(b.log(), ElementsAre("gpio 74 value 1", "gpio 74 value 0"));
}

TEST_F(CurrentOutputs, BrokenOrSilentChainFailsTheOpenWithFive) {
  for (const char *kind : {"broken-chain", "no-chip"}) {
    SCOPED_TRACE(kind);
    Board b;
    ASSERT_EQ(GPIOKontron::init(), 0);
    ASSERT_EQ(GPIOKontron::setDirection(GPIO_OUT420_CLEAR, GPIO_DIR_OUT), 0);
    b.write("/sys/class/gpio/gpio74/value", "1\n");
    b.fault(std::string(kNode) + " " + kind);
    b.clearLog();
    int r = 0;
    // Nothing is printed, because the transfers themselves succeed; only the missing bit in the
    // reply gives the failure away.
    EXPECT_EQ(captured([&] { r = output420_open(); }), "");
    EXPECT_EQ(r, EIO);
    EXPECT_GE(Output420Driver.fd, 0);  // open, as for any result 5
    // Every read-back comes back as zeros: the daisy-chain bit just written
    // is not seen.
    EXPECT_THAT(frames(b, kNode), ElementsAre(frame("02 00 02 02 00 02"), frame(kZeros), frame("55 00 00 55 00 08"),
                                              frame("02 00 02 02 00 02"), frame(kZeros)));
    // The line is driven low only after the chain has been confirmed, so a failed open leaves it
    // high.
    EXPECT_EQ(b.read("/sys/class/gpio/gpio74/value"), "1\n");
    output420_close();
  }
}

// EBADF is also the result for a refused argument, so the printed text is what tells a closed
// device apart. The reset has its own wording.
TEST_F(CurrentOutputs, BeforeOpenEveryExchangeFailsWithBadDescriptorAndItsMessage) {
  Board b;
  unsigned char u1 = 0, u2 = 0;
  float f1 = 0, f2 = 0;
  const struct {
    const char *message;
    std::function<int()> call;
  } cases[] = {
      {"Error on sending reset to SPI: 9", [] { return output420_reset(); }},
      {"Error on sending data to SPI: 9", [] { return output420_setMode(1, 1); }},
      {"Error on sending data to SPI: 9", [&] { return output420_getMode(&u1, &u2); }},
      {"Error on sending data to SPI: 9", [&] { return output420_getStatus(&u1, &u2); }},
      {"Error on sending data to SPI: 9", [] { return output420_set(1, 5.0f); }},
      {"Error on sending data to SPI: 9", [] { return output420_setAll(5.0f, 5.0f); }},
      {"Error on sending data to SPI: 9", [&] { return output420_getAll(&f1, &f2); }},
      {"Error on sending data to SPI: 9", [] { return output420_setOuputEnable(1, 1); }},
      {"Error on sending data to SPI: 9", [&] { return output420_getOuputEnable(&u1, &u2); }},
  };
  for (const auto &c : cases) {
    int r = 0;
    EXPECT_EQ(captured([&] { r = c.call(); }), c.message);
    EXPECT_EQ(r, EBADF);
  }
}

// The statement runs in a child process, where exit runs the destructors of static objects. Status
// 0 shows that the chain was open at that point and that the shutdown ended normally.
TEST(DaisyChainLifetime, ProgramEndingWithTheChainOpenClosesItOnUnload) {
  Board b;
  // The destructor of the static object closes the device at exit.
  EXPECT_EXIT(
      {
        output420_open();
        exit(Output420Driver.fd >= 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DaisyChainLifetime, ConverterSettingsSurviveIntoTheNextProcess) {
  Board b;
  EXPECT_EXIT(
      {
        int r = output420_open() | output420_setMode(1, 1) | output420_set(1, 12.0f);
        exit(r);
      },
      testing::ExitedWithCode(0), "");
  // This process never set a mode or a current, so reading 12 mA means that both the range and the
  // data code were kept by the converters.
  ASSERT_EQ(output420_open(), 0);
  float c1 = 0, c2 = 0;
  EXPECT_EQ(output420_getAll(&c1, &c2), 0);
  EXPECT_FLOAT_EQ(c1, 12.0f);
  // There is no fixture here to close the chain after the test.
  output420_close();
}

}  // namespace
