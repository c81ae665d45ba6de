// Debian's i2c-tools, unchanged, on the simulated I2C bus 3: their SMBus
// and I2C transfers reach the chip models, are logged as the wire saw them,
// and their results are the chips' registers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "board.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;

namespace {

std::string line(const std::string &text, int n) {
  std::istringstream in(text);
  std::string l;
  for (int i = 0; i <= n && std::getline(in, l); ++i) {
  }
  return l;
}

struct DetectCase {
  const char *rev;
  int row;  // line of the output
  const char *expected;
};

class I2cdetect : public testing::TestWithParam<DetectCase> {};

TEST_P(I2cdetect, ShowsTheChipsOfTheRevision) {
  const DetectCase &c = GetParam();
  Board b({"--rev", c.rev});
  auto r = b.run({"/usr/sbin/i2cdetect", "-y", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line(r.out, c.row), c.expected);
  // One transfer per address: a quick write, or a byte read where a quick
  // write could change an EEPROM or lock a chip (0x30-0x37, 0x50-0x5F).
  auto log = b.log();
  ASSERT_EQ(log.size(), 0x78u - 0x08u);
  EXPECT_EQ(log.front(), "i2c-3 w08 NAK");
  EXPECT_EQ(log[0x30 - 0x08], "i2c-3 r30 NAK");
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, I2cdetect,
    testing::Values(
        // The TLC59108 answers its address, the all-call address and the software reset address.
        DetectCase{"B", 5, "40: 40 -- -- -- -- -- -- -- 48 -- -- 4b -- -- -- -- "},
        DetectCase{"A", 3, "20: 20 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- "},
        DetectCase{"none", 5, "40: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- "}));

TEST(I2cTools, NakFaultHidesTheChip) {
  Board b;
  b.fault("/dev/i2c-3 nak 0x40");
  auto r = b.run({"/usr/sbin/i2cdetect", "-y", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line(r.out, 5), "40: -- -- -- -- -- -- -- -- 48 -- -- 4b -- -- -- -- ");
}

TEST(I2cTools, FunctionsAreWhatTheBusServes) {
  Board b;
  auto r = b.run({"/usr/sbin/i2cdetect", "-F", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Functionalities implemented by /dev/i2c-3:\n"
            "I2C                              yes\n"
            "SMBus Quick Command              yes\n"
            "SMBus Send Byte                  yes\n"
            "SMBus Receive Byte               yes\n"
            "SMBus Write Byte                 yes\n"
            "SMBus Read Byte                  yes\n"
            "SMBus Write Word                 yes\n"
            "SMBus Read Word                  yes\n"
            "SMBus Process Call               yes\n"
            "SMBus Block Write                yes\n"
            "SMBus Block Read                 yes\n"
            "SMBus Block Process Call         no\n"
            "SMBus PEC                        yes\n"
            "I2C Block Write                  yes\n"
            "I2C Block Read                   yes\n");
}

struct ToolCase {
  std::vector<std::string> argv;
  int status;
  const char *out;
  std::vector<std::string> log;
};

class I2cToolRun : public testing::TestWithParam<ToolCase> {};

TEST_P(I2cToolRun, AnswersAsTheTlc59108) {
  const ToolCase &c = GetParam();
  Board b;
  auto r = b.run(c.argv);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(b.log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Table, I2cToolRun,
    testing::Values(
        ToolCase{{"/usr/sbin/i2cget", "-y", "3", "0x40", "0x00"}, 0, "0x11\n", {"i2c-3 w40 00 | r40 11"}},
        // Without auto-increment both bytes come from GRPPWM.
        ToolCase{{"/usr/sbin/i2cget", "-y", "3", "0x40", "0x0a", "w"}, 0, "0xffff\n", {"i2c-3 w40 0A | r40 FF FF"}},
        ToolCase{{"/usr/sbin/i2cget", "-y", "3", "0x41"}, 2, "", {"i2c-3 r41 NAK"}},
        // The chip sends no packet error code: the byte after MODE1 is MODE1 again.
        ToolCase{{"/usr/sbin/i2cget", "-y", "3", "0x40", "0x00", "bp"}, 2, "", {"i2c-3 w40 00 | r40 11 11"}},
        // An SMBus block read takes the first byte as the count: MODE1 with
        // all-register increment reads 0x91, more than a block holds.
        ToolCase{{"/usr/sbin/i2cget", "-y", "3", "0x40", "0x80", "s"}, 2, "", {"i2c-3 w40 80 | r40 91 EPROTO"}},
        ToolCase{{"/usr/sbin/i2ctransfer", "-y", "3", "w1@0x40", "0x8a", "r2"}, 0, "0xff 0x00\n",
                 {"i2c-3 w40 8A | r40 FF 00"}}));

TEST(I2cTools, I2csetChangesTheChipForTheNextProcess) {
  Board b;
  auto r = b.run({"/usr/sbin/i2cset", "-y", "3", "0x40", "0x0b", "0x17"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An I2C block write with auto-increment over PWM0-PWM7.
  r = b.run({"/usr/sbin/i2cset", "-y", "3", "0x40", "0xa2", "0x10", "0x20", "0x30", "i"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w40 0B 17", "i2c-3 w40 A2 10 20 30"));
  // MODE1 reads back the increment flags of the last control byte.
  EXPECT_THAT(b.boardsim({"show", b.root()}).out,
              HasSubstr("tlc59108: B1 00 10 20 30 00 00 00 00 00 FF 17 00 00 92 94 98 90 FF 00\n"));
  r = b.run({"/usr/sbin/i2cget", "-y", "3", "0x40", "0x0b"});
  EXPECT_EQ(r.out, "0x17\n");
}

TEST(I2cTools, I2cdumpShowsThePowerOnRegisters) {
  Board b;
  auto r = b.run({"/usr/sbin/i2cdump", "-y", "3", "0x40"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line(r.out, 1).substr(0, 51), "00: 11 00 00 00 00 00 00 00 00 00 ff 00 00 00 92 94");
  EXPECT_EQ(line(r.out, 2).substr(0, 51), "10: 98 90 ff 00 00 00 00 00 00 00 00 00 00 00 00 00");
  auto log = b.log();
  ASSERT_EQ(log.size(), 256u);  // one byte-data read per register
  EXPECT_EQ(log[0x13], "i2c-3 w40 13 | r40 00");
}

TEST(I2cTools, PlainReadOfARevisionABoard) {
  Board b({"--rev", "A"});
  ASSERT_EQ(b.run({"/usr/sbin/i2cset", "-y", "3", "0x20", "0xbf"}).status, 0);
  auto r = b.run({"/usr/sbin/i2cget", "-y", "3", "0x20"});
  EXPECT_EQ(r.out, "0xbf\n");
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w20 BF", "i2c-3 r20 BF"));
}

}  // namespace
