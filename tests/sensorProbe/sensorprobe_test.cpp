// sensorProbe against libmodbus slaves on pty pairs: what it prints, its exit
// status, what the slaves saw, and the line settings it asks for (on a
// simulated board, whose serial ports log them).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "board.h"
#include "peer.h"

extern char **environ;

using sensorprobe_test::Peer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;
using testing_board::Result;

namespace {

std::string usageText() { return testing_board::readHostFile(USAGE_GOLDEN); }

// Moisture 25.0 (0x41C80000, low word first in 53) and hydrogen 1234.
const std::vector<std::string> kRegisters = {"-R", "m:53=0", "-R", "m:54=0x41C8", "-R", "h:111=1234"};

// Works on its own copy of a, so shared lists such as kRegisters stay as they are.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// This process's environment without LD_PRELOAD, so a library preloaded into the test does not
// reach the probe that way. The 11 characters compared include the "=", so a variable whose name
// merely begins with LD_PRELOAD is kept.
std::vector<std::string> plainEnvironment() {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  return env;
}

// Runs on the host itself, without a simulated board, so the ports in args are real paths such as
// the peer's ptys or /dev/null.
Result probe(const std::vector<std::string> &args) {
  return testing_board::runProcess(with({PROBERUN, SENSORPROBE}, args), plainEnvironment());
}

Result probe(Peer &peer, const std::vector<std::string> &args = {}) {
  return probe(with({"-m", peer.moisturePort(), "-h", peer.hydrogenPort()}, args));
}

// Newlines are dropped: "a\nb\n" gives "a" and "b" with no empty entry behind them. A missing
// final newline therefore does not show here; tests that care compare r.out itself.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// rfind from position 0 can match at the very start only, so this counts lines that begin with the
// prefix. "req m" thus covers every address on the moisture line, and "bytes" covers both lines.
long count(const std::vector<std::string> &log, const std::string &prefix) {
  return std::count_if(log.begin(), log.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace

// The log entries read line, address, function, first register, register count: 53 and 2 fetch
// both words of the moisture float, 111 and 1 the single hydrogen register. Output is compared
// without order because either sensor may print first.
TEST(Run, ReadsBothSensorsAndEndsWithZero) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  Result r = probe(peer);
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(lines(r.out), UnorderedElementsAre("Moisture : 25.000000", "H2 value : 1234"));
  auto log = peer.log();
  EXPECT_THAT(log, testing::Contains("req m 243 03 53 2"));
  EXPECT_THAT(log, testing::Contains("req h 1 03 111 1"));
}

// One Peer serves both runs, and mbslave holds the far end of each pty open, so the second run
// finds the terminal settings the first one left.
TEST(Run, ReadsAgainOnLinesThatAreAlreadySetUp) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  for (int run = 0; run < 2; ++run) {
    Result r = probe(peer);
    EXPECT_EQ(r.status, 0) << run;
    EXPECT_THAT(lines(r.out), UnorderedElementsAre("Moisture : 25.000000", "H2 value : 1234")) << run;
  }
}

TEST(Run, HydrogenValueIsTheOneRegisterAskedForAsASigned16BitNumber) {
  const std::map<std::string, std::string> cases = {
      {"0", "0"}, {"1", "1"}, {"32767", "32767"}, {"32768", "-32768"}, {"65531", "-5"}, {"65535", "-1"},
  };
  for (const auto &[reg, printed] : cases) {
    Peer peer({"-R", "h:111=" + reg, "-R", "h:112=0x7777", "h:1"});
    Result r = probe({"-m", "/dev/null", "-h", peer.hydrogenPort()});
    EXPECT_EQ(r.status, 0) << reg;
    EXPECT_EQ(r.out, "H2 value : " + printed + "\n");
  }
}

// The bus logs "bytes m" for each chunk before it looks for the slave addressed, so a count of 0
// rules out even a broken or misaddressed frame. The round with -d shows that the address search
// is left out too.
TEST(Run, MoistureOffSendsNothingOnItsLine) {
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"-d"}}) {
    Peer peer(with(kRegisters, {"m:243", "h:1"}));
    Result r = probe(with({"-m", "/dev/null", "-h", peer.hydrogenPort()}, extra));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "H2 value : 1234\n");
    EXPECT_EQ(count(peer.log(), "bytes m"), 0);
  }
}

// A simulated board whose default ports lead to the peer's lines.
struct PeerBoard {
  // The peer has to outlive this object, since the links lead to ptys that mbslave holds; the
  // tests declare the Peer first for that order. initArgs go to the board unchanged, such as
  // "--vtime".
  explicit PeerBoard(Peer &peer, const std::vector<std::string> &initArgs = {}) : board(initArgs) {
    mkdir(board.path("/dev").c_str(), 0755);
    EXPECT_EQ(symlink(peer.moisturePort().c_str(), board.path("/dev/ttymxc0").c_str()), 0);
    EXPECT_EQ(symlink(peer.hydrogenPort().c_str(), board.path("/dev/ttymxc4").c_str()), 0);
  }
  testing_board::Board board;
};

TEST(Run, DefaultPortsAreTtymxc0AndTtymxc4) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  PeerBoard on(peer);
  testing_board::Board &board = on.board;
  Result r = board.run({SENSORPROBE});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(lines(r.out), UnorderedElementsAre("Moisture : 25.000000", "H2 value : 1234"));
  // The board's UARTs take the RS-485 request that a pty refuses.
  auto log = board.log();
  for (const char *port : {"/dev/ttymxc0", "/dev/ttymxc4"})
    EXPECT_THAT(log, testing::Contains(std::string("serial ") + port + " rs485 flags=0x5 delay_before=0 delay_after=0"));
}

TEST(Run, RevertWritesZeroToRegister149AndReadsNothing) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  Result r = probe(peer, {"-k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "H2Scan back in command line mode\n");
  // The echo was awaited: the write had reached the sensor before the end.
  // The peer logs its reply after sending it, so the program may end first.
  EXPECT_THAT(peer.log(), testing::Contains("req h 1 06 149 0"));
  EXPECT_TRUE(peer.waitFor("reply h 1 8"));
  EXPECT_EQ(count(peer.log(), "req h 1 03"), 0);
  EXPECT_EQ(count(peer.log(), "req m"), 0);
}

// An exception reply gives its code and status 2. With first=wrongfunc the slave's 06 echo is
// preceded by a copy with altered data and function 03; the probe has to pass over that frame and
// take the echo behind it, which gives status 0.
TEST(Run, RevertSaysWhatTheSensorAnswered) {
  struct Case {
    const char *fault;
    int status;
    const char *says;
  };
  const Case cases[] = {
      {"exception=4", 2, "hydrogen sensor: exception reply, code 4\n"},
      {"first=wrongfunc", 0, "H2Scan back in command line mode\n"},
  };
  for (const Case &c : cases) {
    Peer peer(with(kRegisters, {"m:243", std::string("h:1:") + c.fault}));
    Result r = probe(peer, {"-k"});
    EXPECT_EQ(r.status, c.status) << c.fault;
    EXPECT_EQ(r.out, c.says) << c.fault;
    EXPECT_THAT(peer.log(), testing::Contains("req h 1 06 149 0")) << c.fault;
  }
}

TEST(Run, SamePortForBothSensorsIsRefusedBeforeAnythingIsOpened) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  testing_board::Board board;
  mkdir(board.path("/dev").c_str(), 0755);
  ASSERT_EQ(symlink(peer.hydrogenPort().c_str(), board.path("/dev/ttymxc4").c_str()), 0);
  // Both names now lead to the hydrogen pty, so the ttymxc1 round can be refused only by comparing
  // devices, not path strings. The message names ttymxc4 in both rounds because that is the
  // hydrogen default.
  ASSERT_EQ(symlink(peer.hydrogenPort().c_str(), board.path("/dev/ttymxc1").c_str()), 0);
  // The same name, or two names of one device.
  for (const char *port : {"/dev/ttymxc4", "/dev/ttymxc1"}) {
    board.clearLog();
    Result r = board.run({SENSORPROBE, "-m", port});
    EXPECT_EQ(r.status, 1) << port;
    EXPECT_EQ(r.out, "moisture and hydrogen sensor cannot share the port /dev/ttymxc4\n") << port;
    EXPECT_THAT(board.log(), testing::Not(testing::Contains(HasSubstr("serial")))) << port;
  }
  EXPECT_EQ(count(peer.log(), "bytes"), 0);
  // Switched off, the moisture sensor has no port to share.
  Result r = probe({"-m", "/dev/null", "-h", "/dev/null"});
  // Both options name /dev/null here, yet the status is 2 and not the 1 of a shared port: the run
  // gets as far as the hydrogen port and fails on that alone.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "hydrogen sensor: /dev/null is not a terminal\n");
}

// Opening the watchdog starts it: a board would reset a timeout after the
// refusal. The kernel tells it is no terminal before anything opens it.
TEST(Run, TheWatchdogAsAPortIsRefusedWithoutBeingOpened) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  testing_board::Board board;
  mkdir(board.path("/dev").c_str(), 0755);
  ASSERT_EQ(symlink(peer.moisturePort().c_str(), board.path("/dev/ttymxc0").c_str()), 0);
  ASSERT_EQ(symlink(peer.hydrogenPort().c_str(), board.path("/dev/ttymxc4").c_str()), 0);
  struct Case {
    const char *option, *says, *other;
  };
  // Each case replaces one port and leaves the other at its default link. The refused port costs
  // only its own sensor: the other value is still printed, and the status is 2.
  const Case cases[] = {
      {"-h", "hydrogen sensor: /dev/watchdog is not a terminal", "Moisture : 25.000000"},
      {"-m", "moisture sensor: /dev/watchdog is not a terminal", "H2 value : 1234"},
  };
  for (const Case &c : cases) {
    board.clearLog();
    Result r = board.run({SENSORPROBE, c.option, "/dev/watchdog"});
    EXPECT_EQ(r.status, 2) << c.option;
    EXPECT_THAT(lines(r.out), UnorderedElementsAre(c.says, c.other)) << c.option;
    EXPECT_THAT(board.log(), testing::Not(testing::Contains(HasSubstr("watchdog")))) << c.option;
  }
}

// The expected register is the low 16 bits of the number: 70000 - 65536 = 4464, and -1 becomes
// 65535. Text without digits counts as 0. The twenty-digit number fits the result of clamping to
// the largest long, whose low 16 bits are all ones.
TEST(Options, HydrogenRegisterIsTakenModulo65536) {
  const std::map<std::string, int> cases = {
      {"111", 111}, {"70000", 4464}, {"65536", 0}, {"abc", 0}, {"-1", 65535}, {"99999999999999999999", 65535},
  };
  for (const auto &[text, reg] : cases) {
    // Only the expected register holds 42 and the others read 0, so a request for a wrong register
    // shows in the output as well as in the log.
    Peer peer({"-R", "h:" + std::to_string(reg) + "=42", "h:1"});
    Result r = probe({"-m", "/dev/null", "-h", peer.hydrogenPort(), "-r", text});
    EXPECT_EQ(r.status, 0) << text;
    EXPECT_EQ(r.out, "H2 value : 42\n") << text;
    EXPECT_THAT(peer.log(), testing::Contains("req h 1 03 " + std::to_string(reg) + " 1")) << text;
  }
}

// -r, -m and -h come without their argument, -x and -q are not options. The last case puts a valid
// -d in front: the output must still be the usage alone, with no "testing id" line before it.
TEST(Options, BadOptionsPrintTheUsageAndEndWithOne) {
  for (auto args : {std::vector<std::string>{"-x"}, {"-r"}, {"-m"}, {"-h"}, {"-d", "-q"}}) {
    Result r = probe(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, usageText()) << args[0];
    EXPECT_FALSE(r.err.empty()) << args[0];  // getopt's own diagnostic
  }
}

TEST(Options, PortPathLongerThan255CharactersIsRefused) {
  // "/dev/" has 5 characters and 251 more make 256, the shortest length that is refused.
  std::string path = "/dev/" + std::string(251, 'x');  // 256 characters
  Result m = probe({"-m", path});
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out, "moisture port path is longer than 255 characters\n");
  Result h = probe({"-m", "/dev/null", "-h", path});
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.out, "hydrogen port path is longer than 255 characters\n");
}

// The search counts down from 255, so a sensor at 254 is found on the second probe. Its three
// lines come in a fixed order, while the two values after them may come in either.
TEST(Search, FindsTheSensorNearTheTopAndReadsFromIt) {
  Peer peer(with(kRegisters, {"m:254", "h:1"}));
  Result r = probe(peer, {"-d"});
  EXPECT_EQ(r.status, 0);
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  EXPECT_THAT(std::vector<std::string>(out.begin(), out.begin() + 3),
              ElementsAre("testing id 255 ", "testing id 254 ", "id found 254"));
  EXPECT_THAT(std::vector<std::string>(out.begin() + 3, out.end()),
              UnorderedElementsAre("Moisture : 25.000000", "H2 value : 1234"));
  EXPECT_EQ(count(peer.log(), "req m 254 03 53 2"), 2);  // the probe and the read
}

TEST(Search, LateReplyDoesNotAnswerTheNextProbe) {
  // 255 answers after its probe timed out, while 254 is being probed.
  Peer peer(with(kRegisters, {"m:255:late=2500", "m:253", "h:1"}));
  Result r = probe(peer, {"-d"});
  EXPECT_EQ(r.status, 0);
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 7u) << r.out;
  // It came while 254 was probed: said, and not taken.
  EXPECT_THAT(std::vector<std::string>(out.begin(), out.begin() + 5),
              ElementsAre("testing id 255 ", "testing id 254 ", "moisture sensor: reply discarded: unit 255 (expected 254)",
                          "testing id 253 ", "id found 253"));
}

// The whole output is compared, so it also shows that with -k no sensor value follows the search.
TEST(Search, RevertFollowsTheSearch) {
  Peer peer(with(kRegisters, {"m:254", "h:1"}));
  Result r = probe(peer, {"-d", "-k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "testing id 255 \ntesting id 254 \nid found 254\nH2Scan back in command line mode\n");
  EXPECT_TRUE(peer.waitFor("req h 1 06 149 0"));
}

TEST(Faults, RepliesThatMustNotBeTakenLeaveTheProbeUnanswered) {
  // The sensor at 255 answers wrongly; a good one at 254 ends the search. A
  // whole reply with a right CRC that answers wrongly is said when the probe
  // ends unanswered.
  const std::pair<std::string, std::string> cases[] = {
      {"badcrc", ""},
      {"wrongaddr", "moisture sensor: reply discarded: unit 0 (expected 255)"},
      {"wrongfunc", "moisture sensor: reply discarded: function 04 (expected 03)"},
      {"wrongcount", "moisture sensor: reply discarded: byte count 6 (expected 4)"},
      {"shortcount", "moisture sensor: reply discarded: byte count 2 (expected 4)"},
      {"truncated", ""},
      {"exception=2", ""},
      {"silent", ""},
      // A reply split by a silence over 0.1 s is two broken frames.
      {"gap=120", ""},
  };
  for (const auto &[fault, says] : cases) {
    Peer peer(with(kRegisters, {"m:255:" + fault, "m:254", "h:1"}));
    Result r = probe(peer, {"-d"});
    EXPECT_EQ(r.status, 0) << fault;
    std::vector<std::string> search = {"testing id 255 ", "testing id 254 ", "id found 254"};
    if (!says.empty()) search.insert(search.begin() + 1, says);
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), search.size() + 2) << fault << "\n" << r.out;
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + static_cast<long>(search.size())), search) << fault;
    EXPECT_EQ(count(peer.log(), "req m 255 03 53 2"), 1) << fault;
  }
}

// The faults put noise before or after the good reply, repeat it, split it or send a spoilt copy
// first. F3 is 243, the moisture address, so F30300 and F30304 look like the start of a reply from
// that sensor, and the probe has to find the real frame despite them. On the hydrogen line the
// same bytes carry a foreign address.
TEST(Faults, ValidReplyAmongOtherBytesIsTakenAtOnce) {
  // Both sensors answer so; each value is the good reply's, never the
  // spoilt frame's (its registers differ).
  for (const char *fault : {"twice=5", "after=F30304", "before=00FF", "before=F30300", "pieces=20", "first=badcrc",
                            "first=wrongaddr", "first=wrongfunc", "first=wrongcount", "first=truncated"}) {
    Peer peer(with(kRegisters, {std::string("m:243:") + fault, std::string("h:1:") + fault}));
    Result r = probe(peer);
    EXPECT_EQ(r.status, 0) << fault << "\n" << r.out;
    EXPECT_THAT(lines(r.out), UnorderedElementsAre("Moisture : 25.000000", "H2 value : 1234")) << fault;
  }
}

// The failure of one sensor leaves the other's value in the output; only the status tells that the
// run was incomplete.
TEST(Faults, ExceptionReplyIsReportedAndEndsWithTwo) {
  Peer peer(with(kRegisters, {"m:243", "h:1:exception=2"}));
  Result r = probe(peer);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(lines(r.out),
              UnorderedElementsAre("Moisture : 25.000000", "hydrogen sensor: exception reply, code 2"));
}

TEST(SilentRevert, WarnsAndEndsWithZero) {
  // Once in its command-line mode the sensor may not answer the write.
  Peer peer(with(kRegisters, {"m:243", "h:1:silent"}));
  Result r = probe(peer, {"-k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "hydrogen sensor: no reply to the switch to command line mode (it may have left Modbus mode before "
            "answering)\n");
  // mbslave logs a request before it applies the fault, so even a silent slave leaves this line.
  // It proves that the write arrived and only the answer was lacking.
  EXPECT_THAT(peer.log(), testing::Contains("req h 1 06 149 0"));
}

TEST(Discarded, AWrongReplyIsSaidInsteadOfNoReplyAndEndsWithTwo) {
  Peer peer(with(kRegisters, {"m:243:wrongfunc", "h:1:wrongaddr"}));
  Result r = probe(peer);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(lines(r.out), UnorderedElementsAre("moisture sensor: reply discarded: function 04 (expected 03)",
                                                 "hydrogen sensor: reply discarded: unit 2 (expected 1)"));
}

// Unlike the silent revert, which ends with 0, a reading without a reply is an error and gives 2.
// The hydrogen value must still appear.
TEST(Silent, SensorThatNeverAnswersIsReportedAndEndsWithTwo) {
  Peer peer(with(kRegisters, {"m:243:silent", "h:1"}));
  Result r = probe(peer);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(lines(r.out), UnorderedElementsAre("moisture sensor: no reply", "H2 value : 1234"));
}

namespace {
// Last value of each "key=value" and the last plain word of the serial-model
// log lines of this port and kind ("serial PORT KIND ...").
struct Logged {
  std::map<std::string, unsigned long> fields;
  std::vector<std::string> words;
};
// Base 0 lets stoul take both forms found in the log: "flags=0x5" gives 5 and "delay_after=0"
// gives 0. If no line matches, both members stay empty, which callers have to check before they
// trust a field.
Logged logged(const std::vector<std::string> &log, const std::string &port, const std::string &kind) {
  Logged got;
  for (auto &l : log) {
    std::istringstream in(l);
    std::string device, path, k;
    in >> device >> path >> k;
    if (device != "serial" || path != port || k != kind) continue;
    // Words are kept from the last matching line only, while fields carry over from earlier lines
    // until a later one sets the same key.
    got.words.clear();
    for (std::string w; in >> w;) {
      auto eq = w.find('=');
      if (eq == std::string::npos) got.words.push_back(w);
      else got.fields[w.substr(0, eq)] = std::stoul(w.substr(eq + 1), nullptr, 0);
    }
  }
  return got;
}
}  // namespace

TEST(Lines, EachLineIsRawRtuWithItsSpeedParityAndRs485) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  PeerBoard on(peer);
  Result r = on.board.run({SENSORPROBE});
  ASSERT_EQ(r.status, 0);
  auto log = on.board.log();
  struct Line {
    std::string port;
    unsigned long bps;
    const char *frame;
    bool parity;
  };
  for (const Line &line : {Line{"/dev/ttymxc0", 9600, "8E1", true}, Line{"/dev/ttymxc4", 19200, "8N1", false}}) {
    Logged got = logged(log, line.port, "tcsetattr");
    auto &t = got.fields;
    // This has to stop the test: operator[] yields 0 for a missing key, so without a log line the
    // checks for cleared bits below would pass.
    ASSERT_FALSE(t.empty()) << line.port << "\n" << testing::PrintToString(log);
    EXPECT_EQ(got.words, (std::vector<std::string>{"TCSANOW", line.frame}));
    EXPECT_EQ(t["ispeed"], line.bps);
    EXPECT_EQ(t["ospeed"], line.bps);
    unsigned long c = t["cflag"];
    EXPECT_EQ(c & CSIZE, static_cast<unsigned long>(CS8));
    EXPECT_EQ((c & PARENB) != 0, line.parity);
    EXPECT_EQ(c & (PARODD | CSTOPB | CRTSCTS), 0u);
    // CREAD turns the receiver on, and CLOCAL makes the port ignore modem control lines.
    EXPECT_EQ(c & (CREAD | CLOCAL), static_cast<unsigned long>(CREAD | CLOCAL));
    EXPECT_EQ(t["lflag"] & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t["oflag"] & OPOST, 0u);
    // Any of these input flags would swallow, change or add bytes, and an RTU frame may hold every
    // byte value.
    EXPECT_EQ(t["iflag"] & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    // Input parity checking goes with the parity bit: on for 8E1, off for 8N1.
    EXPECT_EQ((t["iflag"] & INPCK) != 0, line.parity);
    // With VMIN 255 and VTIME 1 a blocking read waits for the first byte without limit, then
    // returns after 255 bytes or a gap of 0.1 s.
    EXPECT_EQ(t["vmin"], 255u);
    EXPECT_EQ(t["vtime"], 1u);
    auto rs = logged(log, line.port, "rs485").fields;
    ASSERT_FALSE(rs.empty()) << line.port;
    // ENABLED is bit 0 and RTS_AFTER_SEND bit 2, so 1 + 4 = 5. RTS_ON_SEND, bit 1, has to stay
    // clear. The next check pins the number itself.
    EXPECT_EQ(rs["flags"], static_cast<unsigned long>(SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND));
    EXPECT_EQ(rs["flags"], 5u);
    EXPECT_EQ(rs["delay_before"], 0u);
    EXPECT_EQ(rs["delay_after"], 0u);
  }
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang tells of the sanitizer through __has_feature, GCC through __SANITIZE_THREAD__ below;
// either way the test is skipped.
#define SENSORPROBE_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define SENSORPROBE_TSAN 1
#endif

TEST(Search, NoAnswerFromAnyAddressEndsWith255) {
#ifdef SENSORPROBE_TSAN
  // The thread sanitizer's runtime takes the program's sleeps before the
  // simulator can: no virtual time, and 256 real probes of 2 s each.
  GTEST_SKIP() << "virtual time does not reach a ThreadSanitizer build";
#endif
  // Virtual time on the simulated board: 256 probes of 2 s each pass at once.
  // Nobody answers on the moisture line, so every probe times out.
  Peer peer({"h:1"});
  PeerBoard on(peer, {"--vtime"});
  // The poll thread waits for its time limits in poll: they pass on the
  // virtual clock too.
  std::vector<std::string> env = plainEnvironment();
  env.push_back("BOARDSIM_ROOT=" + on.board.root());
  Result r = testing_board::runProcess({VTIMERUN, SENSORPROBE, "-d"}, env);
  EXPECT_EQ(r.status, 255);
  std::string expected;
  for (int id = 255; id >= 0; --id) expected += "testing id " + std::to_string(id) + " \n";
  expected += "unable to find id for moisture. aborting";
  EXPECT_EQ(r.out, expected);
}

// ---- standard output ---------------------------------------------------------------

namespace {

// sensorProbe on the peer's lines, its descriptors set by a shell's redirections.
Result probeRedirected(Peer &peer, const std::string &redirections, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" " + redirections, "sh", PROBERUN, SENSORPROBE,
                                   "-m", peer.moisturePort(), "-h", peer.hydrogenPort()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_board::runProcess(argv, plainEnvironment());
}

}  // namespace

TEST(Output, ValuesThatDoNotReachStandardOutputEndWithTwoAndNothingElseGoesOnABus) {
  struct Case {
    const char *redirections;
    std::vector<std::string> args;
    const char *err;
    long requestsM;  // requests the moisture line carried (a search: its probes, then the read)
  };
  const Case cases[] = {
      {">/dev/full", {}, "cannot write standard output: No space left on device\n", 1},
      {">&-", {}, "cannot write standard output: Bad file descriptor\n", 1},
      {">&-", {"-d"}, "cannot write standard output: Bad file descriptor\n", 3},
      {"<&- >&- 2>&-", {}, "", 1},
      {"<&- >&- 2>&-", {"-d"}, "", 3},
  };
  for (const Case &c : cases) {
    Peer peer(with(kRegisters, {"m:254", "m:243", "h:1"}));
    Result r = probeRedirected(peer, c.redirections, c.args);
    std::string what = std::string(c.redirections) + (c.args.empty() ? "" : " -d");
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.err, c.err) << what;
    // Each line carried its requests and nothing else: no message went out there.
    auto log = peer.log();
    EXPECT_EQ(count(log, "bytes m 8"), c.requestsM) << what << testing::PrintToString(log);
    EXPECT_EQ(count(log, "bytes m"), c.requestsM) << what << testing::PrintToString(log);
    EXPECT_EQ(count(log, "bytes h 8"), 1) << what << testing::PrintToString(log);
    EXPECT_EQ(count(log, "bytes h"), 1) << what << testing::PrintToString(log);
    EXPECT_THAT(log, testing::Contains("req h 1 03 111 1")) << what;
  }
  // What does reach standard output is no failure.
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  Result r = probeRedirected(peer, "<&- 2>&-", {});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(lines(r.out), UnorderedElementsAre("Moisture : 25.000000", "H2 value : 1234"));
}

namespace {

// sensorProbe with its standard output into a file, stopped by its process id.
class Started {
public:
  Started(const std::vector<std::string> &args, const std::string &outFile) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv = with({PROBERUN, SENSORPROBE}, args);
    std::vector<char *> a, e;
    for (auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    for (auto &s : env_) e.push_back(const_cast<char *>(s.c_str()));
    e.push_back(nullptr);
    if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Started() { stop(); }
  // Stops it with SIGTERM; its status as Result::status counts it.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    return status_;
  }

private:
  std::vector<std::string> env_ = plainEnvironment();
  pid_t pid_ = -1;
  int status_ = -1;
};

int64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the file holds text; false after the limit (ms).
bool fileHolds(const std::string &path, const std::string &text, int64_t limitMs) {
  for (int64_t end = monotonicMs() + limitMs;;) {
    if (testing_board::readHostFile(path).find(text) != std::string::npos) return true;
    if (monotonicMs() > end) return false;
    struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

TEST(Killed, ARunStoppedWhileWaitingKeepsTheValueItPrinted) {
  // The hydrogen sensor never answers: the run waits 10 s for it.
  Peer peer(with(kRegisters, {"m:243", "h:1:silent"}));
  std::string out = testing::TempDir() + "sensorprobe-killed.out";
  Started run({"-m", peer.moisturePort(), "-h", peer.hydrogenPort()}, out);
  // Well before the hydrogen read times out.
  EXPECT_TRUE(fileHolds(out, "Moisture : 25.000000\n", 8000)) << testing_board::readHostFile(out);
  EXPECT_EQ(run.stop(), 128 + SIGTERM);
  EXPECT_EQ(testing_board::readHostFile(out), "Moisture : 25.000000\n");
  unlink(out.c_str());
}

// ---- a line that hangs up ---------------------------------------------------------
// The bus closes its end of the line's pty when the request comes (or in
// the middle of the reply), as an unplugged USB adapter: POLLHUP and
// read() = 0 on sensorProbe's end.

TEST(Hangup, TheLineIsNamedAtOnceAndTheOtherIsRead) {
  struct Case {
    std::vector<std::string> slaves, args;
    std::vector<std::string> says;  // @M@, @H@: the ports
  };
  const Case cases[] = {
      {{"m:243", "h:1:hangup"}, {}, {"Moisture : 25.000000", "hydrogen sensor: @H@ hung up"}},
      {{"m:243:hangup", "h:1"}, {}, {"moisture sensor: @M@ hung up", "H2 value : 1234"}},
      // A search on a line that hangs up ends at once, as a failed line.
      {{"m:255:hangup", "h:1"}, {"-d"}, {"testing id 255 ", "moisture sensor: @M@ hung up", "H2 value : 1234"}},
      {{"m:243", "h:1:hangup"}, {"-k"}, {"hydrogen sensor: @H@ hung up"}},
      // Inside the reply: the half received is no value.
      {{"m:243:cut=20", "h:1"}, {}, {"moisture sensor: @M@ hung up", "H2 value : 1234"}},
      {{"m:243", "h:1:cut=20"}, {}, {"Moisture : 25.000000", "hydrogen sensor: @H@ hung up"}},
  };
  for (const Case &c : cases) {
    Peer peer(with(kRegisters, c.slaves));
    Result r = probe(peer, c.args);
    std::string what = testing::PrintToString(c.slaves) + testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what;
    std::vector<std::string> says;
    for (std::string l : c.says) {
      if (auto at = l.find("@M@"); at != std::string::npos) l.replace(at, 3, peer.moisturePort());
      if (auto at = l.find("@H@"); at != std::string::npos) l.replace(at, 3, peer.hydrogenPort());
      says.push_back(l);
    }
    EXPECT_THAT(lines(r.out), testing::UnorderedElementsAreArray(says)) << what << "\n" << r.out;
    EXPECT_GE(count(peer.log(), "hangup"), 1) << what;
  }
}
