// The status LED API on simulated boards of both revisions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "board.h"
#include "i2ctest.h"
#include "norvane.h"

using i2ctest::captured;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::StartsWith;
using testing_board::Board;

namespace {

// Fault rules name the yellow line by its sysfs value file; the same line shows as "gpio 67" in
// the board's log.
const char kYellow[] = "/sys/class/gpio/gpio67/value";

// A board brought up by the library's bring-up, log cleared.
struct LedBoard {
  // The board member is built first, so initHardware already finds the simulated devices. Bring-up
  // must succeed without printing, and brd_rev must take the letter given, because the LED calls
  // choose their path by that global.
  explicit LedBoard(const std::string &rev, const std::vector<std::string> &extra = {}) : board(i2ctest::revision(rev, extra)) {
    EXPECT_EQ(captured([] { EXPECT_EQ(initHardware(), 0); }), "");
    EXPECT_EQ(brd_rev, rev[0]);
    // Drops the bring-up traffic, so a test can compare the whole log with just the frames of its
    // own calls.
    board.clearLog();
  }
  // The library keeps its state in globals that outlive a board. Putting back '-' and 0 gives the
  // next test the start-up state, which the tests of the undetermined revision assert. This body
  // runs before the board member is destroyed, so freeHardware still has its devices.
  ~LedBoard() {
    freeHardware();
    brd_rev = '-';
    ledState_g = 0;
  }
  Board board;
};

// The state getLEDState reports for one LED.
clientLedState_t reported(clientLedID_t led) {
  // Filled with a value the tests never expect back, so an output that getLEDState leaves
  // unwritten shows up as a mismatch.
  clientLedState_t s[3] = {LED_NOT_SUPPORTED, LED_NOT_SUPPORTED, LED_NOT_SUPPORTED};
  EXPECT_EQ(getLEDState(&s[0], &s[1], &s[2]), 0);
  // getLEDState takes its outputs as system, hydrogen, moisture, whereas the identifiers run
  // system, moisture, hydrogen. Indexing s by the identifier would swap the last two.
  return led == CLIENT_LED_SYSTEM ? s[0] : led == CLIENT_LED_H2 ? s[1] : s[2];
}

const clientLedID_t kLeds[] = {CLIENT_LED_SYSTEM, CLIENT_LED_H2O, CLIENT_LED_H2};
// Names of the LEDs in the model's outputs, indexed by clientLedID_t.
const char *const kLedNames[] = {"", "system", "moisture", "hydrogen"};
// What a revision-B LED shows in each state.
const char *const kShown[] = {"off",           "green",          "yellow",      "red",          "blue",
                              "green blinking", "yellow blinking", "red blinking", "blue blinking"};

// Holds in any test order as far as brd_rev and ledState_g go, since LedBoard puts both back when
// it is destroyed.
TEST(StatusLedLibrary, StartsUndeterminedWithClosedControllers) {
  EXPECT_EQ(brd_rev, '-');
  EXPECT_EQ(ledState_g, 0);
  EXPECT_EQ(ledDriver_revA.fd, -1);
  EXPECT_EQ(ledDriver_revA.address, 0);
  EXPECT_EQ(ledDriver.fd, -1);
  EXPECT_EQ(ledDriver.address, 0xFF);
  // The names are indexed by clientLedState_t, so a change in the order of either has to be made
  // in both.
  EXPECT_THAT(std::vector<std::string>(clientLedEnumStr, clientLedEnumStr + 10),
              ElementsAre("OFF", "GREEN", "YELLOW", "RED", "BLUE", "GREEN (BLINK)", "YELLOW (BLINK)",
                          "RED (BLINK)", "BLUE (BLINK)", "NOT SUPPORTED"));
}

// ---- revision B --------------------------------------------------------------

TEST(StatusLedsRevB, EveryColourAndBlinkReadsBackAsSet) {
  // One board serves all states, so each state also has to undo the one before it, for example
  // going from a blinking colour back to a steady one.
  LedBoard b("B");
  for (clientLedID_t led : kLeds) {
    for (int s = LED_OFF; s <= LED_BLUE_BLINK; ++s) {
      auto state = static_cast<clientLedState_t>(s);
      // The system LED has no blue channel. These two states are refused with a message and a
      // result of 0, which would pass the ASSERT below and then fail the read-back.
      if (led == CLIENT_LED_SYSTEM && (state == LED_BLUE || state == LED_BLUE_BLINK)) continue;
      ASSERT_EQ(setLEDState(led, state), 0) << led << " " << s;
      EXPECT_EQ(reported(led), state) << "LED " << led << " state " << s;
      // The read-back goes through the library's own decoding, while this looks at what the
      // simulated chip drives. Together they catch a mistake made the same way in setting and
      // reading.
      EXPECT_EQ(i2ctest::shownColour(b.board, kLedNames[led]), kShown[s]) << "LED " << led << " state " << s;
    }
  }
}

// Each channel has two mode bits in LEDOUT, sent low byte first. Channel 1 (green) goes to mode 2,
// 2 << 2 = 0x08, then channel 0 (red) adds 0x02, giving 0x0A. Each update reads LEDOUT again so it
// keeps the other bits. Yellow is then mixed as red 0xFF and green 0x64, with the separate yellow
// line held low.
TEST(StatusLedsRevB, SystemYellowSetsBothModesHoldsTheLineLowAndMixesPwm) {
  LedBoard b("B");
  EXPECT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_YELLOW), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 8C | r40 00 00", "i2c-3 w40 8C 08 00", "i2c-3 w40 8C | r40 08 00",
                                         "i2c-3 w40 8C 0A 00", "gpio 67 value 0", "i2c-3 w40 02 FF | w40 03 64"));
}

// Green on channel 6 comes first: 2 << 12 = 0x2000, sent as 00 20. Red on channel 5 adds 2 << 10 =
// 0x0800, giving 00 28. The PWM registers start at 0x02 for channel 0, so channels 5, 6 and 7 are
// 0x07, 0x08 and 0x09. No gpio entry appears, as the yellow line belongs to the system LED.
TEST(StatusLedsRevB, MoistureYellowUsesChannelsSixAndFive) {
  LedBoard b("B");
  EXPECT_EQ(setLEDState(CLIENT_LED_H2O, LED_YELLOW), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 8C | r40 00 00", "i2c-3 w40 8C 00 20", "i2c-3 w40 8C | r40 00 20",
                                         "i2c-3 w40 8C 00 28", "i2c-3 w40 07 FF | w40 08 64 | w40 09 00"));
  EXPECT_EQ(reported(CLIENT_LED_H2O), LED_YELLOW);
}

// Blinking uses mode 3, the group-controlled one: 3 << 8 = 0x0300 for channel 4, sent as 00 03.
// Switching off writes zero to the three PWM registers and leaves LEDOUT alone, so channel 4 stays
// in mode 3 but has nothing to show.
TEST(StatusLedsRevB, HydrogenBlueBlinkGatesChannelFourAndOffChangesNoMode) {
  LedBoard b("B");
  EXPECT_EQ(setLEDState(CLIENT_LED_H2, LED_BLUE_BLINK), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 8C | r40 00 00", "i2c-3 w40 8C 00 03",
                                         "i2c-3 w40 05 00 | w40 04 00 | w40 06 FF"));
  b.board.clearLog();
  EXPECT_EQ(setLEDState(CLIENT_LED_H2, LED_OFF), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 05 00 | w40 04 00 | w40 06 00"));
}

// On revision B a refused request is reported on the output alone: the result is 0 and no frame is
// sent. A caller cannot tell it from success by the return value.
TEST(StatusLedsRevB, StatesTheLedLacksAndBadIdentifiersTouchNothing) {
  LedBoard b("B");
  // Plain ints, because several cases lie outside the two enums and are cast at the call.
  struct Case {
    int led, state;
    const char *message;
  };
  for (const Case &c : {Case{1, LED_BLUE, "LED state not implemented\n"}, Case{1, LED_BLUE_BLINK, "LED state not implemented\n"},
                        Case{1, 9, "LED state not implemented\n"}, Case{2, 9, "LED state not implemented\n"},
                        Case{3, 200, "LED state not implemented\n"}, Case{0, LED_GREEN, "Bad LED identifier\n"},
                        Case{4, LED_RED, "Bad LED identifier\n"}}) {
    // Starts at -1, so the 0 checked below has to come from the call.
    int r = -1;
    EXPECT_EQ(captured([&] {
                r = setLEDState(static_cast<clientLedID_t>(c.led), static_cast<clientLedState_t>(c.state));
              }),
              c.message)
        << c.led << " " << c.state;
    EXPECT_EQ(r, 0);
  }
  EXPECT_TRUE(b.board.log().empty());
}

// The PWM registers say red, but the high line wins in the read-back. The line is raised after
// setLEDState, which would otherwise drive it low again.
TEST(StatusLedsRevB, YellowLineHighReportsTheSystemLedYellow) {
  LedBoard b("B");
  ASSERT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_RED), 0);
  ASSERT_EQ(GPIOKontron::setValue(GPIO_SYS_LED_YELLOW, GPIO_HIGH), 0);
  EXPECT_EQ(reported(CLIENT_LED_SYSTEM), LED_YELLOW);
}

TEST(StatusLedsRevB, FailedModeWriteCountsInTheResult) {
  // LEDOUT refused, PWM accepted: the LED stays dark and must not pass as set.
  LedBoard b("B");
  // Refuses just the transfers to 0x40 that begin with 0x8C, the LEDOUT access. The read that
  // starts the mode update fails, so no mode is written, yet the line and the PWM values still go
  // out. The result must keep the earlier error although the last transfer succeeded.
  b.board.fault("/dev/i2c-3 nak 0x40 0x8C");
  EXPECT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_GREEN), ENXIO);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 8C NAK", "gpio 67 value 0", "i2c-3 w40 02 00 | w40 03 FF"));
}

// On revision B a failed write to the yellow line is not reported. Revision A differs: there the
// same fault makes the call fail.
TEST(StatusLedsRevB, YellowLineWriteStaysOutOfTheResult) {
  LedBoard b("B");
  b.board.fault(std::string(kYellow) + " write EIO");
  EXPECT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_GREEN), 0);
}

// Two sources are read, the chip and the yellow line, and their codes are combined by OR. Here one
// fails at a time: 6 | 0 gives ENXIO, then 0 | 2 gives ENOENT. A failure of either leaves all
// three outputs as the caller had them.
TEST(StatusLedsRevB, ReadFailureWritesNoOutputAndGivesTheOrOfTheReads) {
  LedBoard b("B");
  b.board.fault("/dev/i2c-3 nak 0x40");
  clientLedState_t s[3] = {LED_NOT_SUPPORTED, LED_NOT_SUPPORTED, LED_NOT_SUPPORTED};
  EXPECT_EQ(getLEDState(&s[0], &s[1], &s[2]), ENXIO);
  b.board.clearFaults();
  b.board.remove("/sys/class/gpio/gpio67");
  EXPECT_EQ(getLEDState(&s[0], &s[1], &s[2]), ENOENT);
  EXPECT_THAT(s, ElementsAre(LED_NOT_SUPPORTED, LED_NOT_SUPPORTED, LED_NOT_SUPPORTED));
}

TEST(StatusLedsUndetermined, TakesTheRevisionBPathAndFailsWithNineteen) {
  Board board({"--rev", "none"});
  ASSERT_EQ(brd_rev, '-');
  // initHardware is not run here, so the yellow line is prepared by hand. Otherwise a failure of
  // the line could be mixed into the ENODEV expected from the closed LED driver.
  ASSERT_EQ(GPIOKontron::init(), 0);
  ASSERT_EQ(GPIOKontron::setDirection(GPIO_SYS_LED_YELLOW, GPIO_DIR_OUT), 0);
  clientLedState_t s[3] = {LED_NOT_SUPPORTED, LED_NOT_SUPPORTED, LED_NOT_SUPPORTED};
  EXPECT_EQ(setLEDState(CLIENT_LED_H2, LED_RED), ENODEV);
  EXPECT_EQ(getLEDState(&s[0], &s[1], &s[2]), ENODEV);
  EXPECT_EQ(s[0], LED_NOT_SUPPORTED);
  // The state is checked before the driver is used, so even with a closed driver the unsupported
  // blue gives the message and 0 instead of ENODEV.
  EXPECT_EQ(captured([] { EXPECT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_BLUE), 0); }), "LED state not implemented\n");
  // An arbitrary mark, checked after the calls to show that a failed flag read does not write its
  // output.
  uint8_t flags = 0x77;
  const std::pair<const char *, std::function<int()>> calls[] = {
      {"setLEDBlnkPeriod", [] { return setLEDBlnkPeriod(1.0f); }},
      {"setLEDDutyCycle", [] { return setLEDDutyCycle(50.0f); }},
      {"writeTCLRGBH2Color", [] { return writeTCLRGBH2Color(1, 2, 3); }},
      {"writeTCLRGBH2OColor", [] { return writeTCLRGBH2OColor(1, 2, 3); }},
      {"resetTLC", [] { return resetTLC(); }},
      {"writeTLCRegister", [] { return writeTLCRegister(1, 2); }},
      {"readTLCErrorFlags", [&] { return readTLCErrorFlags(&flags); }},
      {"clearTLCErrorFlags", [] { return clearTLCErrorFlags(); }},
  };
  // Removes the entries made so far, so the empty log at the end speaks for the table of calls and
  // the dump.
  board.clearLog();
  for (auto &c : calls) EXPECT_EQ(c.second(), ENODEV) << c.first;
  EXPECT_EQ(flags, 0x77);
  int r = 0;
  // The dump prints even when its read fails, with zeros in place of register values, and the
  // failure is seen in the result alone.
  EXPECT_THAT(captured([&] { r = readTLCRegister(); }), StartsWith("Dump\nMODE1: 00=00\n"));
  EXPECT_EQ(r, ENODEV);
  EXPECT_TRUE(board.log().empty());
}

// ---- revision B tuning and raw register access ---------------------------------

TEST(StatusLedTuning, BlinkPeriodConvertsToGrpfreqAtItsBounds) {
  // The register holds seconds * 24 - 1 without its fraction: 1 s gives 23 = 0x17, 2 s gives 47 =
  // 0x2F, 0.042 s gives 0, and 10.67 s gives 255.08, so 0xFF.
  LedBoard b("B");
  struct Case {
    float seconds;
    const char *frame;
  };
  for (const Case &c : {Case{1.0f, "i2c-3 w40 0B 17"}, Case{0.042f, "i2c-3 w40 0B 00"},
                        Case{10.67f, "i2c-3 w40 0B FF"}, Case{2.0f, "i2c-3 w40 0B 2F"}}) {
    b.board.clearLog();
    EXPECT_EQ(setLEDBlnkPeriod(c.seconds), 0);
    EXPECT_THAT(b.board.log(), ElementsAre(c.frame)) << c.seconds;
  }
  b.board.clearLog();
  // Values just outside either bound are refused before any transfer. NaN needs care: ordered
  // comparisons with it are false, so a check written as "below minimum or above maximum" would
  // let it through.
  for (float bad : {0.04f, 0.0419f, 10.68f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()})
    EXPECT_EQ(setLEDBlnkPeriod(bad), EBADF) << bad;
  EXPECT_TRUE(b.board.log().empty());
}

// The register holds percent * 256 / 100, cut and not rounded: 50 gives 128 = 0x80, 25 gives 64 =
// 0x40, and 99.6 gives 254.98, so 0xFE.
TEST(StatusLedTuning, DutyCycleConvertsToGrppwmAtItsBounds) {
  LedBoard b("B");
  struct Case {
    float percent;
    const char *frame;
  };
  for (const Case &c : {Case{50.0f, "i2c-3 w40 0A 80"}, Case{99.6f, "i2c-3 w40 0A FE"}, Case{0.0f, "i2c-3 w40 0A 00"},
                        Case{25.0f, "i2c-3 w40 0A 40"}}) {
    b.board.clearLog();
    EXPECT_EQ(setLEDDutyCycle(c.percent), 0);
    EXPECT_THAT(b.board.log(), ElementsAre(c.frame)) << c.percent;
  }
  b.board.clearLog();
  // 100 % would need 256, one more than the register holds. 99.61 already lies above the upper
  // bound, and -0.01 must not be cut to a valid 0.
  for (float bad : {100.0f, 99.61f, -0.01f, std::nanf(""), -std::numeric_limits<float>::infinity()})
    EXPECT_EQ(setLEDDutyCycle(bad), EBADF) << bad;
  EXPECT_TRUE(b.board.log().empty());
}

// The arguments are red, green, blue, but the hydrogen LED is wired green, red, blue on channels
// 2, 3 and 4. Its registers are therefore written in the order 05, 04, 06, while the moisture
// LED's run straight from 07 to 09.
TEST(StatusLedTuning, RawColoursLoadThePwmOfEachLedInRedGreenBlueOrder) {
  LedBoard b("B");
  EXPECT_EQ(writeTCLRGBH2Color(0x11, 0x22, 0x33), 0);
  EXPECT_EQ(writeTCLRGBH2OColor(0x44, 0x55, 0x66), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 05 11 | w40 04 22 | w40 06 33",
                                         "i2c-3 w40 07 44 | w40 08 55 | w40 09 66"));
  // LEDOUT is untouched, so the channels stay dark; the read-back goes by
  // the PWM values alone.
  EXPECT_EQ(reported(CLIENT_LED_H2), LED_YELLOW);
  EXPECT_EQ(i2ctest::shownColour(b.board, "hydrogen"), "off");
}

TEST(StatusLedTuning, ResetTlcResetsTheChipAndBringsItUpAgain) {
  LedBoard b("B");
  ASSERT_EQ(setLEDState(CLIENT_LED_H2, LED_GREEN), 0);
  // Cleared by hand, so the 0xFF checked below must have been set by resetTLC.
  ledState_g = 0;
  b.board.clearLog();
  EXPECT_EQ(resetTLC(), 0);
  // The reset goes to an address of its own, 0x4B. It also wipes the settings made at bring-up, so
  // MODE1, MODE2, IREF, GRPPWM and GRPFREQ have to be written again afterwards.
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w4B A5 5A",
                                         "i2c-3 w40 00 01 | w40 01 20 | w40 12 FF | w40 0A 80 | w40 0B 17"));
  EXPECT_EQ(ledState_g, 0xFF);
  uint8_t r[20] = {};
  ASSERT_EQ(ledDriver.readControlRegisterArray(0x00, r, 20), 0);
  // Oscillator on; the LEDs are off as after power-on.
  EXPECT_THAT(r, ElementsAre(0x81, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x17, 0, 0, 0x92, 0x94, 0x98, 0x90, 0xFF, 0));
  EXPECT_EQ(reported(CLIENT_LED_H2), LED_OFF);
}

// After a bare reset the oscillator is off and PWM channels stay dark, so this fails if resetTLC
// leaves out the MODE1 write. Blinking also depends on the restored MODE2 and group registers.
TEST(StatusLedTuning, LedsShowAfterAReset) {
  LedBoard b("B");
  ASSERT_EQ(resetTLC(), 0);
  ASSERT_EQ(setLEDState(CLIENT_LED_H2O, LED_RED_BLINK), 0);
  EXPECT_EQ(i2ctest::shownColour(b.board, "moisture"), "red blinking");
}

// Period and duty cycle live in one pair of group registers, so a change acts at once on an LED
// that is already blinking, without setting its state again. It applies to all blinking LEDs
// together.
TEST(StatusLedTuning, BlinkingFollowsTheGroupPeriodAndDuty) {
  LedBoard b("B");
  ASSERT_EQ(setLEDState(CLIENT_LED_H2, LED_GREEN_BLINK), 0);
  ASSERT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_RED), 0);
  std::string show = b.board.boardsim({"show", b.board.root()}).out;
  // Bring-up: 1 s, 50 %.
  EXPECT_THAT(show, HasSubstr("tlc59108 out2 hydrogen green: 255 blinking 1000 ms 50.0 %\n"));
  ASSERT_EQ(setLEDBlnkPeriod(2.0f), 0);
  ASSERT_EQ(setLEDDutyCycle(25.0f), 0);
  show = b.board.boardsim({"show", b.board.root()}).out;
  EXPECT_THAT(show, HasSubstr("tlc59108 out2 hydrogen green: 255 blinking 2000 ms 25.0 %\n"));
  EXPECT_THAT(show, HasSubstr("tlc59108 out0 system red: 255 steady\n"));  // steady ones do not blink
}

TEST(StatusLedTuning, ResetTlcThatCannotBringTheChipUpGivesTheWritesCode) {
  LedBoard b("B");
  // Here the reset itself succeeds and the later IREF write fails, so the chip is left reset and
  // only partly brought up.
  b.board.fault("/dev/i2c-3 nak 0x40 0x12");
  EXPECT_EQ(resetTLC(), ENXIO);
  b.board.clearFaults();
  b.board.clearLog();
  b.board.fault("/dev/i2c-3 nak 0x4B");
  EXPECT_EQ(resetTLC(), ENXIO);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w4B NAK"));  // no reset, nothing rewritten
}

// The register number is masked to five bits, so 0x25 reaches 0x05, the PWM of channel 3. The dump
// shows its duty cycle as 7 / 256 = 0.027.
TEST(StatusLedTuning, RegisterWriteAndDumpOnRevisionB) {
  LedBoard b("B");
  EXPECT_EQ(writeTLCRegister(0x25, 0x07), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 05 07"));
  int r = -1;
  std::string out = captured([&] { r = readTLCRegister(); });
  EXPECT_EQ(r, 0);
  EXPECT_THAT(out, StartsWith("Dump\nMODE1: 00=81\n"));
  EXPECT_THAT(out, HasSubstr("PWM3: 05=07, (Duty cycle: 0.027)\n"));
}

TEST(StatusLedTuning, ErrorFlagsReadAndClearKeepingTheOtherModeTwoBits) {
  LedBoard b("B", {"--set", "tlc59108.eflag=0x05"});
  uint8_t flags = 0;
  EXPECT_EQ(readTLCErrorFlags(&flags), 0);
  EXPECT_EQ(flags, 0x05);
  b.board.clearLog();
  EXPECT_EQ(clearTLCErrorFlags(), 0);
  // Bit 7 of MODE2 clears the flags. It is set and taken away again on top of the value just read:
  // 0x20, 0xA0, 0x20. Losing bit 5 (0x20) on the way would turn group blinking into group dimming.
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 01 | r40 20", "i2c-3 w40 01 A0 | w40 01 20"));
  EXPECT_EQ(readTLCErrorFlags(&flags), 0);
  EXPECT_EQ(flags, 0x00);
}

// Without the current MODE2 there is nothing to build the new value from, so no write may follow
// the failed read.
TEST(StatusLedTuning, ClearErrorFlagsStopsWhenModeTwoCannotBeRead) {
  LedBoard b("B");
  b.board.fault("/dev/i2c-3 nak 0x40 0x01");
  EXPECT_EQ(clearTLCErrorFlags(), ENXIO);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 01 NAK"));
}

// ---- revision A --------------------------------------------------------------

TEST(StatusLedsRevA, ColoursReadBackAndBlueOrBlinkSwitchTheLedOff) {
  // Revision A drives its LEDs through a port expander and has neither blue nor blinking. Such a
  // state turns the LED off silently with result 0, unlike revision B, which prints a message and
  // changes nothing.
  LedBoard b("A");
  for (clientLedID_t led : kLeds) {
    for (int s = LED_OFF; s <= LED_NOT_SUPPORTED; ++s) {
      auto state = static_cast<clientLedState_t>(s);
      clientLedState_t expected = s == LED_GREEN || s == LED_YELLOW || s == LED_RED ? state : LED_OFF;
      std::string out = captured([&] { EXPECT_EQ(setLEDState(led, state), 0); });
      EXPECT_EQ(out, "");
      EXPECT_EQ(reported(led), expected) << "LED " << led << " state " << s;
    }
  }
}

// A lit bit in the image is a low pin, so the frame is the complement of the image. Moisture green
// is 0x08, sent as F7; hydrogen red adds 0x80, and 0x88 goes out as 77. Moisture yellow replaces
// 0x08 with 0x0C, making 0x8C and 73. Moisture uses bits 2 to 4, hydrogen bits 5 to 7 and the
// system LED bits 0 and 1.
TEST(StatusLedsRevA, WritesTheInvertedImageAndKeepsTheOtherLeds) {
  LedBoard b("A");
  struct Case {
    clientLedID_t led;
    clientLedState_t state;
    const char *frame;
  };
  for (const Case &c : {Case{CLIENT_LED_H2O, LED_GREEN, "i2c-3 w20 F7"}, Case{CLIENT_LED_H2, LED_RED, "i2c-3 w20 77"},
                        Case{CLIENT_LED_H2O, LED_YELLOW, "i2c-3 w20 73"}, Case{CLIENT_LED_H2, LED_YELLOW, "i2c-3 w20 93"},
                        Case{CLIENT_LED_H2O, LED_RED, "i2c-3 w20 8F"}}) {
    b.board.clearLog();
    EXPECT_EQ(setLEDState(c.led, c.state), 0);
    // The port as it is now, then the image with the change.
    EXPECT_THAT(b.board.log(), ElementsAre(StartsWith("i2c-3 r20 "), c.frame));
  }
  b.board.clearLog();
  EXPECT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_RED), 0);
  // The port reads 0B although 8F was written last: pins 2 and 7 are pulled low through the lit
  // LEDs. The raw reading is therefore not simply the inverted image. System red adds 0x01 to
  // 0x70, and 0x71 goes out as 8E.
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 r20 0B", "gpio 67 value 0", "i2c-3 w20 8E"));
  EXPECT_EQ(ledState_g, 0x71);
}

// Yellow has no bits in the image: the port stays at FF and the GPIO line alone lights it.
// Switching off therefore has to lower the line as well.
TEST(StatusLedsRevA, SystemYellowIsTheYellowLine) {
  LedBoard b("A");
  EXPECT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_YELLOW), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 r20 FF", "gpio 67 value 1", "i2c-3 w20 FF"));
  EXPECT_EQ(reported(CLIENT_LED_SYSTEM), LED_YELLOW);
  EXPECT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_OFF), 0);
  EXPECT_EQ(reported(CLIENT_LED_SYSTEM), LED_OFF);
}

// Unlike revision B, a bad identifier does not end the call early. The unchanged image is written
// back, so the result is that of the port transfers: 0 normally, ENXIO when the expander does not
// answer.
TEST(StatusLedsRevA, BadIdentifierRewritesThePortAndGivesItsCode) {
  LedBoard b("A");
  ASSERT_EQ(setLEDState(CLIENT_LED_H2O, LED_GREEN), 0);
  b.board.clearLog();
  int r = -1;
  EXPECT_EQ(captured([&] { r = setLEDState(static_cast<clientLedID_t>(7), LED_RED); }), "Bad LED identifier\n");
  EXPECT_EQ(r, 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 r20 F7", "i2c-3 w20 F7"));
  b.board.fault("/dev/i2c-3 nak 0x20");
  EXPECT_EQ(captured([&] { r = setLEDState(static_cast<clientLedID_t>(0), LED_RED); }), "Bad LED identifier\n");
  EXPECT_EQ(r, ENXIO);
}

TEST(StatusLedsRevA, YellowLineWriteCountsInTheResult) {
  LedBoard b("A");
  b.board.fault(std::string(kYellow) + " write EIO");
  EXPECT_EQ(setLEDState(CLIENT_LED_SYSTEM, LED_GREEN), ENXIO);  // a failed line write gives 6
  // The fault is still active, but the hydrogen LED does not use the yellow line and so is not
  // affected.
  EXPECT_EQ(setLEDState(CLIENT_LED_H2, LED_GREEN), 0);
}

// The line matters for the system LED alone, yet its failure holds back all three outputs. The
// read passes on EIO itself, whereas a failed write to the line comes back as ENXIO.
TEST(StatusLedsRevA, FailedYellowReadWritesNoOutput) {
  LedBoard b("A");
  b.board.fault(std::string(kYellow) + " read EIO");
  clientLedState_t s[3] = {LED_NOT_SUPPORTED, LED_NOT_SUPPORTED, LED_NOT_SUPPORTED};
  EXPECT_EQ(getLEDState(&s[0], &s[1], &s[2]), EIO);
  EXPECT_THAT(s, ElementsAre(LED_NOT_SUPPORTED, LED_NOT_SUPPORTED, LED_NOT_SUPPORTED));
}

// The raw register calls need the LED chip of revision B. On revision A they are refused before
// any transfer, and the dump does not even print its heading.
TEST(StatusLedsRevA, RegisterAccessGivesNine) {
  LedBoard b("A");
  EXPECT_EQ(writeTLCRegister(1, 1), EBADF);
  std::string out = captured([] { EXPECT_EQ(readTLCRegister(), EBADF); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(b.board.log().empty());
}

// fixLedState decodes the pins as the board's LEDs make them read back.
TEST(FixLedState, DecodesTheReadBackPatterns) {
  LedBoard b("A");
  struct Case {
    uint8_t port;
    bool yellowHigh;
    uint8_t image;
  };
  // Each LED is decoded from its own pins. For 0x41, bits 7 to 5 are 010 (red, 0x80), bits 4 to 2
  // are 000 (yellow, 0x0C) and bits 1 and 0 are 01 (green, 0x02), together 0x8E. Patterns that
  // match no colour, such as 0xFB or 0xF3, count as off. With both system pins low, the yellow
  // line decides: low means red, high means no image bit.
  for (const Case &c : {Case{0xFF, false, 0x00}, Case{0xE3, false, 0x0C}, Case{0x1F, false, 0x60},
                        Case{0xFC, false, 0x01}, Case{0xFC, true, 0x00}, Case{0xFD, false, 0x02},
                        Case{0xFE, false, 0x00}, Case{0xF7, false, 0x08}, Case{0xEB, false, 0x10},
                        Case{0xBF, false, 0x40}, Case{0x5F, false, 0x80}, Case{0xFB, false, 0x00},
                        Case{0xF3, false, 0x00}, Case{0x41, false, 0x8E}}) {
    ASSERT_EQ(GPIOKontron::setValue(GPIO_SYS_LED_YELLOW, c.yellowHigh ? GPIO_HIGH : GPIO_LOW), 0);
    EXPECT_EQ(fixLedState(c.port), c.image) << std::hex << int(c.port) << " yellow " << c.yellowHigh;
  }
  b.board.remove("/sys/class/gpio/gpio67");  // a failed read is not low
  EXPECT_EQ(fixLedState(0xFC), 0x00);
}

// Runs through all 27 colour combinations. The expander keeps its pins when a program ends, so a
// new run has to find the image from them or it would change LEDs it did not mean to touch.
TEST(FixLedState, RecoversTheImageAPreviousRunLeftOnTheExpander) {
  LedBoard b("A");
  const clientLedState_t colours[] = {LED_GREEN, LED_YELLOW, LED_RED};
  for (clientLedState_t sys : colours)
    for (clientLedState_t h2o : colours)
      for (clientLedState_t h2 : colours) {
        ASSERT_EQ(setLEDState(CLIENT_LED_SYSTEM, sys), 0);
        ASSERT_EQ(setLEDState(CLIENT_LED_H2O, h2o), 0);
        ASSERT_EQ(setLEDState(CLIENT_LED_H2, h2), 0);
        const uint8_t image = ledState_g;
        uint8_t port = 0;
        ASSERT_EQ(ledDriver_revA.readIO(port), 0);
        // Stands for a fresh process that no longer has the image. The yellow line keeps its
        // level, which fixLedState also reads.
        ledState_g = 0;
        EXPECT_EQ(fixLedState(port), image) << int(sys) << int(h2o) << int(h2);
      }
}

}  // namespace
