// -l status LEDs and -t the LED controller's register tool, end to end on
// revision-B (TLC59108) and revision-A (PCF8574) boards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "program.h"

using norvane_test::norvane;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_board::Board;

namespace {

// The TLC59108's twenty registers, from `boardsim show`.
std::vector<int> tlcRegisters(const Board &b) {
  // Picks the line with the 10-character prefix "tlc59108: " from the simulator's listing and
  // parses the words after it as hexadecimal.
  std::istringstream in(b.boardsim({"show", b.root()}).out);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 10, "tlc59108: ") != 0) continue;
    std::vector<int> regs;
    std::istringstream words(line.substr(10));
    for (std::string w; words >> w;) regs.push_back(static_cast<int>(std::strtol(w.c_str(), nullptr, 16)));
    return regs;
  }
  // No matching line gives an empty vector. The tests check for a size of 20 before they first
  // index the result.
  return {};
}

// Register addresses, which are also the indices into the vector from tlcRegisters. Channel n has
// its brightness at PWM0 + n.
enum { MODE1 = 0x00, MODE2 = 0x01, PWM0 = 0x02, GRPPWM = 0x0A, GRPFREQ = 0x0B, LEDOUT0 = 0x0C, LEDOUT1 = 0x0D };

// Cuts at the line feed in front of General, which leaves one newline after the last LED line.
// Anything printed ahead of the report is kept, so the messages of -l are compared along with the
// states.
std::string ledLines(const std::string &report) {
  size_t end = report.find("\nGeneral\n");
  return end == std::string::npos ? report : report.substr(0, end);
}

struct LedCase {
  std::string list;
  const char *out;  // what the program prints before the report
  const char *err;
  const char *leds;  // System, Hydrogen, Moisture LED states in the report
  int status = -1;   // -1: 2 when something was printed, else 0
};

void PrintTo(const LedCase &c, std::ostream *os) { *os << "-l '" << c.list << "'"; }

class StatusLeds : public testing::TestWithParam<LedCase> {};

TEST_P(StatusLeds, SetByColourWordsAndReadBackInTheReport) {
  const LedCase &c = GetParam();
  Board b;
  // The list and the report share one run, so the states are read back after the list has ended,
  // early or not.
  auto r = norvane(b, {"-l", c.list, "-i"});
  // With status at -1 the first character of each expected text decides: either one being
  // non-empty means 2. The case sys=b gives its status explicitly because it prints a message and
  // still ends with 0.
  EXPECT_EQ(r.status, c.status >= 0 ? c.status : *c.out || *c.err ? 2 : 0);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(ledLines(r.out), std::string(c.out) + "LED information\n" + c.leds + "\n");
}

const char kNone[] = "";

// Two kinds of refusal differ here. A bad colour word, a missing value or an unknown name ends the
// list, so h2=r after sys=Green has no effect. A per or cyc value that is not supported prints a
// message and the list goes on, so h2=g still lights the LED. A leading c makes a colour blink,
// but c alone names no state.
INSTANTIATE_TEST_SUITE_P(
    RevisionB, StatusLeds,
    testing::Values(
        LedCase{"sys=y,h2o=r", kNone, kNone, "System LED=YELLOW\nHydrogen LED=OFF\nMoisture LED=RED"},
        LedCase{"h2=cb", kNone, kNone, "System LED=OFF\nHydrogen LED=BLUE (BLINK)\nMoisture LED=OFF"},
        LedCase{"sys=green,h2=cr,h2o=cy", kNone, kNone,
                "System LED=GREEN\nHydrogen LED=RED (BLINK)\nMoisture LED=YELLOW (BLINK)"},
        LedCase{"sys=r,sys=o", kNone, kNone, "System LED=OFF\nHydrogen LED=OFF\nMoisture LED=OFF"},
        // A word that names no state is refused before the library, and the
        // list ends there.
        LedCase{"h2o=g,sys=Green,h2=r", "Invalid value for suboption 'sys': /Green/\n", kNone,
                "System LED=OFF\nHydrogen LED=OFF\nMoisture LED=GREEN"},
        LedCase{"h2o=c", "Invalid value for suboption 'h2o': /c/\n", kNone,
                "System LED=OFF\nHydrogen LED=OFF\nMoisture LED=OFF"},
        LedCase{"h2=", "Invalid value for suboption 'h2': //\n", kNone,
                "System LED=OFF\nHydrogen LED=OFF\nMoisture LED=OFF"},
        // Blue is a state, which the system LED lacks: the library says so,
        // and answers 0.
        LedCase{"sys=b", "LED state not implemented\n", kNone, "System LED=OFF\nHydrogen LED=OFF\nMoisture LED=OFF", 0},
        LedCase{"sys", "Missing value for suboption 'sys'\n", kNone,
                "System LED=OFF\nHydrogen LED=OFF\nMoisture LED=OFF"},
        LedCase{"h2o=g,H2=r,h2=r", kNone, "No match found for token: /H2=r/\n",
                "System LED=OFF\nHydrogen LED=OFF\nMoisture LED=GREEN"},
        LedCase{"per=20,h2=g", kNone, "Value not supported\n", "System LED=OFF\nHydrogen LED=GREEN\nMoisture LED=OFF"},
        LedCase{"per=abc,cyc=100,per=nan,cyc=nan,h2=g", kNone,
                "Value not supported\nValue not supported\nValue not supported\nValue not supported\n",
                "System LED=OFF\nHydrogen LED=GREEN\nMoisture LED=OFF"}));

TEST(StatusLedsGroup, BlinkPeriodAndDutyCycleGoToTheGroupRegisters) {
  Board b;
  auto r = norvane(b, {"-l", "per=2,cyc=25"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  auto regs = tlcRegisters(b);
  ASSERT_EQ(regs.size(), 20u);
  // The blink period is (GRPFREQ + 1) / 24 seconds, so 2 seconds need 47, which is 0x2F. The duty
  // cycle is GRPPWM / 256, so 25 percent is 64, or 0x40.
  EXPECT_EQ(regs[GRPFREQ], 0x2F);
  EXPECT_EQ(regs[GRPPWM], 0x40);
  // Zero is a valid duty cycle, and setting it must overwrite the 0x40 left by the first run.
  r = norvane(b, {"-l", "cyc=0"});
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(tlcRegisters(b)[GRPPWM], 0x00);
}

TEST(StatusLedsGroup, SystemYellowMixesRedAndGreen) {
  Board b;
  ASSERT_EQ(norvane(b, {"-l", "sys=y"}).status, 0);
  auto regs = tlcRegisters(b);
  ASSERT_EQ(regs.size(), 20u);
  EXPECT_EQ(regs[PWM0], 255);
  EXPECT_EQ(regs[PWM0 + 1], 100);
  // Each channel takes two bits in LEDOUT0. The mask keeps channels 0 and 1, and 0x0A is binary 10
  // for both of them.
  EXPECT_EQ(regs[LEDOUT0] & 0x0F, 0x0A);  // channels 1 and 0 in mode 2
}

TEST(StatusLedsFailure, AFailedLedWriteIsReportedAndTheListGoesOn) {
  Board b;
  // The controller refuses the write of PWM5 (moisture red).
  b.fault("/dev/i2c-3 nak 0x40 0x07");
  // The failing item comes first on purpose: the hydrogen LED uses other PWM registers and must
  // still turn green.
  auto r = norvane(b, {"-l", "h2o=r,h2=g", "-i"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out, StartsWith("Error while writing to DEL controller: No such device or address (6)\n"));
  EXPECT_THAT(r.out, HasSubstr("Hydrogen LED=GREEN\n"));
}

// The list names the LEDs in a different order from the report, so a mix-up between them would
// show.
TEST(StatusLedsRevisionA, ColoursOnTheExpanderReadBack) {
  Board b({"--rev", "A"});
  auto r = norvane(b, {"-l", "sys=y,h2o=g,h2=r", "-i"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ledLines(r.out), "LED information\nSystem LED=YELLOW\nHydrogen LED=RED\nMoisture LED=GREEN\n");
}

// ---- -t -----------------------------------------------------------------------

struct TlcCase {
  std::vector<std::string> args;
  const char *out;
  const char *err;
  std::vector<std::pair<int, int>> registers;  // register, value afterwards
  int status = 0;
};

void PrintTo(const TlcCase &c, std::ostream *os) {
  for (auto &a : c.args) *os << a << " ";
}

class TlcTool : public testing::TestWithParam<TlcCase> {};

TEST_P(TlcTool, WritesRegistersAndColoursAsTheListSays) {
  const TlcCase &c = GetParam();
  // A preset error flag value gives flg something recognisable to print, and lets clrflag be seen
  // to bring it to 00.
  Board b({"--set", "tlc59108.eflag=0x5A"});
  auto r = norvane(b, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  auto regs = tlcRegisters(b);
  ASSERT_EQ(regs.size(), 20u);
  for (auto &rv : c.registers) EXPECT_EQ(regs[rv.first], rv.second) << "register " << rv.first;
}

// Numbers follow C notation and keep their low byte: 012 is octal for register 0A, 300 is 0x12C
// and is stored as 2C, 256 becomes 0 and -1 becomes 255. Colour parts left out count as 0 and a
// fourth part is ignored. After a bare reg or an unknown name the list ends: no "Set register"
// line is printed for the set that follows, and MODE1 still holds its set-up value of 01.
INSTANTIATE_TEST_SUITE_P(
    Lists, TlcTool,
    testing::Values(
        TlcCase{{"-t", "reg=0x0b,set=0x05"}, "Set register [0B] to [05]\n", kNone, {{GRPFREQ, 0x05}}},
        TlcCase{{"-t", "set=0x10"}, "Set register [00] to [10]\n", kNone, {{MODE1, 0x10}}},
        // The selected register lives for one option only.
        TlcCase{{"-t", "reg=5", "-t", "set=1"}, "Set register [00] to [01]\n", kNone, {{MODE1, 0x01}, {5, 0}}},
        TlcCase{{"-t", "reg=012,set=300"}, "Set register [0A] to [2C]\n", kNone, {{GRPPWM, 0x2C}}},
        TlcCase{{"-t", "h2o=255:0:0"}, kNone, kNone, {{7, 255}, {8, 0}, {9, 0}}},
        TlcCase{{"-t", "h2o=255"}, kNone, kNone, {{7, 255}, {8, 0}, {9, 0}}},
        TlcCase{{"-t", "h2o=9:9:9,h2o="}, kNone, kNone, {{7, 0}, {8, 0}, {9, 0}}},
        TlcCase{{"-t", "h2o=1:2:3:4"}, kNone, kNone, {{7, 1}, {8, 2}, {9, 3}}},
        // Hydrogen: red PWM3, green PWM2, blue PWM4.
        TlcCase{{"-t", "h2=256:-1:0x20"}, kNone, kNone, {{5, 0}, {4, 255}, {6, 0x20}}},
        TlcCase{{"-t", "h2o"}, "Missing value for suboption 'h2o'\n", kNone, {{7, 0}}, 2},
        TlcCase{{"-t", "reg,set=1"}, "Missing value for suboption 'reg'\n", kNone, {{MODE1, 0x01}}, 2},
        TlcCase{{"-t", "cflg,set=0x10"}, kNone, "No match found for token: /cflg/\n", {{MODE1, 0x01}}, 2},
        TlcCase{{"-t", "flg"}, "TLC Error flags: 5A\n", kNone, {}},
        TlcCase{{"-t", "clrflag,flg"}, "TLC Error flags: 00\n", kNone, {{MODE2, 0x20}}},
        // The reset brings the controller up again: oscillator on, group blinking.
        TlcCase{{"-t", "set=0x10,rst"}, "Set register [00] to [10]\n", kNone, {{MODE1, 0x01}, {MODE2, 0x20}}}));

TEST(TlcToolDump, GetPrintsEveryRegister) {
  Board b;
  auto r = norvane(b, {"-t", "get"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("Dump\nMODE1: 00="));
  // 0x17 is 23, a blink period of 24/24 or one second, and is what the set-up leaves when no
  // period has been given.
  EXPECT_THAT(r.out, HasSubstr("\nGRPFREQ: 0B=17,"));
  EXPECT_THAT(r.out, Not(HasSubstr("Error")));
}

// Failures do not end the list, so all four items leave their lines. The "Set register" line
// appears even though the write after it fails, and unreadable flags are shown as two dashes.
TEST(TlcToolRevisionA, RegisterAccessFailsWithTheLibrarysCodes) {
  Board b({"--rev", "A"});
  auto r = norvane(b, {"-t", "get,set=1,flg,h2o=1:2:3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "Error while reading TCL controller: Bad file descriptor (9)\n"
            "Set register [00] to [01]\n"
            "Error while writing to DEL controller: Bad file descriptor (9)\n"
            "TLC Error flags: --\n"
            "Error while reading TCL controller: No such device (19)\n"
            "Error while reading TCL controller: No such device (19)\n");
}

}  // namespace
