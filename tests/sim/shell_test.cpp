// Board files written by shell scripts, bash's and dash's: a redirection is
// open, dup2 onto standard output, close, write, dup2 back; the device sees
// the write and hears of the close once. bash's builtins print through
// stdio, dash writes itself; commands started with a redirection take the
// device with them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;

namespace {

class Shell : public testing::TestWithParam<const char *> {
protected:
  bool dash() const { return std::string(GetParam()) == "/bin/dash"; }
  // dash names no cause of a failed write.
  std::string writeError(const std::string &bashText) const { return dash() ? "I/O error" : bashText; }
};

TEST_P(Shell, EchoIntoSysfsReachesTheGpioLines) {
  Board b;
  auto r = b.run({GetParam(), "-c",
                  "echo 67 > /sys/class/gpio/export && echo out > /sys/class/gpio/gpio67/direction && "
                  "echo 1 > /sys/class/gpio/gpio67/value && echo 67 > /sys/class/gpio/export"});
  EXPECT_NE(r.status, 0);  // the second export is refused, and the shell says so
  EXPECT_THAT(r.err, HasSubstr(writeError("Device or resource busy")));
  EXPECT_THAT(b.log(), ElementsAre("gpio export 67", "gpio 67 direction out", "gpio 67 value 1", "gpio export 67 EBUSY"));
  EXPECT_EQ(b.read("/sys/class/gpio/gpio67/value"), "1\n");
}

TEST_P(Shell, DescriptorsSavedWithFcntlKeepTheirFile) {
  Board b;
  // exec 3> keeps the export file open on fd 3 (F_DUPFD / dup2 inside the shell).
  auto r = b.run({GetParam(), "-c", "exec 3>/sys/class/gpio/export; echo 64 >&3; echo 65 >&3; exec 3>&-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("gpio export 64", "gpio export 65"));
}

TEST_P(Shell, CommandsTakeTheRedirectedDeviceWithThem) {
  Board b;
  auto r = b.run({GetParam(), "-c",
                  "/bin/echo 64 > /sys/class/gpio/export; echo 65 | /usr/bin/tee /sys/class/gpio/export >/dev/null; "
                  "exec 3>/sys/class/gpio/export; /usr/bin/printf 66 >&3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("gpio export 64", "gpio export 65", "gpio export 66"));
}

// tee writes through an unbuffered stream: a refused write is tee's error
// and its exit status, and nothing but what it was given reaches the device.
TEST_P(Shell, RefusedWritesOfCommandsFailThem) {
  Board b;
  b.fault("/sys/class/gpio/export write EIO");
  auto r = b.run({GetParam(), "-c", "echo 75 | /usr/bin/tee /sys/class/gpio/export >/dev/null"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("Input/output error"));
  b.clearFaults();
  r = b.run({GetParam(), "-c",
             "echo 69 > /sys/class/gpio/export; echo 69 | /usr/bin/tee /sys/class/gpio/export >/dev/null"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("Device or resource busy"));
  r = b.run({GetParam(), "-c", "echo 1 | /usr/bin/tee /sys/class/gpio/gpio69/value >/dev/null"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("Operation not permitted"));
  EXPECT_THAT(b.log(), ElementsAre("gpio export 69", "gpio export 69 EBUSY", "gpio 69 value 1 EPERM"));
  EXPECT_FALSE(b.exists("/sys/class/gpio/gpio75"));
  EXPECT_FALSE(b.exists("/sys/class/gpio/gpio0"));
}

TEST_P(Shell, WorksInsideTheBoardsDirectories) {
  Board b;
  auto r = b.run({GetParam(), "-c",
                  "cd /sys/class/gpio && echo 70 > export && cd gpio70 && pwd && echo high > direction && "
                  "read v < value && echo \"value $v\" && cat value && test -e ../gpio70/value && echo exists"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "/sys/class/gpio/gpio70\nvalue 1\n1\nexists\n");
  std::vector<std::string> log = {"gpio export 70", "gpio 70 direction high", "gpio 70 read-value 1"};
  if (dash()) log.push_back("gpio 70 read-value ");  // dash's read takes a byte at a time: the line feed
  log.push_back("gpio 70 read-value 1");
  EXPECT_EQ(b.log(), log);
}

TEST_P(Shell, FaultsApplyToRedirections) {
  Board b;
  b.fault("/sys/class/gpio/export write EIO");
  auto r = b.run({GetParam(), "-c", "echo 67 > /sys/class/gpio/export"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr(writeError("Input/output error")));
  EXPECT_TRUE(b.log().empty());
  EXPECT_FALSE(b.exists("/sys/class/gpio/gpio67"));
}

TEST_P(Shell, PathsNothingServesAreRefused) {
  Board b;
  auto r = b.run({GetParam(), "-c", "echo rising > /sys/class/gpio/edge"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("Permission denied"));
  EXPECT_FALSE(b.exists("/sys/class/gpio/edge"));
  EXPECT_THAT(b.log(), ElementsAre("/sys/class/gpio/edge open for writing: not simulated EACCES"));
}

INSTANTIATE_TEST_SUITE_P(BashAndDash, Shell, testing::Values("/bin/bash", "/bin/dash"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           return std::string(i.param).substr(5);
                         });

}  // namespace
