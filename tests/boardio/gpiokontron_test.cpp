// GPIOKontron: the sysfs GPIO lines of a simulated board.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "capture.h"
#include "board.h"
#include "norvane.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;

namespace {

// Value file behind GPIO_RELAY0. The tests set the line through the API and read this file to see
// the result, or write it to play the board's side.
const char *kValue68 = "/sys/class/gpio/gpio68/value";

using testing_board::captured;

TEST(GpioInit, ExportsTheElevenLinesInIdentifierOrder) {
  Board b;
  EXPECT_EQ(GPIOKontron::init(), 0);
  // The numbers run from 64 to 75 with 73 left out, so the tenth export is 74 and not 73. A number
  // worked out as 64 plus position would be wrong for the last two lines.
  EXPECT_THAT(b.log(), ElementsAre("gpio export 64", "gpio export 65", "gpio export 66", "gpio export 67",
                                   "gpio export 68", "gpio export 69", "gpio export 70", "gpio export 71",
                                   "gpio export 72", "gpio export 74", "gpio export 75"));
  EXPECT_EQ(b.read("/sys/class/gpio/gpio75/direction"), "in\n");
  EXPECT_FALSE(b.exists("/sys/class/gpio/gpio73"));
}

TEST(GpioInit, LinesAlreadyExportedCountAsSuccess) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  // Clears the exports of the first call, so the eleven entries counted below all belong to the
  // second one.
  b.clearLog();
  EXPECT_EQ(GPIOKontron::init(), 0);
  EXPECT_EQ(b.log().size(), 11u);
  // The simulated kernel refuses a second export with EBUSY. init() takes that as done and goes on
  // through the remaining lines, so it can run again while the lines are still exported.
  EXPECT_EQ(b.log()[0], "gpio export 64 EBUSY");
}

TEST(GpioInit, MissingExportFileGivesTwoWithItsMessage) {
  Board b;
  b.remove("/sys/class/gpio/export");
  int r = 0;
  // captured() returns the text the call prints, so the result code has to leave the lambda
  // through r.
  EXPECT_EQ(captured([&] { r = GPIOKontron::init(); }), "GPIO are not available on this configuration\n");
  EXPECT_EQ(r, ENOENT);
}

TEST(GpioInit, ExportFileRefusedGivesTwoWhateverTheReason) {
  Board b;
  b.fault("/sys/class/gpio/export open EACCES");
  int r = 0;
  EXPECT_EQ(captured([&] { r = GPIOKontron::init(); }), "GPIO are not available on this configuration\n");
  // The open fails with EACCES, yet the caller gets the same ENOENT and the same message as for a
  // missing file. The cause does not reach the caller.
  EXPECT_EQ(r, ENOENT);
}

TEST(GpioInit, FailedExportStopsWithItsErrno) {
  Board b;
  b.fault("/sys/class/gpio/export write EIO");
  int r = 0;
  // The message names gpio64, the first line, and nothing follows it: init() gives up at the first
  // failed export instead of trying the other ten.
  EXPECT_EQ(captured([&] { r = GPIOKontron::init(); }), "Error exporting gpio64: Input/output error, 5\n");
  EXPECT_EQ(r, EIO);
}

TEST(GpioInit, ShortExportWriteCountsAsSuccess) {
  Board b;
  b.fault("/sys/class/gpio/export short 1");
  // A short write is accepted here, unlike in setDirection() and setValue(), where it gives ENXIO.
  EXPECT_EQ(GPIOKontron::init(), 0);
}

TEST(GpioDirection, WritesOutOrInAndReadsItBack) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  // Starts as the opposite of the expected answer, so a getDirection() that wrote nothing would
  // fail the check.
  gpioDirection_t dir = GPIO_DIR_IN;
  EXPECT_EQ(GPIOKontron::setDirection(GPIO_FAN, GPIO_DIR_OUT), 0);
  EXPECT_EQ(GPIOKontron::getDirection(GPIO_FAN, dir), 0);
  EXPECT_EQ(dir, GPIO_DIR_OUT);
  EXPECT_EQ(b.read("/sys/class/gpio/gpio72/value"), "0\n");  // "out" drives low
  // Anything but GPIO_DIR_OUT makes an input.
  EXPECT_EQ(GPIOKontron::setDirection(GPIO_FAN, static_cast<gpioDirection_t>(0)), 0);
  // dir still holds GPIO_DIR_OUT from the read above, so GPIO_DIR_IN can only come from this call.
  // The cast 0 also shows that GPIO_DIR_OUT is not 0.
  EXPECT_EQ(GPIOKontron::getDirection(GPIO_FAN, dir), 0);
  EXPECT_EQ(dir, GPIO_DIR_IN);
}

TEST(GpioDirection, MissingLineReportsItsNumberAndErrno) {
  Board b;
  // init() is left out on purpose: without the export the directory of gpio71 does not exist. The
  // setter prints a message, the getter stays silent, and both return the errno.
  int r = 0;
  EXPECT_EQ(captured([&] { r = GPIOKontron::setDirection(GPIO_HEATER, GPIO_DIR_OUT); }),
            "GPIO71 is not available\n");
  EXPECT_EQ(r, ENOENT);
  gpioDirection_t dir = GPIO_DIR_OUT;
  EXPECT_EQ(captured([&] { r = GPIOKontron::getDirection(GPIO_HEATER, dir); }), "");
  EXPECT_EQ(r, ENOENT);
}

TEST(GpioDirection, ShortWriteGivesSix) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  b.fault("/sys/class/gpio/gpio72/direction short");
  EXPECT_EQ(GPIOKontron::setDirection(GPIO_FAN, GPIO_DIR_OUT), ENXIO);
}

TEST(GpioValue, AnyStateButLowDrivesHigh) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  ASSERT_EQ(GPIOKontron::setDirection(GPIO_RELAY0, GPIO_DIR_OUT), 0);
  // 0 is among the values that drive high, so GPIO_LOW is a different number. Passing a plain 0 or
  // false as the state would switch the line on.
  for (int state : {0, 2, 7}) {
    ASSERT_EQ(GPIOKontron::setValue(GPIO_RELAY0, static_cast<gpioState_t>(state)), 0);
    EXPECT_EQ(b.read(kValue68), "1\n") << state;
    // Back to low after each value, so that the next "1" is written by its own round and not left
    // from the one before.
    ASSERT_EQ(GPIOKontron::setValue(GPIO_RELAY0, GPIO_LOW), 0);
    EXPECT_EQ(b.read(kValue68), "0\n");
  }
}

TEST(GpioValue, ReadsHighOnlyWhenTheFileStartsWithOne) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  struct Case {
    const char *content;
    gpioState_t expected;
  };
  // The first character decides: "10" is high, and an empty file is low with result 0, not an
  // error.
  for (const Case &c : {Case{"1\n", GPIO_HIGH}, Case{"0\n", GPIO_LOW}, Case{"", GPIO_LOW}, Case{"10", GPIO_HIGH}}) {
    b.write(kValue68, c.content);
    // Preset to the opposite state, so an output that was never written shows up as a mismatch.
    gpioState_t s = c.expected == GPIO_HIGH ? GPIO_LOW : GPIO_HIGH;
    EXPECT_EQ(GPIOKontron::getValue(GPIO_RELAY0, s), 0);
    EXPECT_EQ(s, c.expected) << '"' << c.content << '"';
  }
}

TEST(GpioValue, WritingAnInputTransfersNothingAndGivesSix) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);  // lines come up as inputs
  // The log below shows the refusal as EPERM, but setValue() returns ENXIO: a write that transfers
  // nothing gets the fixed code 6, while a failed open passes its errno on.
  EXPECT_EQ(GPIOKontron::setValue(GPIO_SPARE_IN, GPIO_HIGH), ENXIO);
  EXPECT_EQ(b.read("/sys/class/gpio/gpio75/value"), "0\n");
  EXPECT_EQ(b.log().back(), "gpio 75 value 1 EPERM");
}

TEST(GpioValue, ShortWriteGivesSixAndMissingFilesTheirErrno) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  ASSERT_EQ(GPIOKontron::setDirection(GPIO_RELAY0, GPIO_DIR_OUT), 0);
  b.fault(std::string(kValue68) + " short");
  EXPECT_EQ(GPIOKontron::setValue(GPIO_RELAY0, GPIO_HIGH), ENXIO);
  EXPECT_EQ(b.read(kValue68), "0\n");
  b.clearFaults();
  b.fault(std::string(kValue68) + " open EACCES");
  EXPECT_EQ(GPIOKontron::setValue(GPIO_RELAY0, GPIO_HIGH), EACCES);
  b.clearFaults();
  b.fault(std::string(kValue68) + " readonly");
  // The file can be read but not written: the setter fails at open with EACCES, while getValue()
  // still works because reading needs no write permission.
  EXPECT_EQ(GPIOKontron::setValue(GPIO_RELAY0, GPIO_HIGH), EACCES);
  gpioState_t s = GPIO_HIGH;
  EXPECT_EQ(GPIOKontron::getValue(GPIO_RELAY0, s), 0);
  EXPECT_EQ(s, GPIO_LOW);
  b.clearFaults();
  b.fault(std::string(kValue68) + " read EIO");
  // The file holds "0", so GPIO_HIGH surviving the failed read proves that the output was left
  // alone.
  s = GPIO_HIGH;
  EXPECT_EQ(GPIOKontron::getValue(GPIO_RELAY0, s), EIO);
  EXPECT_EQ(s, GPIO_HIGH);
}

TEST(GpioIdentifiers, OutsideZeroToTenGiveNineAndTouchNothing) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  b.clearLog();
  gpioDirection_t dir;
  gpioState_t state;
  // Takes the nearest value on each side of the valid range 0 to 10 and one far outside. The
  // identifier must be checked before it selects a line number.
  for (int id : {-1, 11, 1000}) {
    auto g = static_cast<gpioID_t>(id);
    EXPECT_EQ(GPIOKontron::setDirection(g, GPIO_DIR_OUT), EBADF);
    EXPECT_EQ(GPIOKontron::getDirection(g, dir), EBADF);
    EXPECT_EQ(GPIOKontron::setValue(g, GPIO_HIGH), EBADF);
    EXPECT_EQ(GPIOKontron::getValue(g, state), EBADF);
  }
  EXPECT_TRUE(b.log().empty());
}

}  // namespace
