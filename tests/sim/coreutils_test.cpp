// coreutils and find on the board's directories and nodes: what they show
// is what sysfs and /dev would show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;

namespace {

// The line is exported by one process and listed by another, so the listing also proves that the
// export outlives the shell that made it.
TEST(CoreutilsOnTheBoard, LsListsExportUnexportAndTheExportedLines) {
  Board b;
  ASSERT_EQ(b.run({"/bin/dash", "-c", "echo 67 > /sys/class/gpio/export"}).status, 0);
  auto r = b.run({"/bin/ls", "/sys/class/gpio"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The order is ls's sort by character: gpio67 precedes gpiochip0 because '6' sorts before 'c',
  // and gpiochip128 precedes gpiochip32 because '1' sorts before '3'.
  EXPECT_EQ(r.out,
            "export\ngpio67\ngpiochip0\ngpiochip128\ngpiochip160\ngpiochip192\ngpiochip32\ngpiochip64\ngpiochip96\n"
            "unexport\n");
  r = b.run({"/bin/ls", "-l", "/sys/class/gpio/export", "/dev/i2c-3", "/dev/spidev0.2", "/dev/watchdog"});
  ASSERT_EQ(r.status, 0) << r.err;
  // ls pads the size to line up with the device numbers of the other rows, hence one or more
  // spaces before 4096; [^\n]* keeps the match within one row.
  EXPECT_THAT(r.out, testing::ContainsRegex("--w------- 1 root root +4096 [^\n]* /sys/class/gpio/export\n"));
  EXPECT_THAT(r.out, HasSubstr("crw------- 1 root root  89,   3 "));
  EXPECT_THAT(r.out, HasSubstr("crw------- 1 root root 153,   1 "));
  EXPECT_THAT(r.out, HasSubstr("crw------- 1 root root  10, 130 "));
}

struct StatCase {
  const char *path;
  // %t and %T print the device numbers in hex, so the 89, 3 that ls shows for i2c-3 is 59:3 here,
  // and the watchdog's 10, 130 is a:82.
  const char *expected;  // stat -c '%F %a %s %t:%T'
};

class StatOfNodes : public testing::TestWithParam<StatCase> {};

TEST_P(StatOfNodes, AnswersAsTheKernel) {
  Board b;
  ASSERT_EQ(b.run({"/bin/dash", "-c", "echo 67 > /sys/class/gpio/export"}).status, 0);
  auto r = b.run({"/usr/bin/stat", "-c", "%F %a %s %t:%T", GetParam().path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(GetParam().expected) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatOfNodes,
    testing::Values(StatCase{"/dev/i2c-3", "character special file 600 0 59:3"},
                    StatCase{"/dev/spidev1.0", "character special file 600 0 99:2"},
                    StatCase{"/dev/watchdog", "character special file 600 0 a:82"},
                    StatCase{"/sys/class/gpio/unexport", "regular file 200 4096 0:0"},
                    StatCase{"/sys/class/gpio/gpio67/value", "regular file 644 4096 0:0"},
                    StatCase{"/sys/class/thermal/thermal_zone0/temp", "regular file 444 4096 0:0"},
                    StatCase{"/sys/class/gpio/gpio67", "directory 755 4096 0:0"}));

TEST(CoreutilsOnTheBoard, FindWalksTheBoardsTree) {
  Board b;
  ASSERT_EQ(b.run({"/bin/dash", "-c", "echo 67 > /sys/class/gpio/export"}).status, 0);
  auto r = b.run({"/usr/bin/find", "/sys/class/gpio", "-name", "v*"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "/sys/class/gpio/gpio67/value\n");
  // The digit after gpio keeps the gpiochipN entries out, and -type d drops export and unexport.
  r = b.run({"/usr/bin/find", "/sys/class/gpio/", "-maxdepth", "1", "-type", "d", "-name", "gpio[0-9]*"});
  EXPECT_EQ(r.out, "/sys/class/gpio/gpio67\n");
}

// No export is made here, so gpio67 has no directory. stat goes on after a failed operand, which
// is why both messages appear in one run.
TEST(CoreutilsOnTheBoard, MissingNodesAreMissing) {
  Board b;
  auto r = b.run({"/usr/bin/stat", "/sys/class/gpio/gpio67", "/dev/i2c-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("'/sys/class/gpio/gpio67': No such file or directory"));
  EXPECT_THAT(r.err, HasSubstr("'/dev/i2c-1': No such file or directory"));
}

TEST(CoreutilsOnTheBoard, CatAndCpCopyThroughTheModels) {
  Board b;
  ASSERT_EQ(b.run({"/bin/dash", "-c", "echo 67 > /sys/class/gpio/export; echo out > /sys/class/gpio/gpio67/direction"}).status, 0);
  // Drops the entries of the export and direction writes, so that the exact match at the end sees
  // the two copies alone.
  b.clearLog();
  // cat and cp copy inside the kernel when they can; the devices still see it.
  b.write("/tmp/one", "1\n");
  auto r = b.run({"/bin/cp", b.path("/tmp/one"), "/sys/class/gpio/gpio67/value"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = b.run({"/bin/dash", "-c", "cat /sys/class/gpio/gpio67/value > " + b.path("/tmp/two")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(b.read("/tmp/two"), "1\n");
  // One entry per copy: cat's last read, which finds the end of the file, must not be logged as a
  // second read-value.
  EXPECT_THAT(b.log(), ElementsAre("gpio 67 value 1", "gpio 67 read-value 1"));
}

}  // namespace
