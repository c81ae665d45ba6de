// Python scripts on the board: file objects write with write(2) at flush
// and close, os.listdir and os.stat see sysfs and /dev.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;

namespace {

// Runs inline Python scripts on a simulated board and checks them from two sides: what the script
// printed, and what the board logged or was told to refuse. Each test makes its own Board, so
// exported lines and faults do not carry over to the next.
const char kPython[] = "/usr/bin/python3";

TEST(PythonOnTheBoard, OpenWriteReachesTheModel) {
  Board b;
  // The export file is never closed by name: CPython drops the unnamed file object when the
  // statement ends, which flushes "68", so gpio68 exists before the next line opens its direction.
  auto r = b.run({kPython, "-c",
                  "open('/sys/class/gpio/export', 'w').write('68')\n"
                  "with open('/sys/class/gpio/gpio68/direction', 'w') as f: f.write('out\\n')\n"
                  "with open('/sys/class/gpio/gpio68/value', 'w') as f: f.write('1')\n"
                  "print(open('/sys/class/gpio/gpio68/value').read().strip())\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_THAT(b.log(), ElementsAre("gpio export 68", "gpio 68 direction out", "gpio 68 value 1", "gpio 68 read-value 1"));
}

TEST(PythonOnTheBoard, RefusedWriteRaises) {
  Board b;
  // Set before the line exists; the script exports 68 itself, and the fault then meets its open of
  // value.
  b.fault("/sys/class/gpio/gpio68/value readonly");
  auto r = b.run({kPython, "-c",
                  "import errno\n"
                  "open('/sys/class/gpio/export', 'w').write('68')\n"
                  "try:\n"
                  "  with open('/sys/class/gpio/export', 'w') as f: f.write('68')\n"
                  "except OSError as e: print('export', errno.errorcode[e.errno])\n"
                  "try:\n"
                  "  open('/sys/class/gpio/gpio68/value', 'w')\n"
                  "except OSError as e: print('value', errno.errorcode[e.errno])\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The second "68" sits in Python's buffer until the with block closes the file, so EBUSY is
  // raised there, still inside the try. EACCES comes from open itself, before any write.
  EXPECT_EQ(r.out, "export EBUSY\nvalue EACCES\n");
  // The buffered write is tried once more when the file object goes, as on the board.
  EXPECT_THAT(b.log(), ElementsAre("gpio export 68", "gpio export 68 EBUSY", "gpio export 68 EBUSY"));
}

TEST(PythonOnTheBoard, ListsAndStatsLikeSysfs) {
  Board b;
  ASSERT_EQ(b.run({"/bin/dash", "-c", "echo 69 > /sys/class/gpio/export"}).status, 0);
  auto r = b.run({kPython, "-c",
                  "import os, stat\n"
                  "print(sorted(os.listdir('/sys/class/gpio')))\n"
                  "print(sorted(e.name for e in os.scandir('/sys/class/gpio/gpio69')))\n"
                  "s = os.stat('/dev/i2c-3'); print(stat.S_ISCHR(s.st_mode), os.major(s.st_rdev), os.minor(s.st_rdev))\n"
                  "s = os.stat('/sys/class/gpio/export'); print(oct(s.st_mode), s.st_size)\n"
                  "print(os.path.exists('/sys/class/gpio/gpio70'), os.path.isdir('/sys/class/gpio/gpio69'))\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Names sort as strings, so gpiochip128 comes before gpiochip32. Mode 0o100200 is a regular file
  // (0o100000) that only its owner may write (0o200).
  EXPECT_EQ(r.out,
            "['export', 'gpio69', 'gpiochip0', 'gpiochip128', 'gpiochip160', 'gpiochip192', 'gpiochip32', "
            "'gpiochip64', 'gpiochip96', 'unexport']\n"
            "['active_low', 'direction', 'edge', 'value']\n"
            "True 89 3\n"
            "0o100200 4096\n"
            "False True\n");
}

}  // namespace
