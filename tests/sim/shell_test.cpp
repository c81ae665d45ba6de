// Board files written by a shell script: a redirection is open, dup2 onto
// standard output, close, write, dup2 back; the device sees the write and
// hears of the close once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"

using testing::ElementsAre;
using testing_board::Board;

namespace {

TEST(ShellOnTheBoard, EchoIntoSysfsReachesTheGpioLines) {
  Board b;
  auto r = b.run({"/bin/sh", "-c",
                  "echo 67 > /sys/class/gpio/export && echo out > /sys/class/gpio/gpio67/direction && "
                  "echo 1 > /sys/class/gpio/gpio67/value && echo 67 > /sys/class/gpio/export"});
  EXPECT_NE(r.status, 0);  // the second export is refused
  EXPECT_THAT(b.log(), ElementsAre("gpio export 67", "gpio 67 direction out", "gpio 67 value 1", "gpio export 67 EBUSY"));
  EXPECT_EQ(b.read("/sys/class/gpio/gpio67/value"), "1\n");
}

TEST(ShellOnTheBoard, DescriptorsSavedWithFcntlKeepTheirFile) {
  Board b;
  // exec 3> keeps the export file open on fd 3 (F_DUPFD / dup2 inside the shell).
  auto r = b.run({"/bin/sh", "-c", "exec 3>/sys/class/gpio/export; echo 64 >&3; echo 65 >&3; exec 3>&-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("gpio export 64", "gpio export 65"));
}

}  // namespace
