// -o current outputs, -i the device report and -m input statistics, end to
// end on simulated boards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "program.h"

using norvane_test::Background;
using norvane_test::logLines;
using norvane_test::norvane;
using norvane_test::waitUntil;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing_board::Board;

namespace {

// The lines of the report's output section, from "Current" to "Status #2".
std::string outputSection(const std::string &report) {
  // Both markers start with the newline that ends the line before, so a title matches only where
  // it opens a line. The second also takes in the blank line that separates the sections.
  size_t from = report.find("\n4-20ma output\n");
  size_t to = report.find("\n\n4-20ma input\n");
  // Without both headings the whole report is returned, so the comparison that fails then shows
  // everything that was printed.
  if (from == std::string::npos || to == std::string::npos) return report;
  // The output heading is 15 characters long with its two newlines, so this moves to the first
  // character of "Current #1".
  from += 15;
  // The newline at `to` ends the "Status #2" line. The extra 1 keeps it, because the expected
  // sections end with a newline too.
  return report.substr(from, to + 1 - from);
}

// One command line for a board fresh from power-on, with everything it may print. An empty out and
// err also mean that exit status 0 is expected, otherwise 2.
struct OutputCase {
  std::vector<std::string> args;
  const char *out;  // what -o prints
  const char *err;
  const char *section;  // the report's output section afterwards
};

// GoogleTest finds this overload by the argument's type and prints the options of a failing case
// instead of its raw bytes.
void PrintTo(const OutputCase &c, std::ostream *os) {
  for (auto &a : c.args) *os << a << " ";
}

class CurrentOutputs : public testing::TestWithParam<OutputCase> {};

// Two separate runs share one board: the first sets the outputs and the second, which gets no -o,
// reports them. The section can therefore match only if the settings reached the simulated board
// and outlived the first process.
TEST_P(CurrentOutputs, SetByTheListAndReadBackInTheReport) {
  const OutputCase &c = GetParam();
  Board b;
  auto r = norvane(b, c.args);
  // Every message here says that something failed.
  EXPECT_EQ(r.status, r.out.empty() && r.err.empty() ? 0 : 2);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  auto report = norvane(b, {"-i"});
  EXPECT_EQ(outputSection(report.out), c.section);
}

const char kNone[] = "";
// The output section as the converters give it when nothing was set. It is also what must remain
// when a list is refused at its first effective item, and after a reset. The trailing spaces and
// tabs are part of the compared text.
const char kPowerOn[] =
    "Current #1=0.000 ma  \t\t\tCurrent #2=0.000 ma\n"
    "Control #1=off     \t\t\tControl #2=off\n"
    "Mode #1   =Not set \t\t\tMode #2   =Not set\n"
    "Status #1=\nStatus #2=\n";

// Items take effect from left to right, also across several -o options, and the first refused one
// ends its list. In "mod1=420,cur1=nan,cur2=10" the mode stays set, output 1 rests at 4.000 mA,
// the bottom of its range, and output 2 keeps 0.000. Missing values and bad numbers are named on
// standard output, unmatched tokens on standard error. A value given to rst is ignored.
INSTANTIATE_TEST_SUITE_P(
    Lists, CurrentOutputs,
    testing::Values(
        OutputCase{{"-o", ""}, kNone, kNone, kPowerOn},
        OutputCase{{"-o", "mod1=420,mod2=020,out1=on", "-o", "cur1=10,cur2=16"}, kNone, kNone,
                   "Current #1=10.000ma  \t\t\tCurrent #2=16.000ma\n"
                   "Control #1=on      \t\t\tControl #2=off\n"
                   "Mode #1   =4-20ma  \t\t\tMode #2   =0-20ma\n"
                   "Status #1=\nStatus #2=\n"},
        OutputCase{{"-o", "mod1=420,mod2=024,cur=12,out2=on"}, kNone, kNone,
                   "Current #1=12.000ma  \t\t\tCurrent #2=12.000ma\n"
                   "Control #1=off     \t\t\tControl #2=on\n"
                   "Mode #1   =4-20ma  \t\t\tMode #2   =0-24ma\n"
                   "Status #1=\nStatus #2=\n"},
        // Only "on" in lower case enables.
        OutputCase{{"-o", "out1=on,out2=on", "-o", "out1=ON"}, kNone, kNone,
                   "Current #1=0.000 ma  \t\t\tCurrent #2=0.000 ma\n"
                   "Control #1=off     \t\t\tControl #2=on\n"
                   "Mode #1   =Not set \t\t\tMode #2   =Not set\n"
                   "Status #1=\nStatus #2=\n"},
        OutputCase{{"-o", "mod2=4-20,out2=on"}, kNone, "No match found for token: /4-20/\n", kPowerOn},
        OutputCase{{"-o", "mod1=420,out1=on,cur1=10", "-o", "rst=5"}, kNone, kNone, kPowerOn},
        OutputCase{{"-o", "cur1"}, "Missing value for suboption 'cur1'\n", kNone, kPowerOn},
        OutputCase{{"-o", "out2"}, "Missing value for suboption 'out2'\n", kNone, kPowerOn},
        OutputCase{{"-o", "rst,clr,cur9=1,out1=on"}, kNone, "No match found for token: /cur9=1/\n", kPowerOn},
        // A current that is no number is refused, and the list ends there.
        OutputCase{{"-o", "mod1=420,cur1=nan,cur2=10"}, "Invalid value for suboption 'cur1': /nan/\n", kNone,
                   "Current #1=4.000 ma  \t\t\tCurrent #2=0.000 ma\n"
                   "Control #1=off     \t\t\tControl #2=off\n"
                   "Mode #1   =4-20ma  \t\t\tMode #2   =Not set\n"
                   "Status #1=\nStatus #2=\n"},
        OutputCase{{"-o", "mod1=420,cur=nan"}, "Invalid value for suboption 'cur': /nan/\n", kNone,
                   "Current #1=4.000 ma  \t\t\tCurrent #2=0.000 ma\n"
                   "Control #1=off     \t\t\tControl #2=off\n"
                   "Mode #1   =4-20ma  \t\t\tMode #2   =Not set\n"
                   "Status #1=\nStatus #2=\n"}));

TEST(CurrentOutputsStatus, AnOpenLoopOnAnEnabledOutputShowsAsIoutFault) {
  // The load is opened when the board is created, so the fault is already there when the output
  // gets enabled.
  Board b({"--set", "ad5420.load1=open"});
  ASSERT_EQ(norvane(b, {"-o", "mod1=420,out1=on"}).status, 0);
  auto r = norvane(b, {"-i"});
  // The expected text runs on through the empty second status, so a fault shown on both outputs
  // would fail as well.
  EXPECT_THAT(r.out, HasSubstr("\nStatus #1=(Iout fault)\nStatus #2=\n"));
}

// ---- -i -----------------------------------------------------------------------

const char kBoardB[] =
    "LED information\n"
    "System LED=GREEN\n"
    "Hydrogen LED=BLUE\n"
    "Moisture LED=YELLOW (BLINK)\n"
    "\n"
    "General\n"
    "Relay0=off\n"
    "Relay1=on\n"
    "Relay2=off\n"
    "Heater=off\n"
    "Fan=on\n"
    "Oil temperature=0.00\n"
    "Board temperature=45.123\n"
    "\n"
    "4-20ma output\n"
    "Current #1=12.000ma  \t\t\tCurrent #2=0.000 ma\n"
    "Control #1=on      \t\t\tControl #2=off\n"
    "Mode #1   =4-20ma  \t\t\tMode #2   =0-24ma\n"
    "Status #1=\n"
    "Status #2=\n"
    "\n"
    "4-20ma input\n"
    "Input current #0=8.38\n"
    "Input current #1=13.57\n"
    "Input current #2=3.20\n";

// Readings that are easy to recognise in the report. The temperature 45123 is in thousandths and
// prints as 45.123. Input codes 1000, 2000 and 0 become 3.19666 + code * 0.00518566, which gives
// 8.38, 13.57 and 3.20 on revision B.
std::vector<std::string> boardOptions(const char *rev) {
  return {"--rev", rev, "--set", "thermal.temp=45123", "--set", "ad7788.code=21845",
          "--set", "adc124s021.ch0=1000", "--set", "adc124s021.ch1=2000", "--set", "adc124s021.ch2=0"};
}

TEST(DeviceReport, RevisionBWithEveryReadSucceeding) {
  Board b(boardOptions("B"));
  auto r = norvane(b, {"-r", "rel1=on", "-f", "on", "-l", "sys=g,h2=b,h2o=cy", "-o",
                       "mod1=420,mod2=024,out1=on,cur1=12", "-i"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kBoardB);
}

TEST(DeviceReport, RevisionAWithEveryReadSucceeding) {
  Board b(boardOptions("A"));
  auto r = norvane(b, {"-l", "sys=r,h2=y,h2o=g", "-h", "on", "-i"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The revision B report serves as a template, and the parts that differ are replaced one by one.
  // Each position is searched for again in the current string, since every replacement may shift
  // the text behind it.
  std::string expected = kBoardB;
  // The range stops before the blank line ahead of "General", so the new text carries no final
  // newline.
  expected.replace(expected.find("System"), expected.find("\n\nGeneral") - expected.find("System"),
                   "System LED=RED\nHydrogen LED=YELLOW\nMoisture LED=GREEN");
  // 38 is the length of the four searched lines without the last newline: 9 + 10 + 10 + 6
  // characters and three newlines between them. It has to change together with that text.
  expected.replace(expected.find("Relay1=on\nRelay2=off\nHeater=off\nFan=on"), 38,
                   "Relay1=off\nRelay2=off\nHeater=on\nFan=off");
  // The extra 1 also removes the newline after "Status #2=", because kPowerOn brings its own. The
  // blank line before the input heading stays. No -o is given in this run, hence the power-on
  // values.
  expected.replace(expected.find("Current #1="), expected.find("\n\n4-20ma input") + 1 - expected.find("Current #1="),
                   kPowerOn);
  // Revision A reads input 0 with its own scale.
  expected.replace(expected.find("#0=8.38"), 7, "#0=7.55");
  EXPECT_EQ(r.out, expected);
}

// Faults to inject and the text they must leave in the report. Several expected texts include the
// line that follows the error, which proves that the next reading was still made and printed.
struct FailureCase {
  const char *what;
  std::vector<std::string> faults;
  std::vector<std::string> lines;  // each must be in the report
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.what; }

class DeviceReportFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(DeviceReportFailures, AFailedReadPrintsItsErrorLineAndTheReportGoesOn) {
  const FailureCase &c = GetParam();
  Board b(boardOptions("B"));
  // A first run without faults brings the board up, so that the faults meet the report's own reads
  // and not the initialisation.
  ASSERT_EQ(norvane(b, {}).status, 0);
  for (auto &f : c.faults) b.fault(f);
  auto r = norvane(b, {"-i"});
  // A single failed read is enough for status 2, even though the rest of the report is complete.
  EXPECT_EQ(r.status, 2);
  for (auto &line : c.lines) EXPECT_THAT(r.out, HasSubstr(line));
  // Every section still comes.
  for (const char *head : {"LED information\n", "\nGeneral\n", "\n4-20ma output\n", "\n4-20ma input\n"})
    EXPECT_THAT(r.out, HasSubstr(head));
  // The last section ends either with its third input or, when the converter itself fails, with
  // one error line in place of all three. Either one shows that the report got to its end.
  EXPECT_THAT(r.out, testing::AnyOf(HasSubstr("Input current #2="), HasSubstr("Can't read 4-20ma input")));
}

// Each case fails one source of the report and expects the system's error text with its number.
// The output device that doesn't open is the exception: its section shrinks to one line without a
// number, and the input heading must still follow after a blank line.
INSTANTIATE_TEST_SUITE_P(
    Reads, DeviceReportFailures,
    testing::Values(
        FailureCase{"LEDs", {"/sys/class/gpio/gpio67/value read EIO"}, {"\nCan't read LED state: Input/output error (5)\n"}},
        FailureCase{"relay 0", {"/sys/class/gpio/gpio68/value read EIO"},
                    {"\nRelay0=Error reading state: Input/output error (5)\nRelay1=off\n"}},
        FailureCase{"relay 2", {"/sys/class/gpio/gpio70/value open EACCES"},
                    {"\nRelay2=Error reading state: Permission denied (13)\nHeater=off\n"}},
        FailureCase{"heater", {"/sys/class/gpio/gpio71/value read EIO"}, {"\nHeater=Error reading state: Input/output error (5)\n"}},
        FailureCase{"fan", {"/sys/class/gpio/gpio72/value read EIO"}, {"\nFan=Error reading state: Input/output error (5)\n"}},
        FailureCase{"oil", {"/dev/spidev0.2 message EIO 1"}, {"\nOil temperature=Error reading state: Input/output error (5)\n"}},
        FailureCase{"board temperature", {"/sys/class/thermal/thermal_zone0/temp read EIO"},
                    {"\nBoard temperature=Error reading state: Input/output error (5)\n"}},
        FailureCase{"board temperature file", {"/sys/class/thermal/thermal_zone0/temp open ENOENT"},
                    {"\nBoard temperature=Error reading state: No such file or directory (2)\n"}},
        FailureCase{"output device", {"/dev/spidev1.0 open ENOENT"}, {"\n4-20ma output\nCan't open device\n\n4-20ma input\n"}},
        // The set-up of a fresh chain takes five frames, the read-backs fail after.
        FailureCase{"output read-backs", {"/dev/spidev1.0 message EIO 5"},
                    {"Current #1=Error reading state: Input/output error (5)\n",
                     "Error while reading control: Input/output error (5)\n",
                     "Error while reading status: Input/output error (5)\n"}},
        FailureCase{"inputs", {"/dev/spidev0.1 message EIO"}, {"\nCan't read 4-20ma input: Input/output error (5)\n"}}));

TEST(BoardTemperature, ZoneFileIsReadAsADecimalIntegerInThousandths) {
  // Used both as the expected text and, by its address, as the mark of the cases that must fail;
  // see the status check below.
  const char kNoData[] = "Board temperature=Error reading state: No data available (61)\n";
  struct {
    const char *text;
    const char *line;
  } cases[] = {
      {"45123\n", "Board temperature=45.123\n"},
      {"-5500", "Board temperature=-5.500\n"},
      // Decimal: a leading 0 is no octal.
      {"0100", "Board temperature=0.100\n"},
      {"010\n", "Board temperature=0.010\n"},
      // Up to 9 bytes make a reading; a longer file would be cut off.
      {"123456789", "Board temperature=123456.789\n"},
      {"12345678\n", "Board temperature=12345.678\n"},
      {"1234567890", kNoData},
      {"1234567890\n", kNoData},
      {"45123\n    ", kNoData},
      // Nothing that reads as a number is no reading.
      {"", kNoData},
      {"\n", kNoData},
      {"abc\n", kNoData},
      {"45123abc", kNoData},
      {"0x10000\n", kNoData},
  };
  // One board serves all cases. Each case overwrites the zone file, so nothing of the previous
  // text is left to be read.
  Board b;
  for (auto &c : cases) {
    b.write("/sys/class/thermal/thermal_zone0/temp", c.text);
    auto r = norvane(b, {"-i"});
    // The newline in front and the one that ends each expected line pin the match to a whole line,
    // so extra digits on either side would not pass.
    EXPECT_THAT(r.out, HasSubstr(std::string("\n") + c.line)) << c.text;
    // This compares pointers, not text: it holds for the entries initialised with kNoData itself.
    // A new failing case must use that array, as a literal with the same words would make status 0
    // expected.
    EXPECT_EQ(r.status, c.line == kNoData ? 2 : 0) << c.text;
  }
}

// ---- -m -----------------------------------------------------------------------

std::string field(const std::string &out, const std::string &input, const std::string &name) {
  // Looks up the input's heading first and then the first matching name behind it, because all
  // three inputs use the same field names. The "=" in the search keeps "rms" from matching
  // "rms(%)". A heading or name that isn't found gives "?", which equals no expected value.
  size_t at = out.find(input + ":\n");
  if (at == std::string::npos) return "?";
  at = out.find("\t" + name + "=", at);
  if (at == std::string::npos) return "?";
  // Skips the tab, the name and the "=", which leaves the value up to the end of its line.
  at += name.size() + 2;
  return out.substr(at, out.find('\n', at) - at);
}

TEST(InputStatistics, ConstantInputsGiveTheirValueAsMeanAndNoDeviation) {
  // Virtual time spares the test the real pauses between the samples.
  Board b({"--vtime", "--set", "adc124s021.ch0=1000", "--set", "adc124s021.ch1=2000", "--set", "adc124s021.ch2=4095"});
  auto r = norvane(b, {"-m"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The expression must match the entire output, so a failure line after the three blocks would be
  // noticed. Letters and a minus sign are allowed in the deviations because they may print as
  // "nan" or "-nan".
  EXPECT_THAT(r.out, MatchesRegex("(input[0-2]:\n\tcur=[0-9.]+\n\tmoy=[0-9.]+\n\trms=[-a-z0-9.]+\n\trms\\(%\\)=[-a-z0-9.]+\n){3}"));
  // Code 1000 gives 3.19666 + 1000 * 0.00518566 = 8.38232, and code 2000 below gives 13.56798.
  EXPECT_EQ(field(r.out, "input0", "cur"), "8.382320");
  EXPECT_EQ(field(r.out, "input1", "cur"), "13.567980");
  for (const char *in : {"input0", "input1", "input2"}) {
    // Compared as text: the mean of equal samples must agree with the current value in all six
    // printed decimals.
    EXPECT_EQ(field(r.out, in, "moy"), field(r.out, in, "cur")) << in;
    // The squares are formed in single precision, so the deviation is
    // close to 0 rather than 0 (or not a number when the variance comes out
    // slightly negative).
    std::string rms = field(r.out, in, "rms");
    // The bound is checked for real numbers only, since a comparison with nan is false and would
    // fail the test.
    if (rms.find("nan") == std::string::npos) {
      EXPECT_LT(std::atof(rms.c_str()), 0.01) << in;
    }
  }
}

TEST(InputStatistics, InputsThatCannotBeReadGiveZerosAndTheFailureCount) {
  Board b({"--vtime"});
  // Brings the board up first, so that the fault added next hits the sampling.
  ASSERT_EQ(norvane(b, {}).status, 0);
  b.fault("/dev/spidev0.1 message EIO");
  auto r = norvane(b, {"-m"});
  EXPECT_EQ(r.status, 2);
  for (const char *in : {"input0", "input1", "input2"}) {
    EXPECT_EQ(field(r.out, in, "cur"), "0.000000") << in;
    EXPECT_EQ(field(r.out, in, "moy"), "0.000000") << in;
    // With a mean of 0 the percentage is 0 divided by 0. The sign printed with the resulting nan
    // is not fixed, so both forms pass.
    EXPECT_THAT(field(r.out, in, "rms(%)"), MatchesRegex("-?nan")) << in;
  }
  // The last field is put back in as it was printed, because its sign may vary. This way the test
  // can require the failure count to follow directly after it and to end the output.
  EXPECT_THAT(r.out, testing::EndsWith("\trms(%)=" + field(r.out, "input2", "rms(%)") +
                                       "\nInput read failed 1000 of 1000 times: Input/output error (5)\n"));
}

// Half of the samples at one set of codes, half at another: the mean lies
// between and the deviation is half the step. Norvane is held after its
// 500th sample (6 set-up requests before them) while the codes change.
TEST(InputStatistics, InputsThatStepHalfWayGiveTheMidpointAndHalfTheStepAsDeviation) {
  Board b({"--vtime", "--set", "adc124s021.ch0=1000", "--set", "adc124s021.ch1=2000", "--set", "adc124s021.ch2=3000"});
  // Operation 506 is the 6 set-up requests plus 500 samples, half of the 1000 taken. A change in
  // the number of set-up requests moves the midpoint and has to be followed here.
  b.hold("/dev/spidev0.1", 506, "Norvane");
  Background n(b, {"-m"});
  // The wait also ends when the process is gone, so a run that never reaches the hold fails at the
  // next check instead of using up the time limit.
  ASSERT_TRUE(waitUntil([&] { return !logLines(b, "/dev/spidev0.1 hold after operation 506").empty() || !n.running(); }));
  ASSERT_TRUE(n.running()) << n.out();
  // The converter's input codes lead its state: channels 0 to 3, 16 bits each.
  const std::string state = "/.boardsim/state/adc124s021";
  std::string codes = b.read(state);
  // Checks the assumed layout before anything is overwritten. The codes are stored low byte first:
  // 1000 is 0x03E8, hence e8 03.
  ASSERT_EQ(codes.substr(0, 6), std::string("\xe8\x03\xd0\x07\xb8\x0b", 6));
  // The explicit length 6 is needed because the text contains zero bytes, which would otherwise
  // end it early. Only the first three channels are replaced, and the rest of the state is written
  // back as it was.
  codes.replace(0, 6, std::string("\xd0\x07\xa0\x0f\x00\x00", 6));  // 2000, 4000 and 0
  b.write(state, codes);
  // Another process's operation there ends the hold: a run without options
  // sets the converter's interface up, which leaves its conversions alone.
  ASSERT_EQ(norvane(b, {}).status, 0);
  ASSERT_EQ(n.wait(), 0) << n.out();
  // One release shows that the other process ended the hold. Had it run out by itself, the samples
  // might not have been split as planned.
  EXPECT_THAT(logLines(b, "/dev/spidev0.1 hold released by"), testing::SizeIs(1));
  const std::string out = n.out();
  // The scale of this board's inputs in mA per code and mA at code 0. Input 0 has another one on
  // revision A.
  const double slope = 0.00518566, offset = 3.19666;
  const struct {
    const char *input;
    int before, after;
  } cases[] = {{"input0", 1000, 2000}, {"input1", 2000, 4000}, {"input2", 3000, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    // For input 0 the two levels are 8.38232 and 13.56798, so the mean is 10.97515, the deviation
    // 2.59283 and the percentage about 23.62. Input 2 steps down from 3000 to 0, which is why the
    // deviation takes the absolute value.
    const double first = offset + c.before * slope, second = offset + c.after * slope;
    const double mean = (first + second) / 2, deviation = std::fabs(second - first) / 2;
    // The current value is that of the latest sample, so it must show the level after the step and
    // nothing of the one before.
    EXPECT_NEAR(std::atof(field(out, c.input, "cur").c_str()), second, 1e-5);
    EXPECT_NEAR(std::atof(field(out, c.input, "moy").c_str()), mean, 1e-4);
    EXPECT_NEAR(std::atof(field(out, c.input, "rms").c_str()), deviation, 1e-4);
    // The tolerance is wider than for the deviation itself, as the factor 100 enlarges its
    // rounding error too.
    EXPECT_NEAR(std::atof(field(out, c.input, "rms(%)").c_str()), deviation / mean * 100, 1e-3);
  }
}

}  // namespace
