// `boardsim run`: a program on a board root made by `boardsim init`, with the
// simulator library of the program's architecture found as installed or
// where BOARDSIM_PRELOAD says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "board.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;
using testing_board::environmentWithoutSimulator;
using testing_board::Result;
using testing_board::runProcess;

namespace {

std::vector<std::string> environment(const std::vector<std::string> &extra) {
  // An instrumented program gets the simulator alone in front of it.
  std::vector<std::string> env = {"ASAN_OPTIONS=verify_asan_link_order=0"};
  env.insert(env.end(), extra.begin(), extra.end());
  return environmentWithoutSimulator(env);
}

// boardsim itself, run as the build runs its programs.
Result boardsim(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<std::string> argv = {NORVANE_SIMRUN, BOARDSIM_CMD};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, environment(env));
}

const std::string kPreload = std::string("BOARDSIM_PRELOAD=") + BOARDSIM_PRELOAD_OWN;

TEST(BoardsimRun, RunsTheProgramOnTheBoard) {
  Board b;
  Result r = boardsim({"run", b.root(), "--", SIM_FORTIFIED, "export", "67"}, {kPreload});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("gpio export 67"));
  r = boardsim({"run", b.root(), SIM_FORTIFIED, "gpio", "67"}, {kPreload});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "read 0\npread 0\n");
}

TEST(BoardsimRun, TheProgramsStatusIsTheResult) {
  Board b;
  Result r = boardsim({"run", b.root(), SIM_FORTIFIED, "gpio", "99"}, {kPreload});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("open: No such file or directory"));
}

struct NotARoot {
  const char *name;
  std::string path;
};

// Nothing runs on a directory that is not a board: a mistyped root would
// send the program to the PC's own devices.
TEST(BoardsimRun, RefusesARootThatInitDidNotMake) {
  Board b;
  std::string plain = b.path("/tmp");  // a directory, but no board
  for (const std::string &root : {std::string("/tmp/nonexist-boardsim-root"), plain}) {
    for (const char *cmd : {"run", "show", "log"}) {
      std::vector<std::string> args = {cmd, root};
      if (std::strcmp(cmd, "run") == 0) args.push_back("/bin/true");
      Result r = boardsim(args, {kPreload});
      EXPECT_EQ(r.status, 2) << cmd << " " << root;
      EXPECT_EQ(r.err, "boardsim: " + root + " is not a board root (make one with boardsim init)\n") << cmd;
    }
  }
  EXPECT_TRUE(b.log().empty());
}

TEST(BoardsimRun, FindsTheInstalledPreloadBesideItself) {
  Board b;
  // An installed tree: <prefix>/bin/boardsim and
  // <prefix>/lib/<triplet>/norvane-boardsim/libboardsim.so.
  std::string prefix = b.path("/tmp/usr");
  std::string libdir = prefix + "/lib/" + OWN_TRIPLET + "/norvane-boardsim";
  ASSERT_EQ(runProcess({"/bin/mkdir", "-p", prefix + "/bin", libdir}, environment({})).status, 0);
  ASSERT_EQ(runProcess({"/bin/cp", BOARDSIM_CMD, prefix + "/bin/boardsim"}, environment({})).status, 0);
  ASSERT_EQ(runProcess({"/bin/cp", BOARDSIM_PRELOAD_OWN, libdir + "/libboardsim.so"}, environment({})).status, 0);
  std::vector<std::string> argv = {NORVANE_SIMRUN, prefix + "/bin/boardsim", "run", b.root(), SIM_FORTIFIED, "export", "68"};
  Result r = runProcess(argv, environment({}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("gpio export 68"));
}

}  // namespace
