// sysfs GPIO as scripts and GPIO libraries use it: a line's active_low and
// edge, unexport leaving the pin driven, the banks as gpiochipN, and the
// write-only export file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;
using testing_board::Result;

namespace {

const char kPython[] = "/usr/bin/python3";

std::string shown(const Board &b) { return b.boardsim({"show", b.root()}).out; }

// What a GPIO library does to claim an output (export, direction, then
// active_low written even when it is 0), then active_low turned over: the
// pin keeps its level, value shows it inverted.
TEST(GpioSysfs, ActiveLowInvertsWhatValueShowsNotThePin) {
  Board b;
  Result r = b.run({kPython, "-c",
                    "def w(attr, v): open('/sys/class/gpio/' + attr, 'w').write(v)\n"
                    "def r(attr): return open('/sys/class/gpio/gpio68/' + attr).read().strip()\n"
                    "w('export', '68'); w('gpio68/direction', 'out'); w('gpio68/active_low', '0')\n"
                    "w('gpio68/value', '1'); w('gpio68/active_low', '1')\n"
                    "print(r('active_low'), r('value'))\n"
                    "w('gpio68/value', '1')\n"
                    "print(r('value'))\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 0\n1\n");
  EXPECT_THAT(shown(b), HasSubstr("gpio: 68=out/0/active_low\n"));
  // high and low are levels on the pin, whatever active_low says.
  ASSERT_EQ(b.run({"/bin/sh", "-c", "echo high > /sys/class/gpio/gpio68/direction"}).status, 0);
  EXPECT_EQ(b.read("/sys/class/gpio/gpio68/value"), "0\n");
  EXPECT_THAT(shown(b), HasSubstr("relay 0 (gpio68): on\n"));
}

TEST(GpioSysfs, EdgeOnInputsOnly) {
  Board b;
  // bash names the cause of a failed write.
  Result r = b.run({"/bin/bash", "-c",
                    "cd /sys/class/gpio && echo 75 > export && echo 68 > export && echo out > gpio68/direction; "
                    "cat gpio75/edge; echo both > gpio75/edge && cat gpio75/edge; "
                    "echo rising > gpio68/edge || echo refused; echo sideways > gpio75/edge || echo refused"});
  EXPECT_EQ(r.out, "none\nboth\nrefused\nrefused\n");
  EXPECT_THAT(r.err, HasSubstr("Input/output error"));
  EXPECT_THAT(r.err, HasSubstr("Invalid argument"));
  std::vector<std::string> edges;
  for (const std::string &l : b.log())
    if (l.find("edge") != std::string::npos) edges.push_back(l);
  EXPECT_THAT(edges, ElementsAre("gpio 75 read-edge none", "gpio 75 edge both", "gpio 75 read-edge both",
                                 "gpio 68 edge rising EIO", "gpio 75 edge sideways EINVAL"));
}

// The relay stays energised when its line is unexported; exported again the
// line is the output it was.
TEST(GpioSysfs, UnexportLeavesThePinDriven) {
  Board b;
  ASSERT_EQ(b.run({"/bin/sh", "-c",
                   "cd /sys/class/gpio && echo 0x44 > export && echo high > gpio68/direction && "
                   "echo 69 > export && echo low > gpio69/direction && echo 68 > unexport && echo 69 > unexport"})
                .status,
            0);
  EXPECT_FALSE(b.exists("/sys/class/gpio/gpio68"));
  std::string s = shown(b);
  EXPECT_THAT(s, HasSubstr("gpio: none exported\ngpio not exported, still driven: 68=1 69=0\n"));
  EXPECT_THAT(s, HasSubstr("relay 0 (gpio68): on (not exported, still driven)\n"));
  EXPECT_THAT(s, HasSubstr("relay 1 (gpio69): off (not exported, still driven)\n"));
  Result r = b.run({"/bin/sh", "-c", "cd /sys/class/gpio && echo 68 > export && cat gpio68/direction gpio68/value"});
  EXPECT_EQ(r.out, "out\n1\n");
  EXPECT_THAT(shown(b), HasSubstr("gpio not exported, still driven: 69=0\n"));
}

struct Bank {
  const char *dir, *base, *label;
};

class GpioBanks : public testing::TestWithParam<Bank> {};

TEST_P(GpioBanks, ShowBaseCountAndLabelReadOnly) {
  Board b;
  std::string dir = std::string("/sys/class/gpio/") + GetParam().dir;
  Result r = b.run({"/bin/sh", "-c", "cat " + dir + "/base " + dir + "/ngpio " + dir + "/label; echo 1 > " + dir + "/base"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, std::string(GetParam().base) + "\n32\n" + GetParam().label + "\n");
  EXPECT_THAT(r.err, HasSubstr("Permission denied"));
}

INSTANTIATE_TEST_SUITE_P(SevenOf32, GpioBanks,
                         testing::Values(Bank{"gpiochip0", "0", "209c000.gpio"}, Bank{"gpiochip32", "32", "20a0000.gpio"},
                                         Bank{"gpiochip64", "64", "20a4000.gpio"}, Bank{"gpiochip96", "96", "20a8000.gpio"},
                                         Bank{"gpiochip128", "128", "20ac000.gpio"},
                                         Bank{"gpiochip160", "160", "20b0000.gpio"},
                                         Bank{"gpiochip192", "192", "20b4000.gpio"}),
                         [](const testing::TestParamInfo<Bank> &i) { return std::string(i.param.dir); });

TEST(GpioSysfs, NoBankPastTheLastLine) {
  Board b;
  EXPECT_FALSE(b.exists("/sys/class/gpio/gpiochip224"));
  EXPECT_NE(b.run({"/bin/cat", "/sys/class/gpio/gpiochip224/base"}).status, 0);
}

// export and unexport have nothing to read: opening them for reading fails.
TEST(GpioSysfs, ExportCannotBeRead) {
  Board b;
  Result r = b.run({"/bin/cat", "/sys/class/gpio/export"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "/bin/cat: /sys/class/gpio/export: Permission denied\n");
  r = b.run({kPython, "-c",
             "import os\n"
             "for flags in (os.O_RDONLY, os.O_RDWR):\n"
             "    try: os.open('/sys/class/gpio/unexport', flags)\n"
             "    except PermissionError: print('refused')\n"});
  EXPECT_EQ(r.out, "refused\nrefused\n");
}

}  // namespace
