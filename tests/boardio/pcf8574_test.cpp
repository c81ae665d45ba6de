// The PCF8574 driver against the simulated expander of a revision-A board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"
#include "i2ctest.h"
#include "norvane.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;

namespace {

// A revision-A board with the driver opened on it. board is declared before io, so it is built
// first and destroyed last, and the simulated bus outlives the driver using it.
struct RevA {
  explicit RevA(const std::vector<std::string> &extra = {}) : board(i2ctest::revision("A", extra)) {
    // EXPECT and not ASSERT, because ASSERT returns from the function and a constructor does not
    // allow that.
    EXPECT_EQ(io.open("/dev/i2c-3"), 0);
    // Opening the bus does not choose the chip, so the address is set separately.
    io.address = 0x20;
  }
  Board board;
  IOExpanderPCF8574 io;
};

TEST(Pcf8574, WritesTheLatchAndReadsThePinsOneByteEach) {
  RevA b;
  uint8_t pins = 0;
  EXPECT_EQ(b.io.readIO(pins), 0);
  EXPECT_EQ(pins, 0xFF);  // power-on latch: all pins pulled up
  EXPECT_EQ(b.io.writeIO(0xF7), 0);
  EXPECT_EQ(b.io.readIO(pins), 0);
  EXPECT_EQ(pins, 0xF7);
  // Each transfer is one data byte without a register number, as the chip has a single port.
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 r20 FF", "i2c-3 w20 F7", "i2c-3 r20 F7"));
}

TEST(Pcf8574, LatchSurvivesTheProcess) {
  RevA b;
  ASSERT_EQ(b.io.writeIO(0xBF), 0);
  // The show command reads the simulated chip and not the driver, so the latch is confirmed as the
  // board's own state.
  EXPECT_THAT(b.board.boardsim({"show", b.board.root()}).out, HasSubstr("pcf8574: latch BF pins BF\n"));
  EXPECT_THAT(b.board.boardsim({"show", b.board.root()}).out, HasSubstr("tlc59108: not fitted\n"));
}

TEST(Pcf8574, PinsLatchedHighReadWhatTheLedsLetThrough) {
  RevA b;
  uint8_t pins = 0;
  // Red of the system LED (pin 0 low) pulls pin 1 down with it.
  ASSERT_EQ(b.io.writeIO(0xFE), 0);
  ASSERT_EQ(b.io.readIO(pins), 0);
  // 0xFE releases pin 1, yet it reads 0. A caller that wants to know what it wrote cannot take the
  // read value as the latch.
  EXPECT_EQ(pins, 0xFC);
  // The yellow driver sinks both system-LED pins.
  ASSERT_EQ(GPIOKontron::init(), 0);
  ASSERT_EQ(GPIOKontron::setDirection(GPIO_SYS_LED_YELLOW, GPIO_DIR_OUT), 0);
  ASSERT_EQ(GPIOKontron::setValue(GPIO_SYS_LED_YELLOW, GPIO_HIGH), 0);
  ASSERT_EQ(b.io.writeIO(0xFF), 0);
  ASSERT_EQ(b.io.readIO(pins), 0);
  // The same 0xFC as for red, this time with the latch at 0xFF. The port alone cannot tell red
  // from yellow; the level of the yellow line is needed too.
  EXPECT_EQ(pins, 0xFC);
}

TEST(Pcf8574, ReadsThePinsNotTheLatch) {
  // Pin 3 held low from outside: it reads 0 although the latch holds 1.
  RevA b({"--set", "pcf8574.pulled_low=0x08"});
  uint8_t pins = 0;
  ASSERT_EQ(b.io.readIO(pins), 0);
  EXPECT_EQ(pins, 0xF7);
  ASSERT_EQ(b.io.writeIO(0xFE), 0);
  ASSERT_EQ(b.io.readIO(pins), 0);
  // From 0xFE the LED takes away bit 1, giving 0xFC, and the outside pull takes away bit 3, giving
  // 0xF4.
  EXPECT_EQ(pins, 0xF4);  // pin 0 driven, pin 1 pulled with it by the red LED
}

TEST(Pcf8574Errors, ClosedDriverGivesNineteenAndSendsNothing) {
  Board board({"--rev", "A"});
  IOExpanderPCF8574 io;
  // A value that no successful read here would give, so it shows that the failed read left the
  // output alone.
  uint8_t v = 0x5A;
  EXPECT_EQ(io.fd, -1);
  EXPECT_EQ(io.writeIO(1), ENODEV);
  EXPECT_EQ(io.readIO(v), ENODEV);
  EXPECT_EQ(v, 0x5A);
  EXPECT_TRUE(board.log().empty());
}

TEST(Pcf8574Errors, FailedTransferGivesItsErrnoAndLeavesTheValue) {
  struct Case {
    std::vector<std::string> init;
    int err;
  };
  // A chip that does not answer gives ENXIO, whether it is not fitted (revision B or none) or
  // refuses its address. Another bus error passes through with its own errno.
  for (const Case &c : {Case{{"--rev", "B"}, ENXIO}, Case{{"--rev", "none"}, ENXIO},
                        Case{{"--rev", "A", "--fault", "/dev/i2c-3 nak 0x20"}, ENXIO},
                        Case{{"--rev", "A", "--fault", "/dev/i2c-3 ioctl ETIMEDOUT"}, ETIMEDOUT}}) {
    Board board(c.init);
    IOExpanderPCF8574 io;
    ASSERT_EQ(io.open("/dev/i2c-3"), 0);
    io.address = 0x20;
    uint8_t v = 0x5A;
    EXPECT_EQ(io.readIO(v), c.err) << c.init[1];
    EXPECT_EQ(v, 0x5A);
    EXPECT_EQ(io.writeIO(0), c.err);
  }
}

TEST(Pcf8574Errors, OpenFailureGivesTwo) {
  for (const char *fault : {"/dev/i2c-3 missing", "/dev/i2c-3 open EPERM"}) {
    Board board({"--rev", "A", "--fault", fault});
    IOExpanderPCF8574 io;
    // Both a missing node and a refused open give ENOENT. The descriptor stays at -1, so later
    // calls answer ENODEV as if open had never been tried.
    EXPECT_EQ(io.open("/dev/i2c-3"), ENOENT) << fault;
    EXPECT_EQ(io.fd, -1);
    EXPECT_EQ(io.writeIO(0), ENODEV);
  }
}

}  // namespace
