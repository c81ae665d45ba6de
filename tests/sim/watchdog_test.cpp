// The watchdog as feeders use it: Python's os and fcntl with the kernel's
// requests, a shell holding it open, Debian's busybox watchdog daemon, and
// a feed that stops, which the log shows as a board reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "board.h"
#include "devices.h"

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing_board::Board;
using testing_board::Result;
using devices::linesWith;
using devices::waitFor;

namespace {

const char kPython[] = "/usr/bin/python3";

// The requests by number, as a Python script has them.
const char kRequests[] =
    "import os, fcntl, struct, errno\n"
    "GETSUPPORT, SETOPTIONS, KEEPALIVE = 0x80285700, 0x80045704, 0x80045705\n"
    "SETTIMEOUT, GETTIMEOUT, GETTIMELEFT = 0xc0045706, 0x80045707, 0x8004570a\n"
    "def get(fd, req):\n"
    "    return struct.unpack('i', fcntl.ioctl(fd, req, struct.pack('i', 0)))[0]\n"
    "def set(fd, req, v):\n"
    "    try:\n"
    "        return struct.unpack('i', fcntl.ioctl(fd, req, struct.pack('i', v)))[0]\n"
    "    except OSError as e:\n"
    "        return errno.errorcode[e.errno]\n";

TEST(Watchdog, AnswersTheKernelsRequests) {
  Board b;
  Result r = b.run({kPython, "-c",
                    std::string(kRequests) +
                        "fd = os.open('/dev/watchdog0', os.O_WRONLY)\n"
                        "info = fcntl.ioctl(fd, GETSUPPORT, bytes(40))\n"
                        "options, version = struct.unpack('II', info[:8])\n"
                        "print(hex(options), version, info[8:].rstrip(b'\\0').decode())\n"
                        "print(get(fd, GETTIMEOUT), set(fd, SETTIMEOUT, 5), get(fd, GETTIMEOUT), get(fd, GETTIMELEFT))\n"
                        "print(set(fd, SETTIMEOUT, 0), set(fd, SETTIMEOUT, 129), get(fd, GETTIMEOUT))\n"
                        "fcntl.ioctl(fd, KEEPALIVE)\n"
                        "print(set(fd, SETOPTIONS, 1), set(fd, SETOPTIONS, 2), set(fd, SETOPTIONS, 0))\n"
                        "os.write(fd, b'V')\n"
                        "os.close(fd)\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Settimeout, magic close, keepalive ping; the timeout 1 to 128 s; the
  // options come back as given (nothing is written back).
  EXPECT_EQ(r.out, "0x8180 0 imx2+ watchdog\n60 5 5 5\nEINVAL EINVAL 5\n1 2 ENOTTY\n");
  std::vector<std::string> log = b.log();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[0], "watchdog open");
  EXPECT_EQ(log[1], "watchdog settimeout 5");
  EXPECT_EQ(log[2], "watchdog settimeout 0 EINVAL");
  EXPECT_EQ(log[3], "watchdog settimeout 129 EINVAL");
  EXPECT_THAT(log[4], MatchesRegex("watchdog keepalive at [0-9.]+"));
  EXPECT_EQ(log[5], "watchdog setoptions disable");
  EXPECT_EQ(log[6], "watchdog setoptions enable");
  EXPECT_EQ(log[7], "watchdog setoptions 0x0 ENOTTY");
  EXPECT_THAT(log[8], MatchesRegex("watchdog write V at [0-9.]+"));
  EXPECT_EQ(log[9], "watchdog close stopped");
  Result shown = b.boardsim({"show", b.root()});
  EXPECT_THAT(shown.out, HasSubstr("watchdog: stopped, timeout 5 s\n"));
}

// One device behind both nodes; only a V in the last write stops it.
TEST(Watchdog, BothNodesAreOneDeviceAndOnlyTheLastWriteArmsTheMagicClose) {
  Board b;
  Result r = b.run({"/bin/sh", "-c",
                    "exec 3>/dev/watchdog0; echo 1 > /dev/watchdog || echo refused; "
                    "printf V >&3; printf 1 >&3; exec 3>&-; "
                    "exec 3>/dev/watchdog; printf 1 >&3; printf V >&3; exec 3>&-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "refused\n");
  EXPECT_THAT(r.err, HasSubstr("Device or resource busy"));
  EXPECT_THAT(linesWith(b, "open"), ElementsAre("watchdog open", "watchdog open EBUSY", "watchdog open"));
  EXPECT_THAT(linesWith(b, "close"), ElementsAre("watchdog close still running", "watchdog close stopped"));
}

// Commands a shell starts inherit its open watchdog: the same open file, no
// second claim (no EBUSY), and the claim goes on when the holder execs.
TEST(Watchdog, AnInheritedDescriptorIsTheSameOpenFile) {
  Board b;
  Result r = b.run({"/bin/sh", "-c",
                    "exec 3>/dev/watchdog; /usr/bin/printf 1 >&3; /usr/bin/printf V >&3; exec 3>&-; "
                    "exec 3>/dev/watchdog0; exec /bin/sh -c 'echo 1 > /dev/watchdog || echo refused; printf 1 >&3'"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "refused\n");
  EXPECT_THAT(linesWith(b, "open"), ElementsAre("watchdog open", "watchdog open", "watchdog open EBUSY"));
  EXPECT_THAT(linesWith(b, "close"), ElementsAre("watchdog close stopped"));
  EXPECT_THAT(linesWith(b, "write"), ElementsAre(MatchesRegex("watchdog write 1 at .*"), MatchesRegex("watchdog write V at .*"),
                                                 MatchesRegex("watchdog write 1 at .*")));
}

// Virtual time: the feeder's sleep passes at once and its next feed comes
// too late. The reset is logged with the time the dog ran out; the chips
// keep their state (the relay stays on).
TEST(Watchdog, AFeedTooLateShowsTheResetWithItsTime) {
  Board b({"--vtime"});
  ASSERT_EQ(b.run({"/bin/sh", "-c", "echo 68 > /sys/class/gpio/export; echo high > /sys/class/gpio/gpio68/direction"})
                .status,
            0);
  b.clearLog();
  Result r = b.run({kPython, "-c",
                    std::string(kRequests) +
                        "import time\n"
                        "fd = os.open('/dev/watchdog', os.O_WRONLY)\n"
                        "set(fd, SETTIMEOUT, 2)\n"
                        "time.sleep(1.5)\n"
                        "os.write(fd, b'1')\n"
                        "time.sleep(5)\n"
                        "os.write(fd, b'1')\n"
                        "os.write(fd, b'V')\n"
                        "os.close(fd)\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> log = b.log();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_THAT(log[2], MatchesRegex("watchdog write 1 at 1\\.5[0-9]+"));
  EXPECT_THAT(log[3], MatchesRegex("watchdog timeout 2 s expired at 3\\.5[0-9]+: board reset"));
  EXPECT_THAT(log[4], MatchesRegex("watchdog write 1 at 6\\.5[0-9]+"));
  EXPECT_EQ(b.read("/sys/class/gpio/gpio68/value"), "1\n");
}

// A feeder that dies without the magic close: the reset is logged once, by
// whoever looks next (here `boardsim log`), in real time.
TEST(Watchdog, AFeederThatDiesLeavesAResetInTheLog) {
  Board b;
  Result r = b.run({kPython, "-c",
                    std::string(kRequests) +
                        "fd = os.open('/dev/watchdog', os.O_WRONLY)\n"
                        "set(fd, SETTIMEOUT, 1)\n"
                        "os.write(fd, b'1')\n"
                        "os.kill(os.getpid(), 9)\n"});
  EXPECT_EQ(r.status, 128 + SIGKILL);
  ASSERT_TRUE(waitFor([&] {
    return b.boardsim({"log", b.root()}).out.find("board reset") != std::string::npos;
  }));
  EXPECT_THAT(linesWith(b, "watchdog timeout"),
              ElementsAre(MatchesRegex("watchdog timeout 1 s expired at 1\\.0[0-9]+: board reset")));
  // Another program sees the dog stopped by the reset.
  EXPECT_EQ(b.run({"/bin/sh", "-c", "echo V > /dev/watchdog"}).status, 0);
  EXPECT_THAT(linesWith(b, "watchdog timeout"), testing::SizeIs(1));
}

// Debian's busybox watchdog daemon in the foreground, stopped by its PID:
// it enables the dog, sets its timeout, feeds it, and closes it with the V.
TEST(Watchdog, BusyboxWatchdogFeedsAndStopsItOnSigterm) {
  Board b;
  devices::Spawned daemon({NORVANE_SIMRUN, "busybox", "watchdog", "-F", "-T", "5", "-t", "1", "/dev/watchdog0"},
                         testing_board::environmentWithoutSimulator({"BOARDSIM_ROOT=" + b.root()}));
  bool fed = waitFor([&] { return linesWith(b, "watchdog write").size() >= 2; });
  int status = daemon.stop();
  ASSERT_TRUE(fed);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> log = b.log();
  ASSERT_GE(log.size(), 7u);
  EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 3),
              ElementsAre("watchdog open", "watchdog setoptions enable", "watchdog settimeout 5"));
  EXPECT_THAT(log[3], MatchesRegex("watchdog write \\. at [0-9.]+"));
  EXPECT_THAT(log[log.size() - 2], MatchesRegex("watchdog write V at [0-9.]+"));
  EXPECT_EQ(log.back(), "watchdog close stopped");
}

}  // namespace
