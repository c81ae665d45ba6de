// Norvane's command line: options in order, usage text, exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.h"

using norvane_test::norvane;
using norvane_test::usageText;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing_board::Board;

namespace {

// Level files of the simulated GPIO lines. Reading them directly checks the switches without
// relying on the program's own report.
const char kRelay0[] = "/sys/class/gpio/gpio68/value";
const char kRelay1[] = "/sys/class/gpio/gpio69/value";
const char kHeater[] = "/sys/class/gpio/gpio71/value";
const char kFan[] = "/sys/class/gpio/gpio72/value";

TEST(Driver, WithoutArgumentsBringsTheBoardUpAndPrintsNothing) {
  Board b;
  auto r = norvane(b, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(b.read("/sys/class/gpio/gpio64/direction"), "out\n");
}

TEST(Driver, UnknownOptionOrMissingArgumentPrintsUsageTheOtherOptionsStillRunAndTheStatusIsTwo) {
  struct {
    std::vector<std::string> args;
    const char *diagnostic;  // getopt's own, after the program name
  } cases[] = {
      {{"-x", "-h", "on"}, ": invalid option -- 'x'\n"},
      {{"-h", "on", "-r"}, ": option requires an argument -- 'r'\n"},
  };
  // A new board for each case, so the heater's level can only come from the valid -h option in the
  // same run, whether it stands before or after the faulty one.
  for (const auto &c : cases) {
    Board b;
    auto r = norvane(b, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, usageText());
    // Only the end is compared, because getopt puts the program's name in front of its message.
    EXPECT_THAT(r.err, EndsWith(c.diagnostic));
    EXPECT_EQ(b.read(kHeater), "1\n");
  }
}

// The report between the two -r options must show the relay on, while the level left at the end is
// off. Handling all options of one kind together would fail one of the two checks.
TEST(Driver, OptionsActInCommandLineOrder) {
  Board b;
  auto r = norvane(b, {"-r", "rel0=on", "-i", "-r", "rel0=off"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("\nGeneral\nRelay0=on\n"));
  EXPECT_EQ(b.read(kRelay0), "0\n");
}

TEST(Driver, OperandsAreNotActedOnAndOptionsAfterThemStillAre) {
  Board b;
  // The second argument has its list attached to the option letter, which getopt accepts just like
  // a separate word.
  auto r = norvane(b, {"stray", "-rrel1=on", "word"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(b.read(kRelay1), "1\n");
}

struct OnOffCase {
  std::vector<std::string> args;
  const char *level;
};

TEST(Driver, HeaterAndFanAreOnOnlyForOnIgnoringCase) {
  Board b;
  // The expected levels alternate between 1 and 0 on one board, so each run has to change both
  // lines. A word that was ignored would leave the previous level and be noticed.
  const OnOffCase cases[] = {
      {{"-h", "on", "-f", "on"}, "1\n"}, {{"-h", "1", "-f", "1"}, "0\n"},     {{"-h", "ON", "-f", "oN"}, "1\n"},
      {{"-h", "off", "-f", "off"}, "0\n"}, {{"-hon", "-fON"}, "1\n"},         {{"-h", "0", "-f", "0"}, "0\n"},
      {{"-h", "On", "-f", "On"}, "1\n"},   {{"-h", "yes", "-f", "yes"}, "0\n"},
  };
  for (const auto &c : cases) {
    auto r = norvane(b, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(b.read(kHeater), c.level) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(b.read(kFan), c.level) << c.args[0] << " " << c.args.back();
  }
}

TEST(Driver, FailedHeaterAndFanSwitchesAreReportedAndTheRunGoesOnToStatusTwo) {
  Board b;
  ASSERT_EQ(norvane(b, {}).status, 0);
  // The two faults hit different steps. The heater's file cannot be opened, which reports error
  // 13, while the write to the fan's file takes 0 bytes, which is reported as error 6. The relay
  // option after them must still be carried out.
  b.fault(std::string(kHeater) + " open EACCES");
  b.fault(std::string(kFan) + " short 0");
  auto r = norvane(b, {"-h", "on", "-f", "on", "-r", "rel0=on"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "Error while writing new state to heater: Permission denied (13)\n"
            "Error while writing new state to fan: No such device or address (6)\n");
  EXPECT_EQ(b.read(kHeater), "0\n");
  EXPECT_EQ(b.read(kRelay0), "1\n");
}

TEST(Driver, BoardThatCannotBeInitialisedEndsWithStatusOneBeforeAnyOption) {
  Board b;
  // Without the export file the GPIO lines cannot be set up. The heater's level file therefore
  // never appears, and the unknown -x gets neither usage text nor a getopt message, as options are
  // not looked at.
  b.remove("/sys/class/gpio/export");
  auto r = norvane(b, {"-x", "-h", "on"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, testing::MatchesRegex("(.*\n)?Hardware can't be initialized correctly: [^\n]* \\([0-9]+\\)\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Usage:")));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(b.exists(kHeater));
}

TEST(Driver, CurrentOutputDeviceMissingEndsWithStatusOneAtOnce) {
  // Even an empty list needs the device. Unlike -i, which prints one line for a missing device and
  // goes on, -o ends the run, so relay 0 stays off although its option follows.
  for (const char *list : {"clr", "", "cur1=10"}) {
    Board b;
    b.fault("/dev/spidev1.0 open ENOENT");
    auto r = norvane(b, {"-o", list, "-r", "rel0=on"});
    EXPECT_EQ(r.status, 1) << list;
    EXPECT_EQ(r.out, "Can't open 4-20ma output device: No such file or directory (2)\n") << list;
    EXPECT_EQ(b.read(kRelay0), "0\n") << list;
  }
}

}  // namespace
