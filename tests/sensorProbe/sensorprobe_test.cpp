// sensorProbe against libmodbus slaves on pty pairs: what it prints, its exit
// status, what the slaves saw, and the line settings it asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <termios.h>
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

const char kUsage[] =
    "Usage : \n"
    "\t -m moisture_device_port | default is /dev/ttymxc0\n"
    "\t -h hydrogen_device_port | default is /dev/ttymxc4\n"
    "\t -r hydrogen sensor modbus port | default is 111\n"
    "\t -k | revert hydrogen sensor to CLI mode \n"
    "\t -d | try to find moisture sensor device id (from 255 to 0)\n";

// Moisture 25.0 (0x41C80000, low word first in 53) and hydrogen 1234.
const std::vector<std::string> kRegisters = {"-R", "m:53=0", "-R", "m:54=0x41C8", "-R", "h:111=1234"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> plainEnvironment() {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  return env;
}

Result probe(const std::vector<std::string> &args, const std::string &recordTo = "") {
  std::vector<std::string> argv{PROBERUN};
  std::vector<std::string> env = plainEnvironment();
  if (!recordTo.empty()) {
    argv.push_back("--record");
    env.push_back("LINEREC_LOG=" + recordTo);
  }
  argv.push_back(SENSORPROBE);
  return testing_board::runProcess(with(argv, args), env);
}

Result probe(Peer &peer, const std::vector<std::string> &args = {}) {
  return probe(with({"-m", peer.moisturePort(), "-h", peer.hydrogenPort()}, args));
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

long count(const std::vector<std::string> &log, const std::string &prefix) {
  return std::count_if(log.begin(), log.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace

TEST(Run, ReadsBothSensorsAndEndsWithZero) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  Result r = probe(peer);
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(lines(r.out), UnorderedElementsAre("Moisture : 25.000000", "H2 value : 1234"));
  auto log = peer.log();
  EXPECT_THAT(log, testing::Contains("req m 243 03 53 2"));
  EXPECT_THAT(log, testing::Contains("req h 1 03 111 1"));
}

TEST(Run, ReadsAgainOnLinesThatAreAlreadySetUp) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  for (int run = 0; run < 2; ++run) {
    Result r = probe(peer);
    EXPECT_EQ(r.status, 0) << run;
    EXPECT_THAT(lines(r.out), UnorderedElementsAre("Moisture : 25.000000", "H2 value : 1234")) << run;
  }
}

TEST(Run, HydrogenValueIsTheOneRegisterAskedFor) {
  for (const char *value : {"0", "1", "32768", "65535"}) {
    Peer peer({"-R", std::string("h:111=") + value, "-R", "h:112=0x7777", "h:1"});
    Result r = probe({"-m", "/dev/null", "-h", peer.hydrogenPort()});
    EXPECT_EQ(r.status, 0) << value;
    EXPECT_EQ(r.out, std::string("H2 value : ") + value + "\n");
  }
}

TEST(Run, MoistureOffSendsNothingOnItsLine) {
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"-d"}}) {
    Peer peer(with(kRegisters, {"m:243", "h:1"}));
    Result r = probe(with({"-m", "/dev/null", "-h", peer.hydrogenPort()}, extra));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "H2 value : 1234\n");
    EXPECT_EQ(count(peer.log(), "bytes m"), 0);
  }
}

TEST(Run, DefaultPortsAreTtymxc0AndTtymxc4) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  testing_board::Board board;
  mkdir(board.path("/dev").c_str(), 0755);
  ASSERT_EQ(symlink(peer.moisturePort().c_str(), board.path("/dev/ttymxc0").c_str()), 0);
  ASSERT_EQ(symlink(peer.hydrogenPort().c_str(), board.path("/dev/ttymxc4").c_str()), 0);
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
  EXPECT_TRUE(peer.waitFor("req h 1 06 149 0"));
  EXPECT_EQ(count(peer.log(), "req h 1 03"), 0);
  EXPECT_EQ(count(peer.log(), "req m"), 0);
}

TEST(Options, HydrogenRegisterIsTakenModulo65536) {
  const std::map<std::string, int> cases = {
      {"111", 111}, {"70000", 4464}, {"65536", 0}, {"abc", 0}, {"-1", 65535}, {"99999999999999999999", 65535},
  };
  for (const auto &[text, reg] : cases) {
    Peer peer({"-R", "h:" + std::to_string(reg) + "=42", "h:1"});
    Result r = probe({"-m", "/dev/null", "-h", peer.hydrogenPort(), "-r", text});
    EXPECT_EQ(r.status, 0) << text;
    EXPECT_EQ(r.out, "H2 value : 42\n") << text;
    EXPECT_THAT(peer.log(), testing::Contains("req h 1 03 " + std::to_string(reg) + " 1")) << text;
  }
}

TEST(Options, BadOptionsPrintTheUsageAndEndWithOne) {
  for (auto args : {std::vector<std::string>{"-x"}, {"-r"}, {"-m"}, {"-h"}, {"-d", "-q"}}) {
    Result r = probe(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, kUsage) << args[0];
    EXPECT_FALSE(r.err.empty()) << args[0];  // getopt's own diagnostic
  }
}

TEST(Options, PortPathLongerThan255CharactersIsRefused) {
  std::string path = "/dev/" + std::string(251, 'x');  // 256 characters
  Result m = probe({"-m", path});
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out, "moisture port path is longer than 255 characters\n");
  Result h = probe({"-m", "/dev/null", "-h", path});
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.out, "hydrogen port path is longer than 255 characters\n");
}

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
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_THAT(std::vector<std::string>(out.begin(), out.begin() + 4),
              ElementsAre("testing id 255 ", "testing id 254 ", "testing id 253 ", "id found 253"));
}

TEST(Search, RevertFollowsTheSearch) {
  Peer peer(with(kRegisters, {"m:254", "h:1"}));
  Result r = probe(peer, {"-d", "-k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "testing id 255 \ntesting id 254 \nid found 254\nH2Scan back in command line mode\n");
  EXPECT_TRUE(peer.waitFor("req h 1 06 149 0"));
}

TEST(Faults, RepliesThatMustNotBeTakenLeaveTheProbeUnanswered) {
  // The sensor at 255 answers wrongly; a good one at 254 ends the search.
  for (const char *fault : {"badcrc", "wrongaddr", "wrongcount", "truncated", "noise", "exception=2", "silent"}) {
    Peer peer(with(kRegisters, {std::string("m:255:") + fault, "m:254", "h:1"}));
    Result r = probe(peer, {"-d"});
    EXPECT_EQ(r.status, 0) << fault;
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 5u) << fault << "\n" << r.out;
    EXPECT_EQ(out[2], "id found 254") << fault;
    EXPECT_EQ(count(peer.log(), "req m 255 03 53 2"), 1) << fault;
  }
}

TEST(Faults, ExceptionReplyIsReportedAndEndsWithTwo) {
  Peer peer(with(kRegisters, {"m:243", "h:1:exception=2"}));
  Result r = probe(peer);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(lines(r.out),
              UnorderedElementsAre("Moisture : 25.000000", "hydrogen sensor: exception reply, code 2"));
}

TEST(Silent, SensorThatNeverAnswersIsReportedAndEndsWithTwo) {
  Peer peer(with(kRegisters, {"m:243:silent", "h:1"}));
  Result r = probe(peer);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(lines(r.out), UnorderedElementsAre("moisture sensor: no reply", "H2 value : 1234"));
}

namespace {
// Last value of each "key=value" of the recorded lines of this port.
std::map<std::string, unsigned long> recorded(const std::string &log, const std::string &port, const std::string &kind) {
  std::map<std::string, unsigned long> fields;
  for (auto &l : lines(log)) {
    std::istringstream in(l);
    std::string path, k;
    in >> path >> k;
    if (path != port || k != kind) continue;
    for (std::string kv; in >> kv;) {
      auto eq = kv.find('=');
      fields[kv.substr(0, eq)] = std::stoul(kv.substr(eq + 1));
    }
  }
  return fields;
}
}  // namespace

TEST(Lines, EachLineIsRawRtuWithItsSpeedParityAndRs485) {
  Peer peer(with(kRegisters, {"m:243", "h:1"}));
  std::string log = testing::TempDir() + "/linerec-" + std::to_string(getpid());
  unlink(log.c_str());
  Result r = probe(with({"-m", peer.moisturePort(), "-h", peer.hydrogenPort()}, {}), log);
  ASSERT_EQ(r.status, 0);
  std::string text = testing_board::readHostFile(log);
  struct Line {
    std::string port;
    speed_t speed;
    bool parity;
  };
  for (const Line &line : {Line{peer.moisturePort(), B9600, true}, Line{peer.hydrogenPort(), B19200, false}}) {
    auto t = recorded(text, line.port, "termios");
    ASSERT_FALSE(t.empty()) << line.port << "\n" << text;
    EXPECT_EQ(t["ispeed"], line.speed);
    EXPECT_EQ(t["ospeed"], line.speed);
    unsigned long c = t["cflag"];
    EXPECT_EQ(c & CSIZE, static_cast<unsigned long>(CS8));
    EXPECT_EQ((c & PARENB) != 0, line.parity);
    EXPECT_EQ(c & (PARODD | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(c & (CREAD | CLOCAL), static_cast<unsigned long>(CREAD | CLOCAL));
    EXPECT_EQ(t["lflag"] & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t["oflag"] & OPOST, 0u);
    EXPECT_EQ(t["iflag"] & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ((t["iflag"] & INPCK) != 0, line.parity);
    EXPECT_EQ(t["vmin"], 255u);
    EXPECT_EQ(t["vtime"], 1u);
    auto rs = recorded(text, line.port, "rs485");
    ASSERT_FALSE(rs.empty()) << line.port;
    EXPECT_EQ(rs["flags"], static_cast<unsigned long>(SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND));
    EXPECT_EQ(rs["flags"], 5u);
    EXPECT_EQ(rs["before"], 0u);
    EXPECT_EQ(rs["after"], 0u);
  }
  unlink(log.c_str());
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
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
  // No /dev/ttymxc0 there, so every probe times out.
  testing_board::Board board({"--vtime"});
  Result r = board.run({SENSORPROBE, "-d"});
  EXPECT_EQ(r.status, 255);
  std::string expected;
  for (int id = 255; id >= 0; --id) expected += "testing id " + std::to_string(id) + " \n";
  expected += "unable to find id for moisture. aborting";
  EXPECT_EQ(r.out, expected);
}
