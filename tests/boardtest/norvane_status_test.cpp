// What a production script relies on: every bad value refused with a line
// naming it and nothing sent for it, and an exit status that says whether
// everything asked for was done (0), the board could not be used (1) or
// something failed (2).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "program.h"

using norvane_test::Background;
using norvane_test::logLines;
using norvane_test::norvane;
using norvane_test::norvaneRedirected;
using norvane_test::norvaneWithStdout;
using norvane_test::waitUntil;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;

namespace {

const char kRelay0[] = "/sys/class/gpio/gpio68/value";
const char kNone[] = "";

struct BadValue {
  const char *rev;
  const char *option;
  const char *list;
  const char *without;  // the list without the refused item (and what it stopped)
  const char *out;
  const char *err;
};

void PrintTo(const BadValue &c, std::ostream *os) { *os << "rev " << c.rev << " " << c.option << " '" << c.list << "'"; }

class BadValues : public testing::TestWithParam<BadValue> {};

// The refused item adds nothing to the bus: the board sees exactly what it
// sees for the list without it.
TEST_P(BadValues, AreRefusedByNameWithStatusTwoAndNothingSent) {
  const BadValue &c = GetParam();
  Board bad({"--rev", c.rev}), good({"--rev", c.rev});
  auto r = norvane(bad, {c.option, c.list});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  auto without = norvane(good, {c.option, c.without});
  EXPECT_EQ(without.out + without.err, "");
  EXPECT_EQ(bad.log(), good.log());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadValues,
    testing::Values(
        // Status LEDs: a word that names no state, on both revisions alike.
        BadValue{"B", "-l", "sys=Green", "", "Invalid value for suboption 'sys': /Green/\n", kNone},
        BadValue{"A", "-l", "sys=Green", "", "Invalid value for suboption 'sys': /Green/\n", kNone},
        BadValue{"B", "-l", "h2o=g,h2=x,sys=r", "h2o=g", "Invalid value for suboption 'h2': /x/\n", kNone},
        BadValue{"A", "-l", "h2o=c", "", "Invalid value for suboption 'h2o': /c/\n", kNone},
        BadValue{"B", "-l", "sys=", "", "Invalid value for suboption 'sys': //\n", kNone},
        // Blink period and duty cycle: text is as unsupported as a number out
        // of range, and the list goes on.
        BadValue{"B", "-l", "per=abc,h2=g", "h2=g", kNone, "Value not supported\n"},
        BadValue{"B", "-l", "per=", "", kNone, "Value not supported\n"},
        BadValue{"B", "-l", "cyc=abc", "", kNone, "Value not supported\n"},
        BadValue{"B", "-l", "cyc=50%,per=nan,sys=g", "sys=g", kNone, "Value not supported\nValue not supported\n"},
        // Current outputs.
        BadValue{"B", "-o", "cur1=abc", "", "Invalid value for suboption 'cur1': /abc/\n", kNone},
        BadValue{"B", "-o", "cur1=", "", "Invalid value for suboption 'cur1': //\n", kNone},
        BadValue{"B", "-o", "mod1=420,cur2=10mA,cur1=5", "mod1=420", "Invalid value for suboption 'cur2': /10mA/\n",
                 kNone},
        BadValue{"B", "-o", "cur=nan", "", "Invalid value for suboption 'cur': /nan/\n", kNone},
        BadValue{"B", "-o", "cur= ", "", "Invalid value for suboption 'cur': / /\n", kNone},
        BadValue{"B", "-o", "mod2=4-20,out2=on", "", kNone, "No match found for token: /4-20/\n"},
        // The register tool: values, register numbers, colour fields.
        BadValue{"B", "-t", "set=abc", "", "Invalid value for suboption 'set': /abc/\n", kNone},
        BadValue{"B", "-t", "set=", "", "Invalid value for suboption 'set': //\n", kNone},
        BadValue{"B", "-t", "reg=0x99,set=1", "", "Invalid value for suboption 'reg': /0x99/\n", kNone},
        BadValue{"B", "-t", "reg=0x20,set=1", "", "Invalid value for suboption 'reg': /0x20/\n", kNone},
        BadValue{"B", "-t", "reg=abc,set=1", "", "Invalid value for suboption 'reg': /abc/\n", kNone},
        BadValue{"B", "-t", "reg=08,set=1", "", "Invalid value for suboption 'reg': /08/\n", kNone},
        BadValue{"B", "-t", "h2o=abc", "", "Invalid value for suboption 'h2o': /abc/\n", kNone},
        BadValue{"B", "-t", "h2o=1:2:3,h2=10:20x:30", "h2o=1:2:3", "Invalid value for suboption 'h2': /10:20x:30/\n",
                 kNone},
        // Names that are no sub-option.
        BadValue{"B", "-r", "rel0=on,rel3=on,rel1=on", "rel0=on", kNone, "No match found for token: /rel3=on/\n"},
        BadValue{"B", "-n", "led9=on", "", kNone, "No match found for token: /led9=on/\n"}));

// What the refusal leaves: the LED as it was, on either revision.
TEST(BadValuesLeave, AStatusLedAsItWasOnBothRevisions) {
  for (const char *rev : {"A", "B"}) {
    Board b({"--rev", rev});
    auto r = norvane(b, {"-l", "sys=g,h2o=r", "-l", "sys=Green,h2o=o", "-i"});
    EXPECT_EQ(r.status, 2) << rev;
    EXPECT_THAT(r.out, HasSubstr("Invalid value for suboption 'sys': /Green/\nLED information\n"
                                 "System LED=GREEN\nHydrogen LED=OFF\nMoisture LED=RED\n"))
        << rev;
  }
}

struct StatusCase {
  const char *what;
  std::vector<std::string> board;   // boardsim init arguments
  std::vector<std::string> faults;  // after a first run has brought the board up
  std::vector<std::string> args;
  int status;
  const char *says;  // in standard output
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.what; }

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, SaysWhetherEverythingAskedForWasDone) {
  const StatusCase &c = GetParam();
  Board b(c.board);
  ASSERT_EQ(norvane(b, {}).status, 0);
  for (auto &f : c.faults) b.fault(f);
  auto r = norvane(b, c.args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(c.says));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ExitStatus,
    testing::Values(
        StatusCase{"nothing asked", {}, {}, {}, 0, ""},
        StatusCase{"everything done",
                   {},
                   {},
                   {"-r", "rel0=on", "-n", "led1=on", "-h", "on", "-f", "on", "-l", "sys=y,per=1,cyc=50", "-o",
                    "mod1=420,mod2=420,out1=on,cur1=10,cur=12,clr,rst", "-t", "reg=0x0b,set=5,flg,clrflag,h2o=1:2:3,rst", "-i"},
                   0,
                   "Set register [0B] to [05]\n"},
        StatusCase{"-r write", {}, {"/sys/class/gpio/gpio68/value write EIO"}, {"-r", "rel0=on"}, 2,
                   "Error while writing new state to relay 0: No such device or address (6)\n"},
        StatusCase{"-n write", {}, {"/sys/class/gpio/gpio65/value write EIO"}, {"-n", "led1=on"}, 2,
                   "Error while writing new state to on-board LED 1: No such device or address (6)\n"},
        StatusCase{"-h write", {}, {"/sys/class/gpio/gpio71/value write EIO"}, {"-h", "on"}, 2,
                   "Error while writing new state to heater: No such device or address (6)\n"},
        StatusCase{"-f write", {}, {"/sys/class/gpio/gpio72/value write EIO"}, {"-f", "on"}, 2,
                   "Error while writing new state to fan: No such device or address (6)\n"},
        StatusCase{"-l write", {}, {"/dev/i2c-3 nak 0x40 0x8C"}, {"-l", "h2=g"}, 2,
                   "Error while writing to DEL controller: No such device or address (6)\n"},
        // Revision A has no blink settings; its code is shown, not dropped.
        StatusCase{"-l per on revision A", {"--rev", "A"}, {}, {"-l", "per=1,cyc=50"}, 2,
                   "Error while writing to DEL controller: No such device (19)\n"
                   "Error while writing to DEL controller: No such device (19)\n"},
        StatusCase{"-o write", {}, {"/dev/spidev1.0 message EIO 3"}, {"-o", "mod1=420"}, 2,
                   "Error while setting mode: Input/output error (5)"},
        StatusCase{"-o clr", {}, {"/sys/class/gpio/gpio74/value write EIO"}, {"-o", "clr"}, 2,
                   "Error while setting current: No such device or address (6)"},
        StatusCase{"-o open", {}, {"/dev/spidev1.0 open ENOENT"}, {"-o", "clr", "-r", "rel0=on"}, 1,
                   "Can't open 4-20ma output device: No such file or directory (2)\n"},
        StatusCase{"-t on revision A", {"--rev", "A"}, {}, {"-t", "get"}, 2,
                   "Error while reading TCL controller: Bad file descriptor (9)\n"},
        StatusCase{"-i read", {}, {"/sys/class/thermal/thermal_zone0/temp read EIO"}, {"-i"}, 2,
                   "Board temperature=Error reading state: Input/output error (5)\n"},
        StatusCase{"-m read", {"--vtime"}, {"/dev/spidev0.1 message EIO"}, {"-m"}, 2,
                   "Input read failed 1000 of 1000 times: Input/output error (5)\n"},
        StatusCase{"-w open", {}, {"/dev/watchdog open EBUSY"}, {"-w", "-r", "rel0=on"}, 2,
                   "Can't kick the watchdog, it may already be in used\n"},
        StatusCase{"unknown option", {}, {}, {"-x", "-r", "rel0=on"}, 2, "Usage: Norvane "},
        StatusCase{"missing argument", {}, {}, {"-r", "rel0=on", "-t"}, 2, "Usage: Norvane "},
        StatusCase{"bring-up", {}, {"/dev/i2c-3 nak 0x40"}, {"-x", "-r", "rel0=on"}, 1,
                   "Hardware can't be initialized correctly: Input/output error (5)\n"}));

TEST(ExitStatusOutput, AFailedWriteToStandardOutputIsSaidOnStandardErrorWithStatusTwo) {
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/full", "Can't write to standard output: No space left on device (28)\n"},
  };
  for (const auto &[path, err] : cases) {
    Board b;
    auto r = norvaneWithStdout(b, path, {"-i", "-r", "rel0=on"});
    EXPECT_EQ(r.status, 2) << path;
    EXPECT_EQ(r.err, err) << path;
    EXPECT_EQ(b.read(kRelay0), "1\n") << path;
    EXPECT_THAT(b.log(), testing::Not(testing::Contains(HasSubstr("w00")))) << path;
    // Nothing to print is nothing that failed.
    r = norvaneWithStdout(b, path, {"-r", "rel0=off"});
    EXPECT_EQ(r.status, 0) << path;
    EXPECT_EQ(r.err, "") << path;
  }
}

// A closed standard descriptor would give its number to the first device
// opened, and what is printed would go out on that bus: Norvane puts
// /dev/null there first, so the board sees exactly what it sees with the
// descriptors open, and the run is as good as one with them open.
TEST(ClosedStandardDescriptors, WriteNothingToAnyBus) {
  struct Case {
    std::vector<std::string> args;
    std::vector<const char *> closings;
  };
  const Case cases[] = {{{"-i", "-r", "rel0=on"}, {"<&-", ">&-", "2>&-", "<&- >&-", "<&- >&- 2>&-"}},
                        {{"-m"}, {"<&- >&- 2>&-"}}};
  for (const auto &[args, closings] : cases) {
    Board open({"--vtime"});
    auto reference = norvane(open, args);
    ASSERT_EQ(reference.status, 0) << reference.out;
    for (const char *closing : closings) {
      SCOPED_TRACE(args[0] + " " + closing);
      Board b({"--vtime"});
      auto r = norvaneRedirected(b, closing, args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(b.log(), open.log());
    }
  }
}

// ---- -s and -b on what is no serial port ---------------------------------------

TEST(NotASerialPort, ARegularFileIsRefusedAndLeftByteForByte) {
  Board b;
  const std::string victim = b.root() + "/victim";
  const std::string content = "keep\nthese bytes\n";
  testing_board::runProcess({"/bin/sh", "-c", "printf 'keep\\nthese bytes\\n' > \"$0\"", victim}, {});
  ASSERT_EQ(testing_board::readHostFile(victim), content);
  for (const char *option : {"-s", "-b"}) {
    auto r = norvane(b, {option, victim, "-r", "rel0=on"});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out, "Can't use serial port (" + victim + "): not a terminal\n") << option;
    EXPECT_EQ(testing_board::readHostFile(victim), content) << option;
    // Refused at once, as a port that does not open: the run goes on.
    EXPECT_EQ(b.read(kRelay0), "1\n") << option;
    norvane(b, {"-r", "rel0=off"});
  }
}

TEST(NotASerialPort, DevNullIsRefusedAtOnce) {
  Board b;
  for (const char *option : {"-s", "-b"}) {
    auto r = norvane(b, {option, "/dev/null"});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out, "Can't use serial port (/dev/null): not a terminal\n") << option;
    EXPECT_EQ(r.err, "") << option;
  }
}

// Opening the watchdog starts it: a board would reset a timeout after the
// refusal. The kernel tells it is no terminal before anything opens it.
TEST(NotASerialPort, TheWatchdogIsRefusedWithoutBeingOpened) {
  Board b;
  for (const char *option : {"-s", "-b"}) {
    b.clearLog();
    auto r = norvane(b, {option, "/dev/watchdog", "-r", "rel0=on"});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out, "Can't use serial port (/dev/watchdog): not a terminal\n") << option;
    EXPECT_EQ(r.err, "") << option;
    EXPECT_THAT(b.log(), testing::Not(testing::Contains(HasSubstr("watchdog")))) << option;
    EXPECT_EQ(b.read(kRelay0), "1\n") << option;
    norvane(b, {"-r", "rel0=off"});
  }
}

// A terminal the kernel lists under its tty subsystem is opened and used.
TEST(NotASerialPort, ATerminalOtherThanTheBoardsPortsIsUsed) {
  Board b;
  auto r = norvane(b, {"-s", "/dev/ptmx"});
  // A pty master has no RS-485 mode (under qemu-arm the request is not even
  // known); the greeting goes out.
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out, testing::StartsWith("Can't configure serial port: "));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

// A directory and a missing path are refused as before, unopened.
TEST(NotASerialPort, ADirectoryOrAMissingPathSaysWhy) {
  Board b;
  const std::string dir = b.root();
  for (const char *option : {"-s", "-b"}) {
    auto r = norvane(b, {option, dir});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out, "Can't open serial port (" + dir + "): Is a directory (21)\n") << option;
    r = norvane(b, {option, "/nonexistent/tty"});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out, "Can't open serial port (/nonexistent/tty): No such file or directory (2)\n") << option;
  }
}

// ---- -w when the watchdog's writes fail ------------------------------------------

TEST(WatchdogWrites, FailingAndWorkingAgainAreEachSaidOnceAndTheKicksGoOn) {
  Board b({"--vtime"});
  b.fault("/dev/watchdog write EIO");
  Background n(b, {"-w"});
  const char kFailing[] = "Can't kick the watchdog: Input/output error (5)\n";
  ASSERT_TRUE(waitUntil([&] { return n.out() == kFailing || !n.running(); })) << n.out();
  // Virtual time: many more tries fail meanwhile, and still say nothing.
  usleep(100000);
  EXPECT_EQ(n.out(), kFailing);
  b.clearFaults();
  ASSERT_TRUE(waitUntil([&] { return logLines(b, "watchdog write").size() >= 3 || !n.running(); }));
  EXPECT_TRUE(n.running());
  EXPECT_EQ(n.stop(), 128 + SIGTERM);
  EXPECT_EQ(n.out(), std::string(kFailing) + "Watchdog kicked again\n");
  auto writes = logLines(b, "watchdog write");
  ASSERT_GE(writes.size(), 3u);
  // The kicks went on while they failed: the first that worked came some
  // half seconds after the open, and each after it half a second later.
  double last = std::atof(writes[0].substr(writes[0].rfind(' ') + 1).c_str());
  EXPECT_GE(last, 1.5) << writes[0];
  for (size_t i = 1; i < 3; ++i) {
    double t = std::atof(writes[i].substr(writes[i].rfind(' ') + 1).c_str());
    EXPECT_GE(t - last, 0.5) << writes[i];
    EXPECT_LT(t - last, 0.75) << writes[i];
    last = t;
  }
}

}  // namespace
