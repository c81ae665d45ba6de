// The board image's own ARM programs run on the PC: `boardsim run` starts
// them under qemu-arm with the armhf build of the simulator library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;
using testing_board::environmentWithoutSimulator;
using testing_board::Result;
using testing_board::runProcess;

namespace {

// Starts the simulator command itself as a child process, with args placed after its path. Each
// entry of extra is a NAME=value setting for that child, which lets a test choose the preload it
// runs with.
Result boardsim(const std::vector<std::string> &args, const std::vector<std::string> &extra) {
  std::vector<std::string> argv = {BOARDSIM_CMD};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, environmentWithoutSimulator(extra));
}

const std::string kArmPreload = std::string("BOARDSIM_PRELOAD_ARMHF=") + BOARDSIM_PRELOAD_ARMHF;

TEST(ArmhfProgram, RunsUnderQemuWithTheArmhfPreload) {
  Board b;
  Result r = boardsim({"run", b.root(), SIM_FORTIFIED_ARMHF, "export", "67"}, {kArmPreload});
  ASSERT_EQ(r.status, 0) << r.err;
  r = boardsim({"run", b.root(), SIM_FORTIFIED_ARMHF, "gpio", "67"}, {kArmPreload});
  ASSERT_EQ(r.status, 0) << r.err;
  // pread asks for offset 0, so it gets the same text although the read before it moved the file
  // position.
  EXPECT_EQ(r.out, "read 0\npread 0\n");
  r = boardsim({"run", b.root(), SIM_FORTIFIED_ARMHF, "fileno", "/dev/i2c-3"}, {kArmPreload});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "11 11\n");
  // The log gathers all three runs. The two I2C bytes form one entry because the program gives its
  // stream a two-byte buffer.
  EXPECT_THAT(b.log(), ElementsAre("gpio export 67", "gpio 67 read-value 0", "gpio 67 read-value 0", "i2c-3 r40 11 11"));
}

TEST(ArmhfProgram, TheBuildTreesArmhfPreloadIsFoundBesideTheCommand) {
  Board b;
  // With no extra settings, nothing here names an armhf preload, so the command has to locate it.
  Result r = boardsim({"run", b.root(), SIM_FORTIFIED_ARMHF, "export", "67"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("gpio export 67"));
}

// Started by a program of the PC (a shell, env -i): under qemu-arm with the
// armhf preload, found beside the PC's, never on the PC.
TEST(ArmhfProgram, StartedFromAPcProgramRunsOnTheBoard) {
  Board b;
  Result r = boardsim({"run", b.root(), "/bin/sh", "-c", std::string("env -i ") + SIM_FORTIFIED_ARMHF + " export 67"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("gpio export 67"));
  r = boardsim({"run", b.root(), "/usr/bin/python3", "-c",
                std::string("import subprocess; subprocess.run(['") + SIM_FORTIFIED_ARMHF + "', 'gpio', '67'], env={})"},
               {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "read 0\npread 0\n");
  EXPECT_EQ(r.err, "");  // no loader refusing a preload of the other machine
  // A thread: where the multiarch armhf libraries are installed, a loader
  // of the cross packages would take their libc and crash here.
  r = boardsim({"run", b.root(), "/bin/sh", "-c", std::string(SIM_FORTIFIED_ARMHF) + " thread 67"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "thread 0\n");
}

// What an ARM program starts: another ARM program, or a program of the PC.
TEST(ArmhfProgram, ItsChildrenRunOnTheBoard) {
  Board b;
  Result r = boardsim({"run", b.root(), SIM_FORTIFIED_ARMHF, "exec", SIM_FORTIFIED_ARMHF, "export", "67"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  r = boardsim({"run", b.root(), SIM_FORTIFIED_ARMHF, "exec", "/usr/sbin/i2cget", "-y", "3", "0x40", "0x0c"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0x00\n");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(b.log(), ElementsAre("gpio export 67", "i2c-3 w40 0C | r40 00"));
}

TEST(ArmhfProgram, WithoutItsPreloadNothingRuns) {
  Board b;
  // Only the PC's preload is there: an ARM program would run on no board.
  Result r = boardsim({"run", b.root(), SIM_FORTIFIED_ARMHF, "export", "67"},
                      {std::string("BOARDSIM_PRELOAD=") + BOARDSIM_PRELOAD_HOST, "BOARDSIM_PRELOAD_ARMHF=/nonexistent/libboardsim.so"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "boardsim: BOARDSIM_PRELOAD_ARMHF=/nonexistent/libboardsim.so: No such file or directory\n");
  // An empty log shows that the export never reached the board.
  EXPECT_TRUE(b.log().empty());
}

}  // namespace
