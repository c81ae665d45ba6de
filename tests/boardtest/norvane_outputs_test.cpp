// -r relays and -n on-board LEDs: sub-option lists end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.h"

using norvane_test::norvane;
using testing_board::Board;

namespace {

struct ListCase {
  const char *option;
  const char *list;
  const char *out;
  const char *err;
  const char *levels;  // the three lines afterwards, '1' on
  // Optional fault to place on the board before the list runs; null means that nothing fails.
  const char *fault = nullptr;
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.option << " '" << c.list << "'"; }

class Lists : public testing::TestWithParam<ListCase> {};

TEST_P(Lists, SwitchReportAndStopAsTheListSays) {
  const ListCase &c = GetParam();
  Board b;
  // The first run sets up the GPIO lines without a fault, so that a fault added next can only hit
  // the switching itself.
  ASSERT_EQ(norvane(b, {}).status, 0);
  if (c.fault) b.fault(c.fault);
  auto r = norvane(b, {c.option, c.list});
  // Every message here says that something failed.
  EXPECT_EQ(r.status, r.out.empty() && r.err.empty() ? 0 : 2);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  int first = std::string(c.option) == "-r" ? 68 : 64;
  std::string levels;
  // Takes the first character of each level file, leaving out the line feed, so three lines give a
  // text such as "101".
  for (int line = first; line < first + 3; ++line)
    levels += b.read("/sys/class/gpio/gpio" + std::to_string(line) + "/value")[0];
  EXPECT_EQ(levels, c.levels);
}

const char kNone[] = "";

// A missing value or an unknown token, the empty one between two commas included, ends the list
// but keeps what was already done: rel1=on,rel0,rel2=on gives 010. A failed write is reported and
// the list goes on. Any word other than on, in whatever case, switches off, which the cases show
// by turning relay 1 on first.
INSTANTIATE_TEST_SUITE_P(
    Relays, Lists,
    testing::Values(ListCase{"-r", "rel0=on,rel1=off,rel2=On", kNone, kNone, "101"},
                    ListCase{"-r", "rel2=ON", kNone, kNone, "001"},
                    ListCase{"-r", "rel0", "Missing value for suboption 'rel0'\n", kNone, "000"},
                    ListCase{"-r", "rel1=on,rel0,rel2=on", "Missing value for suboption 'rel0'\n", kNone, "010"},
                    ListCase{"-r", "rel3=on,rel0=on", kNone, "No match found for token: /rel3=on/\n", "000"},
                    ListCase{"-r", "REL0=on", kNone, "No match found for token: /REL0=on/\n", "000"},
                    ListCase{"-r", "rel0=on,,rel1=on", kNone, "No match found for token: //\n", "100"},
                    ListCase{"-r", "", kNone, kNone, "000"},
                    ListCase{"-r", "rel1=on,rel1=yes", kNone, kNone, "000"},
                    ListCase{"-r", "rel1=on,rel1=1", kNone, kNone, "000"},
                    ListCase{"-r", "rel1=on,rel1=", kNone, kNone, "000"},
                    ListCase{"-r", "rel0=on,rel1=on", "Error while writing new state to relay 0: Permission denied (13)\n",
                             kNone, "010", "/sys/class/gpio/gpio68/value open EACCES"},
                    ListCase{"-r", "rel2=on,rel0=on", "Error while writing new state to relay 2: No such device or address (6)\n",
                             kNone, "100", "/sys/class/gpio/gpio70/value short 0"}));

// The same rules under the LED names. A relay name is unknown to -n, and a failed write to LED 0
// still lets LED 1 light.
INSTANTIATE_TEST_SUITE_P(
    OnBoardLeds, Lists,
    testing::Values(ListCase{"-n", "led2=on", kNone, kNone, "001"},
                    ListCase{"-n", "led0=On,led1=on,led2=off", kNone, kNone, "110"},
                    ListCase{"-n", "led1", "Missing value for suboption 'led1'\n", kNone, "000"},
                    ListCase{"-n", "led3=on,led0=on", kNone, "No match found for token: /led3=on/\n", "000"},
                    ListCase{"-n", "rel0=on", kNone, "No match found for token: /rel0=on/\n", "000"},
                    ListCase{"-n", "led0=on,led0=1", kNone, kNone, "000"},
                    ListCase{"-n", "led0=on,led1=on",
                             "Error while writing new state to on-board LED 0: Permission denied (13)\n", kNone, "010",
                             "/sys/class/gpio/gpio64/value open EACCES"}));

}  // namespace
