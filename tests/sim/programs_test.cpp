// Programs built with the distribution's hardening flags call the checking
// forms of the file functions; they reach the board's devices as the plain
// forms do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "board.h"

using testing::ElementsAre;
using testing_board::Board;

namespace {

TEST(FortifiedProgram, ReadAndPreadReachTheGpioLine) {
  Board b;
  ASSERT_EQ(b.run({SIM_FORTIFIED, "export", "67"}).status, 0);
  b.clearLog();
  auto r = b.run({SIM_FORTIFIED, "gpio", "67"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "read 0\npread 0\n");
  EXPECT_THAT(b.log(), ElementsAre("gpio 67 read-value 0", "gpio 67 read-value 0"));
}

TEST(FortifiedProgram, OpenatAndReadReachTheI2cChip) {
  Board b;
  auto r = b.run({SIM_FORTIFIED, "i2c", "0x40"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "11 11\n");  // MODE1 at power-on, pointer not advancing
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 r40 11 11"));
}

TEST(FortifiedProgram, ReadFaultAppliesToTheCheckingForm) {
  Board b;
  ASSERT_EQ(b.run({SIM_FORTIFIED, "export", "67"}).status, 0);
  b.fault("/sys/class/gpio/gpio67/value read EIO");
  auto r = b.run({SIM_FORTIFIED, "gpio", "67"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::HasSubstr("read: Input/output error"));
}

TEST(FortifiedProgram, LinksResolveInsideTheRootAndAreReportedAsBoardPaths) {
  Board b;
  ASSERT_EQ(symlink("ttymxc3", b.path("/dev/ttymxc1").c_str()), 0);
  b.write("/dev/ttymxc3", "");
  auto r = b.run({SIM_FORTIFIED, "link", "/dev/ttymxc1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "readlink ttymxc3\nrealpath /dev/ttymxc3\n");
}

}  // namespace
