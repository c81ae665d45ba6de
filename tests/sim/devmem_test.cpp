// /dev/mem as register tools use it: Debian's busybox devmem and a small C
// program that maps a page of a controller's BAR and busy-polls it. Every
// load and store of such a map is one access the controller sees, in
// program order, and what was stored is the controller's at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "board.h"
#include "devices.h"
#include "nic_controller.h"

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;
using testing_board::Result;
using testing_board::environmentWithoutSimulator;
using testing_board::runProcess;
using devices::linesWith;

namespace {

// `boardsim init` puts the I210 (iNVM only) at 0xf7e00000 and the 82574
// (flash) at 0xf7c00000.
const char kI210[] = "0xf7e00000";

nicsim::NicState nic(const Board &b, const char *bar) {
  nicsim::NicState s;
  EXPECT_TRUE(nicsim::loadStateFile(b.root() + "/.boardsim/state/nic-" + bar, s));
  return s;
}

// The poller of this build; in the PC's build also the board's ARM builds
// of it, in Thumb-2 and in ARM code, through `boardsim run` and qemu-arm.
std::vector<std::string> pollers() {
  std::vector<std::string> list = {SIM_REGPOLL};
#if defined(SIM_REGPOLL_THUMB)
  list.push_back(SIM_REGPOLL_THUMB);
  list.push_back(SIM_REGPOLL_ARM);
#endif
  return list;
}

Result poll(const Board &b, const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  if (program == SIM_REGPOLL) return b.run(argv);
#if defined(SIM_REGPOLL_THUMB)
  argv.insert(argv.begin(), {BOARDSIM_CMD, "run", b.root()});
  return runProcess(argv, environmentWithoutSimulator({std::string("BOARDSIM_PRELOAD_ARMHF=") + BOARDSIM_PRELOAD_ARMHF}));
#else
  return Result{};
#endif
}

// The program polls EERD without a pause: the controller answers because
// each load is an access it sees. It leaves without munmap or close.
TEST(RegisterPoller, BusyPollsAPageOfTheBarAndItsStoreOutlivesIt) {
  for (const std::string &program : pollers()) {
  SCOPED_TRACE(program);
  Board b;
  Result r = poll(b, program, {kI210, "1", "5", "0x1234"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "word 1: 0x0021\n");
  EXPECT_THAT(b.log(), ElementsAre("/dev/mem mmap offset 0xf7e00000 len 0x1000",
                                   "/dev/mem mmap offset 0xf7e12000 len 0x1000",
                                   "mem 0xf7e00014 <- 0x00000005 at 0x00014",
                                   "mem 0xf7e12324 <- 0x00000001 at 0x12324",
                                   "mem 0xf7e12134 <- 0x00001234 at 0x12134"));
  nicsim::NicState s = nic(b, "f7e00000");
  EXPECT_EQ(s.invm[5], 0x1234u);
  EXPECT_EQ(s.nvmReads, 1u);
  EXPECT_EQ(s.invmBurns, 1u);
  }
}

// The signal comes right after the N-th store into the OTP: that store has
// taken effect, and the program never makes another.
struct SignalCase {
  const char *name;
  int number;
};

class SignalAtStore : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalAtStore, ArrivesAfterTheNthOtpStore) {
  for (const std::string &program : pollers()) {
    SCOPED_TRACE(program);
    Board b;
    b.fault(std::string("/dev/mem signal 1 ") + GetParam().name);
    Result r = poll(b, program, {kI210, "1", "7", "0x99"});
    EXPECT_EQ(r.status, 128 + GetParam().number) << r.err;
    EXPECT_EQ(nic(b, "f7e00000").invm[7], 0x99u);
    EXPECT_EQ(b.log().back(), std::string("/dev/mem signal ") + GetParam().name + " after store 1");
  }
}

INSTANTIATE_TEST_SUITE_P(Names, SignalAtStore,
                         testing::Values(SignalCase{"SIGHUP", SIGHUP}, SignalCase{"SIGINT", SIGINT},
                                         SignalCase{"TERM", SIGTERM}, SignalCase{"10", 10}),
                         [](const testing::TestParamInfo<SignalCase> &i) { return std::string("n") + i.param.name; });

TEST(SignalAtStore, NotBeforeItsStore) {
  Board b;
  b.fault("/dev/mem signal 2 SIGTERM");
  for (const std::string &program : pollers()) {
    Result r = poll(b, program, {kI210, "1", "7", "0x99"});
    EXPECT_EQ(r.status, 0) << program << r.err;
  }
  EXPECT_THAT(linesWith(b, "signal"), ElementsAre());
}

#if defined(SIM_BUSYBOX)
Result devmem(const Board &b, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"busybox", "devmem"};
  argv.insert(argv.end(), args.begin(), args.end());
  return b.run(argv);
}

// A read maps one page read-only (O_RDONLY, PROT_READ); a write maps it
// writable. Neither needs the file grown by an earlier program.
TEST(BusyboxDevmem, ReadsAndBurnsOnAFreshBoard) {
  Board b;
  Result r = devmem(b, {"0xf7e00008"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0x00080681\n");  // I210 STATUS after reset
  EXPECT_EQ(devmem(b, {"0xf7c00010"}).out, "0x04000300\n");  // 82574 EECD: NVM present, loaded, no update
  EXPECT_EQ(devmem(b, {"0xf7e12324", "32", "1"}).status, 0);
  EXPECT_EQ(devmem(b, {"0xf7e12128", "32", "0x19"}).status, 0);
  // A burnt bit stays burnt.
  EXPECT_EQ(devmem(b, {"0xf7e12128", "32", "0"}).status, 0);
  EXPECT_EQ(devmem(b, {"0xf7e12128"}).out, "0x00000019\n");
  EXPECT_EQ(nic(b, "f7e00000").invm[2], 0x19u);
  EXPECT_THAT(linesWith(b, "mem 0xf7e12128"),
              ElementsAre("mem 0xf7e12128 <- 0x00000019 at 0x12128", "mem 0xf7e12128 <- 0x00000000 at 0x12128"));
  EXPECT_THAT(b.log(), Contains("/dev/mem mmap offset 0xf7e00000 len 0x1000"));
}

// A flash word is a store the controller takes as a word write: the
// 82574's EEWR with its start bit.
TEST(BusyboxDevmem, SignalAfterAFlashWordStore) {
  Board b;
  b.fault("/dev/mem signal 1 SIGTERM");
  EXPECT_EQ(devmem(b, {"0xf7c0102c", "32", "0x00010000"}).status, 0);  // no start bit: not a word store
  EXPECT_EQ(devmem(b, {"0xf7c0102c", "32", "0x00ab0015"}).status, 128 + SIGTERM);
  // The write the controller took completes in its own time.
  EXPECT_EQ(devmem(b, {"0xf7c0102c"}).out, "0x00AB0017\n");
  EXPECT_EQ(nic(b, "f7c00000").nvm[5], 0x00ABu);
}
#endif

}  // namespace
