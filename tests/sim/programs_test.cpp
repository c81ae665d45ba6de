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

namespace {

// C stdio on board files: the stream writes through the device's model, so
// the write is logged, acted on, and its faults apply.
TEST(StdioProgram, FprintfIntoTheExportFileExportsTheLine) {
  Board b;
  auto r = b.run({SIM_FORTIFIED, "fprintf", "/sys/class/gpio/export", "69"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("gpio export 69"));
  EXPECT_EQ(b.read("/sys/class/gpio/gpio69/direction"), "in\n");
}

TEST(StdioProgram, RefusedWriteFailsTheStream) {
  Board b;
  ASSERT_EQ(b.run({SIM_FORTIFIED, "export", "69"}).status, 0);
  b.clearLog();
  // The stream writes at fclose; the kernel's EBUSY comes back from there.
  auto r = b.run({SIM_FORTIFIED, "fprintf", "/sys/class/gpio/export", "69"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::HasSubstr("fclose: Device or resource busy"));
  EXPECT_THAT(b.log(), ElementsAre("gpio export 69 EBUSY"));
}

struct StdioFaultCase {
  const char *fault;
  const char *message;
  std::vector<std::string> log;
};

class StdioFaults : public testing::TestWithParam<StdioFaultCase> {};

TEST_P(StdioFaults, ApplyToStreams) {
  const StdioFaultCase &c = GetParam();
  Board b;
  ASSERT_EQ(b.run({SIM_FORTIFIED, "export", "69"}).status, 0);
  b.clearLog();
  b.write("/sys/class/gpio/gpio69/direction", "out\n");
  b.fault(c.fault);
  for (const char *how : {"fprintf", "fdopen"}) {
    auto r = b.run({SIM_FORTIFIED, how, "/sys/class/gpio/gpio69/value", "1"});
    EXPECT_EQ(r.status, 1) << how;
    EXPECT_THAT(r.err, testing::HasSubstr(c.message)) << how;
  }
  EXPECT_EQ(b.read("/sys/class/gpio/gpio69/value"), "0\n");
  std::vector<std::string> twice = c.log;
  twice.insert(twice.end(), c.log.begin(), c.log.end());
  EXPECT_EQ(b.log(), twice);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StdioFaults,
    testing::Values(StdioFaultCase{"/sys/class/gpio/gpio69/value readonly", "Permission denied", {}},
                    StdioFaultCase{"/sys/class/gpio/gpio69/value open EIO", "Input/output error", {}},
                    StdioFaultCase{"/sys/class/gpio/gpio69/value write ENOSPC", "No space left on device", {}},
                    // The stream writes the rest again; the device takes none of it.
                    StdioFaultCase{"/sys/class/gpio/gpio69/value short 0", "Input/output error",
                                   {"/sys/class/gpio/gpio69/value short-write 0 of 2"}}));

TEST(StdioProgram, FgetsReadsThroughTheModel) {
  Board b;
  ASSERT_EQ(b.run({SIM_FORTIFIED, "export", "70"}).status, 0);
  b.clearLog();
  auto r = b.run({SIM_FORTIFIED, "fgets", "/sys/class/gpio/gpio70/direction"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in\n");
  EXPECT_THAT(b.log(), ElementsAre("gpio 70 read-direction in"));
}

TEST(StdioProgram, FilenoOfABusStreamTakesIoctls) {
  Board b;
  auto r = b.run({SIM_FORTIFIED, "fileno", "/dev/i2c-3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "11 11\n");
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 r40 11 11"));
}

// Nothing answers there, so nothing is accepted: writing a file the board
// does not have fails, and leaves no file behind.
TEST(StdioProgram, UnservedBoardPathIsRefused) {
  Board b;
  ASSERT_EQ(b.run({SIM_FORTIFIED, "export", "70"}).status, 0);
  b.clearLog();
  for (const char *path : {"/sys/class/gpio/gpio70/uevent", "/dev/i2c-1", "/sys/class/thermal/thermal_zone0/temp"}) {
    auto r = b.run({SIM_FORTIFIED, "fprintf", path, "1"});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_THAT(r.err, testing::HasSubstr("fopen: Permission denied")) << path;
  }
  EXPECT_FALSE(b.exists("/sys/class/gpio/gpio70/uevent"));
  EXPECT_FALSE(b.exists("/dev/i2c-1"));
  EXPECT_THAT(b.log(), ElementsAre("/sys/class/gpio/gpio70/uevent open for writing: not simulated EACCES",
                                   "/dev/i2c-1 open for writing: not simulated EACCES"));
}

}  // namespace
