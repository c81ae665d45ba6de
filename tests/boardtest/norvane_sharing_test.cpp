// Two Norvane processes on one board, interleaved by the simulator's hold
// fault at the worst place: inside one process's sequence of dependent
// frames or its read-modify-write, with the other process's next operation
// being exactly the one that would come between. Each test asserts the
// board's exact final state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "spitest.h"

using norvane_test::norvane;
using testing::HasSubstr;
using testing_board::Board;

namespace {

using norvane_test::Background;
using norvane_test::waitUntil;

// Norvane under another name, which the hold fault's PROGNAME tells apart
// from the other process (argv[0] counts): a link, so the program finds
// its library where it finds it.
std::string programNamed(const Board &b, const std::string &name) {
  const std::string dir = b.root() + "/.programs", path = dir + "/" + name;
  mkdir(dir.c_str(), 0755);
  EXPECT_EQ(symlink(NORVANE_PROGRAM, path.c_str()), 0) << path;
  return path;
}

// Until the board's log has a line with text (bounded).
bool logged(const Board &b, const std::string &text) {
  return waitUntil([&] {
    for (const std::string &l : b.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  });
}

// One read of a board path by a third process on the board (this test
// program under the simulator, in the helper below): an operation there
// that ends a hold.
void touch(const Board &b, const std::string &boardPath) {
  b.write("/.touch", boardPath);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  auto r = b.run({self, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_Helper.*"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

TEST(DISABLED_Helper, ReadsThePathNamedInTheRoot) {
  const char *root = std::getenv("BOARDSIM_ROOT");
  ASSERT_NE(root, nullptr);
  const std::string path = testing_board::readHostFile(std::string(root) + "/.touch");
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  char bytes[2];
  EXPECT_GT(::read(fd, bytes, sizeof bytes), 0) << path;
  ::close(fd);
}

// Every hold of the schedule came and was ended by the operation meant to
// end it, none by the simulator's time limit.
bool heldAndReleased(const Board &b, size_t holds) {
  size_t held = 0, released = 0, expired = 0;
  for (const std::string &l : b.log()) {
    held += l.find(" hold after operation ") != std::string::npos;
    released += l.find(" hold released by [") != std::string::npos;
    expired += l.find(" hold expired") != std::string::npos;
  }
  return held == holds && released == holds && expired == 0;
}

// How one try of a place went.
enum class Try {
  Ended,        // A made fewer operations than the place: every place was tried
  Interleaved,  // both holds came and were ended by the other process
  Missed,       // a hold ran out: the interleaving did not come
};

// Tries every place k = 1, 2, ... until A ends before it. B is held on a
// path that A uses too, and A's own operation there ends B's hold: at a
// later place B may then be through before A is held, and A's hold runs
// out. Such a place is tried again, at most three times; every try checks
// the final state all the same, and the first try that fails a check ends
// the sweep. Returns the places that interleaved.
// The holds are short, so that a missed place costs little, and still far
// longer than a third process takes to start on an emulated machine.
constexpr int kHoldSeconds = 5;
int everyPlace(int most, const std::function<Try(int)> &tryPlace) {
  int interleaved = 0;
  for (int k = 1; k <= most; ++k) {
    Try t = Try::Missed;
    for (int attempt = 1; attempt <= 3 && t == Try::Missed && !testing::Test::HasFailure(); ++attempt) {
      SCOPED_TRACE("A held after its operation " + std::to_string(k) + ", try " + std::to_string(attempt));
      t = tryPlace(k);
    }
    if (t == Try::Ended || testing::Test::HasFailure()) break;
    interleaved += t == Try::Interleaved;
  }
  return interleaved;
}

// Until the log shows the hold of `text` (true) or process a has ended
// without reaching it (false: it makes fewer operations there).
bool heldOrEnded(const Board &b, const std::string &text, Background &a) {
  bool held = false;
  EXPECT_TRUE(waitUntil([&] {
    for (const std::string &l : b.log())
      if (l.find(text) != std::string::npos) return held = true;
    return !a.running();
  })) << text;
  return held;
}

// "ad5420 output N: control=0x...." from boardsim show.
std::string showLine(const Board &b, const std::string &prefix) {
  std::istringstream in(b.boardsim({"show", b.root()}).out);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  return "";
}

std::string controlOf(const Board &b, int output) {
  std::string line = showLine(b, "ad5420 output " + std::to_string(output) + ": ");
  size_t at = line.find("control=");
  return at == std::string::npos ? line : line.substr(at, 14);
}

std::string ledOf(const Board &b, const std::string &led) {
  std::string line = showLine(b, "  " + led + " LED: ");
  return line.empty() ? "" : line.substr(line.find(": ") + 2);
}

// Process B is held after setting up the chain (its clear-line write) while
// A is held after its K-th operation on the chain, for every K it reaches.
// B then reads its outputs back: without one message per read-back, B's
// select lands between A's select and A's frame clocking the register out,
// and A writes what it misread back into the chain.
TEST(Sharing, TwoDeviceReportsKeepBothControlRegisters) {
  int holds = everyPlace(64, [](int k) {
    Board b;
    EXPECT_EQ(norvane(b, {"-o", "mod1=420,mod2=420,cur=12,out1=on,out2=on"}).status, 0);
    EXPECT_EQ(controlOf(b, 1), "control=0x100d");
    EXPECT_EQ(controlOf(b, 2), "control=0x1005");
    auto alone = norvane(b, {"-i"});
    EXPECT_EQ(alone.status, 0);
    b.clearLog();
    b.hold("/sys/class/gpio/gpio74/value", 1, "NorvaneB", kHoldSeconds);
    b.hold("/dev/spidev1.0", k, "NorvaneA", kHoldSeconds);
    Background second(b, programNamed(b, "NorvaneB"), {"-i"});
    EXPECT_TRUE(logged(b, "gpio74/value hold after operation 1"));
    Background first(b, programNamed(b, "NorvaneA"), {"-i"});
    bool held = heldOrEnded(b, "/dev/spidev1.0 hold after operation " + std::to_string(k), first);
    touch(b, "/sys/class/gpio/gpio74/value");
    EXPECT_EQ(first.wait(), 0) << first.out();
    EXPECT_EQ(second.wait(), 0) << second.out();
    EXPECT_EQ(controlOf(b, 1), "control=0x100d");
    EXPECT_EQ(controlOf(b, 2), "control=0x1005");
    EXPECT_EQ(first.out(), alone.out);
    EXPECT_EQ(second.out(), alone.out);
    if (!held) return Try::Ended;
    return heldAndReleased(b, 2) ? Try::Interleaved : Try::Missed;
  });
  EXPECT_GE(holds, 2);
  EXPECT_LT(holds, 64);
}

// A report's input frames beside the statistics' stream of frames: while A
// is held, B's next frame comes before A's next one.
TEST(Sharing, InputsReportedBesideStatisticsAreEachOnItsChannel) {
  std::vector<std::string> init = spitest::adcCodes(500, 1500, 2500, 3500);
  init.push_back("--vtime");
  std::string alone, statistics;
  {
    Board b(init);
    auto r = norvane(b, {"-i"});
    ASSERT_EQ(r.status, 0);
    alone = r.out;
    r = norvane(b, {"-m"});
    ASSERT_EQ(r.status, 0);
    statistics = r.out;
  }
  // A is held after each of its operations on the converter in turn, as
  // many as it makes: one of them lies inside its reading of the inputs
  // whenever that takes more than one message.
  int holds = everyPlace(32, [&](int k) {
    Board b(init);
    // Real time: the statistics' pauses keep them going while the report runs.
    b.remove("/.boardsim/vtime");
    b.hold("/dev/spidev0.1", k, "NorvaneA", kHoldSeconds);
    Background second(b, programNamed(b, "NorvaneB"), {"-m"});
    EXPECT_TRUE(logged(b, "/dev/spidev0.1 xfer"));
    Background first(b, programNamed(b, "NorvaneA"), {"-i"});
    bool held = heldOrEnded(b, "/dev/spidev0.1 hold after operation " + std::to_string(k), first);
    EXPECT_EQ(first.wait(), 0) << first.out();
    EXPECT_EQ(second.wait(), 0) << second.out();
    EXPECT_EQ(first.out(), alone);
    // The statistics saw the same constant inputs throughout.
    EXPECT_EQ(second.out(), statistics);
    if (!held) return Try::Ended;
    return heldAndReleased(b, 1) ? Try::Interleaved : Try::Missed;
  });
  EXPECT_GE(holds, 2);
  EXPECT_LT(holds, 32);
}

struct LedCase {
  const char *rev;
  const char *ledA, *ledB;  // what each process sets
  const char *nameA, *nameB;
};

void PrintTo(const LedCase &c, std::ostream *os) { *os << "rev " << c.rev << " " << c.ledA << " " << c.ledB; }

class TwoLeds : public testing::TestWithParam<LedCase> {};

// B is held after its relay write, right before its own LED change, while A
// is held after its K-th operation on the bus; then B goes on, and B's next
// operation on the bus (the read of its change, or its wait for A's lock)
// lets A go on. K runs over every operation A makes, so one of the holds
// falls between the read and the write of A's change, whatever sequence the
// library uses for it; revision A's port is also written by B between A's
// start and A's change, which an image kept from start-up would undo.
TEST_P(TwoLeds, SetAtOnceKeepBoth) {
  const LedCase &c = GetParam();
  int holds = everyPlace(16, [&](int k) {
    Board b({"--rev", c.rev});
    b.hold("/sys/class/gpio/gpio68/value", 1, "NorvaneB", kHoldSeconds);
    b.hold("/dev/i2c-3", k, "NorvaneA", kHoldSeconds);
    Background second(b, programNamed(b, "NorvaneB"), {"-r", "rel0=on", "-l", c.ledB});
    EXPECT_TRUE(logged(b, "gpio68/value hold after operation 1"));
    Background first(b, programNamed(b, "NorvaneA"), {"-l", c.ledA});
    bool held = heldOrEnded(b, "/dev/i2c-3 hold after operation " + std::to_string(k), first);
    touch(b, "/sys/class/gpio/gpio68/value");
    EXPECT_EQ(first.wait(), 0) << first.out();
    EXPECT_EQ(second.wait(), 0) << second.out();
    EXPECT_EQ(first.out(), "");
    EXPECT_EQ(second.out(), "");
    EXPECT_EQ(ledOf(b, c.nameA), "green");
    EXPECT_EQ(ledOf(b, c.nameB), "green");
    EXPECT_EQ(b.read("/sys/class/gpio/gpio68/value"), "1\n");
    if (!held) return Try::Ended;
    return heldAndReleased(b, 2) ? Try::Interleaved : Try::Missed;
  });
  // A's bring-up and change: several operations, each a place of the hold.
  EXPECT_GE(holds, 2);
  EXPECT_LT(holds, 16);
}

INSTANTIATE_TEST_SUITE_P(Revisions, TwoLeds,
                         testing::Values(LedCase{"B", "h2o=g", "h2=g", "moisture", "hydrogen"},
                                         LedCase{"A", "h2o=g", "sys=g", "moisture", "system"}),
                         [](const testing::TestParamInfo<LedCase> &i) { return std::string("Revision") + i.param.rev; });

}  // namespace
