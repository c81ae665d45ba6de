// Several processes on one board, as on the kernel: each device operation
// is whole, flock works between processes, the hold fault interleaves them
// deterministically, and the log says which process did what.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "board.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;
using testing_board::LogLine;

namespace {

const char kPython[] = "/usr/bin/python3";
const bool kUnchecked = testing_board::programsWithoutLeakCheck();

testing_board::Result shell(const Board &b, const std::string &script) { return b.run({"/bin/sh", "-c", script}); }

// A shell loop writing 1..100 to one TLC59108 register and reading each
// back; prints the register and how many read-backs were wrong.
const char kRegisterLoop[] =
    "loop() {\n"
    "  wrong=0; i=1\n"
    "  while [ $i -le 100 ]; do\n"
    "    i2cset -y 3 0x40 $1 $i\n"
    "    v=$(i2cget -y 3 0x40 $1)\n"
    "    [ $((v)) -eq $i ] || wrong=$((wrong+1))\n"
    "    i=$((i+1))\n"
    "  done\n"
    "  echo \"$1 $wrong\"\n"
    "}\n";

class RegisterLoops : public testing::TestWithParam<int> {};

// PWM0.. of the LED controller: plain registers, one per process.
TEST_P(RegisterLoops, EveryReadBackIsTheValueWritten) {
  const int n = GetParam();
  Board b;
  std::string script = kRegisterLoop;
  for (int p = 0; p < n; ++p) script += "loop " + std::to_string(2 + p) + " > $BOARDSIM_ROOT/loop" + std::to_string(p) + " &\n";
  script += "wait\n";
  auto r = shell(b, script);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int p = 0; p < n; ++p) EXPECT_EQ(b.read("/loop" + std::to_string(p)), std::to_string(2 + p) + " 0\n");
  // Each tool run is one transfer, acknowledged whole, by its own process.
  auto log = b.parsedLog();
  EXPECT_EQ(log.size(), static_cast<size_t>(200 * n));
  std::set<int> pids;
  for (const LogLine &l : log) {
    EXPECT_THAT(l.text, testing::Not(HasSubstr("NAK")));
    pids.insert(l.pid);
  }
  EXPECT_EQ(pids.size(), static_cast<size_t>(200 * n));
  // The registers end as the last writes left them.
  for (int p = 0; p < n; ++p) {
    auto g = b.run({"/usr/sbin/i2cget", "-y", "3", "0x40", std::to_string(2 + p)});
    EXPECT_EQ(g.out, "0x64\n") << "register " << 2 + p;
  }
}

INSTANTIATE_TEST_SUITE_P(Processes, RegisterLoops, testing::Values(2, 4));

// The report without its current-output section: reading the converters
// back takes two SPI messages, which another process's frames may come
// between, as on the kernel.
std::string withoutOutputs(const std::string &report) {
  size_t at = report.find("4-20ma output\n"), end = report.find("\n\n", at);
  return at == std::string::npos || end == std::string::npos ? report : report.substr(0, at) + report.substr(end + 2);
}

TEST(Sharing, TwoBoardTestLoopsReportAsOneAlone) {
  Board b;
  auto alone = b.run({NORVANE_PROGRAM, "-i"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  auto before = b.boardsim({"show", b.root()});
  ASSERT_EQ(before.status, 0) << before.err;
  b.clearLog();
  std::string script = std::string("for l in 0 1; do (i=0; while [ $i -lt 20 ]; do ") + NORVANE_PROGRAM +
                       " -i > $BOARDSIM_ROOT/out.$l.$i 2>&1; i=$((i+1)); done) & done; wait\n";
  auto r = shell(b, script);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(withoutOutputs(b.read("/out." + std::to_string(l) + "." + std::to_string(i))), withoutOutputs(alone.out))
          << "loop " << l << " run " << i;
  // Bring-up found every chip, and the converter is clocked as its driver
  // set it, whatever the other process opened or closed meanwhile.
  size_t converter = 0;
  for (const std::string &l : b.log()) {
    if (l.rfind("/dev/spidev0.2 xfer", 0) == 0) {
      ++converter;
      EXPECT_THAT(l, HasSubstr(" mode=3 speed=4000000 "));
    }
    if (l.rfind("i2c-3 ", 0) == 0 && l != "i2c-3 r20 NAK") {
      EXPECT_THAT(l, testing::Not(HasSubstr("NAK")));
    }
  }
  EXPECT_GE(converter, 40u * 5);
  // The board ends as one report left it.
  EXPECT_EQ(b.boardsim({"show", b.root()}).out, before.out);
}

// --- flock ------------------------------------------------------------------

struct LockCase {
  const char *path;
  const char *open;  // the shell's redirection keeping it open on 9
};

class FlockBetweenProcesses : public testing::TestWithParam<LockCase> {};

// The shell holds the lock on its descriptor; another process's flock on
// the path fails until it is released.
TEST_P(FlockBetweenProcesses, ExcludesAnotherProcess) {
  const LockCase &c = GetParam();
  Board b;
  std::string p = c.path;
  auto r = shell(b, "echo 68 > /sys/class/gpio/export\n"
                    "exec 9" + std::string(c.open) + p + "\n"
                    "flock -n 9; echo A=$?\n"
                    "flock -n " + p + " true; echo B=$?\n"
                    "flock -u 9\n"
                    "flock -n " + p + " true; echo C=$?\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "A=0\nB=1\nC=0\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, FlockBetweenProcesses,
                         testing::Values(LockCase{"/dev/i2c-3", "<>"}, LockCase{"/dev/spidev0.2", "<>"},
                                         LockCase{"/sys/class/gpio/gpio68/direction", "<"},
                                         LockCase{"/sys/class/gpio/gpio68/value", "<"},
                                         LockCase{"/run/lock/norvane-gpio.lock", ">"}));

// As the tools open their lock files: created in the board's /run/lock
// with the mode asked, and locked against a second process.
TEST(Sharing, RunLockIsTheBoards) {
  Board b;
  std::string name = "/run/lock/boardsim-test-" + b.root().substr(b.root().rfind('/') + 1) + ".lock";
  auto r = b.run({kPython, "-c",
                  "import fcntl, os, subprocess, sys\n"
                  "path = sys.argv[1]\n"
                  "fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)\n"
                  "fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                  "other = 'import fcntl, os, sys\\n'\\\n"
                  "  'fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)\\n'\\\n"
                  "  'try:\\n  fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB); print(\"locked\")\\n'\\\n"
                  "  'except BlockingIOError: print(\"busy\")\\n'\n"
                  "subprocess.run([sys.executable, '-c', other, path])\n"
                  "os.close(fd)\n"
                  "subprocess.run([sys.executable, '-c', other, path])\n",
                  name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "busy\nlocked\n");
  struct stat st;
  ASSERT_EQ(stat(b.path(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(access(name.c_str(), F_OK), 0) << "the PC's " << name;
}

// --- the hold fault ---------------------------------------------------------

// Opens the bus, sets the address (operation 1) and writes two registers
// (operations 2 and 3); prints its pid.
const char kHeld[] =
    "import fcntl, os\n"
    "print(os.getpid(), flush=True)\n"
    "fd = os.open('/dev/i2c-3', os.O_RDWR)\n"
    "fcntl.ioctl(fd, 0x0703, 0x40)\n"
    "os.write(fd, bytes([2, 0x11]))\n"
    "os.write(fd, bytes([3, 0x22]))\n";

// Waits (bounded) until the log has the text.
std::string waitFor(const std::string &text) {
  return "n=0; until grep -q '" + text + "' $BOARDSIM_ROOT/.boardsim/log; do n=$((n+1)); [ $n -lt 3000 ] || exit 9; sleep 0.01; done\n";
}

size_t indexOf(const std::vector<LogLine> &log, int pid, const std::string &text) {
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i].pid == pid && log[i].text == text) return i;
  return log.size();
}

struct ReleaseCase {
  const char *name;
  const char *first;  // the other process's first operation on the bus
};

class HoldReleased : public testing::TestWithParam<ReleaseCase> {};

// The first opener is held after its 2nd operation until another process
// does one there; its 3rd comes after that.
TEST_P(HoldReleased, ByAnotherProcessesOperation) {
  Board b;
  b.hold("/dev/i2c-3", 2);
  // The other process is running before the first opens the bus: it
  // watches the log for the hold, then opens the bus and does its operation.
  std::string other = std::string("import fcntl, os, sys, time\n"
                                  "root = os.environ['BOARDSIM_ROOT']\n"
                                  "open(root + '/ready', 'w').close()\n"
                                  "deadline = time.monotonic() + 60\n"
                                  "while 'hold after operation 2' not in open(root + '/.boardsim/log').read():\n"
                                  "  if time.monotonic() > deadline: sys.exit(9)\n"
                                  "  time.sleep(0.001)\n"
                                  "fd = os.open('/dev/i2c-3', os.O_RDWR)\n") +
                      GetParam().first + "\n" + "print(os.getpid(), flush=True)\n";
  auto r = b.run({"/bin/sh", "-c",
                  "python3 -c \"$2\" > $BOARDSIM_ROOT/other &\n"
                  "n=0; until [ -e $BOARDSIM_ROOT/ready ]; do n=$((n+1)); [ $n -lt 6000 ] || exit 9; sleep 0.01; done\n"
                  "python3 -c \"$1\"\nwait\n",
                  "sh", kHeld, other});
  ASSERT_EQ(r.status, 0) << r.err;
  int held = std::stoi(r.out), releaser = std::stoi(b.read("/other"));
  auto log = b.parsedLog();
  size_t hold = indexOf(log, held, "/dev/i2c-3 hold after operation 2");
  size_t release = indexOf(log, held, "/dev/i2c-3 hold released by [" + std::to_string(releaser) + "]");
  ASSERT_LT(hold, log.size());
  ASSERT_LT(release, log.size());
  EXPECT_LT(indexOf(log, held, "i2c-3 w40 02 11"), hold);
  EXPECT_GT(indexOf(log, held, "i2c-3 w40 03 22"), release);
  EXPECT_LT(indexOf(log, held, "i2c-3 w40 03 22"), log.size());
  for (const LogLine &l : log) EXPECT_THAT(l.text, testing::Not(HasSubstr("expired")));
}

INSTANTIATE_TEST_SUITE_P(Operations, HoldReleased,
                         testing::Values(ReleaseCase{"Ioctl", "fcntl.ioctl(fd, 0x0703, 0x40)"},
                                         ReleaseCase{"Flock", "fcntl.flock(fd, fcntl.LOCK_EX)"}),
                         [](const testing::TestParamInfo<ReleaseCase> &i) { return i.param.name; });

// Nobody else comes: the hold ends after a second of real time, or the
// limit given, also on a board whose sleeps take no time.
TEST(Hold, ExpiresAlone) {
  const struct {
    bool vtime;
    const char *fault, *expired;
  } cases[] = {{false, "/dev/i2c-3 hold 2 first", "/dev/i2c-3 hold expired after 1 s"},
               {true, "/dev/i2c-3 hold 2 first", "/dev/i2c-3 hold expired after 1 s"},
               {true, "/dev/i2c-3 hold 2 first 2", "/dev/i2c-3 hold expired after 2 s"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.vtime ? " (vtime)" : " (real time)"));
    Board b(c.vtime ? std::vector<std::string>{"--vtime"} : std::vector<std::string>{});
    b.fault(c.fault);
    auto r = b.run({kPython, "-c", kHeld});
    ASSERT_EQ(r.status, 0) << r.err;
    int pid = std::stoi(r.out);
    auto log = b.parsedLog();
    size_t expired = indexOf(log, pid, c.expired);
    ASSERT_LT(expired, log.size());
    EXPECT_LT(indexOf(log, pid, "i2c-3 w40 02 11"), expired);
    EXPECT_GT(indexOf(log, pid, "i2c-3 w40 03 22"), expired);
    EXPECT_LT(indexOf(log, pid, "i2c-3 w40 03 22"), log.size());
  }
}

// By program name: the first opener (i2cget) is not held, the named one is.
TEST(Hold, NamesTheProgram) {
  Board b;
  b.hold("/dev/i2c-3", 3, "i2cset");
  auto r = shell(b, "i2cget -y 3 0x40 0x02 > /dev/null\n"
                    "i2cset -y 3 0x40 0x02 0x55 &\n" +
                        waitFor("hold after operation 3") + "i2cget -y 3 0x40 0x03 > /dev/null\nwait\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto log = b.parsedLog();
  int setter = 0, getter = 0;
  for (const LogLine &l : log) {
    if (l.text == "i2c-3 w40 02 55") setter = l.pid;
    if (l.text.rfind("i2c-3 w40 03 | r40", 0) == 0) getter = l.pid;
  }
  ASSERT_NE(setter, 0);
  ASSERT_NE(getter, 0);
  size_t hold = indexOf(log, setter, "/dev/i2c-3 hold after operation 3");
  ASSERT_LT(hold, log.size());
  EXPECT_LT(indexOf(log, setter, "/dev/i2c-3 hold released by [" + std::to_string(getter) + "]"), log.size());
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const LogLine &l) { return l.text.find("hold after") != std::string::npos; }), 1);
}

// A register access through a map of /dev/mem is one operation: busybox
// devmem is held after its read until another devmem reads.
TEST(Hold, CountsRegisterAccessesThroughAMap) {
  Board b;
  b.hold("/dev/mem", 1);
  auto r = shell(b, "busybox devmem 0xf7e00008 > $BOARDSIM_ROOT/first &\n" + waitFor("hold after operation 1") +
                        "busybox devmem 0xf7c00010\nwait\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0x04000300\n");
  EXPECT_EQ(b.read("/first"), "0x00080681\n");
  auto log = b.parsedLog();
  int held = 0;
  for (const LogLine &l : log)
    if (l.text == "/dev/mem hold after operation 1") held = l.pid;
  ASSERT_NE(held, 0);
  bool released = false;
  for (const LogLine &l : log)
    released = released || (l.pid == held && l.text.rfind("/dev/mem hold released by [", 0) == 0 &&
                             l.text != "/dev/mem hold released by [" + std::to_string(held) + "]");
  EXPECT_TRUE(released);
}

// --- the log's fields -------------------------------------------------------

// Two messages of one program (three transfers, then one) and one of
// another: numbered across the board, grouped as the program grouped them.
TEST(Log, ShowsProcessesAndSpiMessages) {
  Board b;
  const char *program =
      "import ctypes, fcntl, os, struct\n"
      "print(os.getpid(), flush=True)\n"
      "fd = os.open('/dev/spidev1.0', os.O_RDWR)\n"
      "def message(*frames):\n"
      "  bufs = [ctypes.create_string_buffer(bytes(f), len(f)) for f in frames]\n"
      "  xfers = b''.join(struct.pack('QQIIHBBBBBB', ctypes.addressof(x), ctypes.addressof(x), len(x), 0, 0, 0, 0, 0, 0, 0, 0) for x in bufs)\n"
      "  fcntl.ioctl(fd, 0x40006b00 | (len(xfers) << 16), xfers)\n"
      "import sys\n"
      "if sys.argv[1] == 'two':\n"
      "  message([1, 2], [3, 4], [5, 6])\n"
      "  message([7, 8])\n"
      "else:\n"
      "  message([9, 10])\n";
  auto first = b.run({kPython, "-c", program, "two"});
  auto second = b.run({kPython, "-c", program, "one"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  const std::regex raw(R"(\[[0-9]+\] .*)");
  for (const std::string &l : b.rawLog()) EXPECT_TRUE(std::regex_match(l, raw)) << l;
  auto log = b.parsedLog();
  std::vector<std::pair<int, long>> xfers;
  for (const LogLine &l : log)
    if (l.message) xfers.emplace_back(l.pid, l.message);
  int a = std::stoi(first.out), c = std::stoi(second.out);
  EXPECT_THAT(xfers, ElementsAre(std::make_pair(a, 1L), std::make_pair(a, 1L), std::make_pair(a, 1L),
                                 std::make_pair(a, 2L), std::make_pair(c, 3L)));
  auto groups = testing_board::spiMessages(log);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].size(), 3u);
  EXPECT_THAT(groups[1], ElementsAre(HasSubstr("out 07 08")));
  // log() keeps the lines as they always were.
  EXPECT_THAT(b.log(), testing::Contains(HasSubstr("/dev/spidev1.0 xfer mode=0 speed=0 bits=0 delay=0 out 09 0a in")));
}

}  // namespace
