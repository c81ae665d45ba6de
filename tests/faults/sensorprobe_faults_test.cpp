// Fault matrix of sensorProbe: a sensor line whose port cannot serve (not
// there, not a terminal, refused by the simulated board) or that hangs up
// under a request (the peer closes its end of the pty: POLLHUP and read() = 0,
// as an unplugged adapter gives), against the libmodbus peer of the
// sensorProbe tests behind the board's default ports.
// The failure is named at once, with the sensor, the port and the reason,
// and not waited out; the other line is read as usual; nothing is sent on a
// line that could not be opened or written.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "matrix.h"
#include "peer.h"

namespace {

struct Row {
  std::string device;
  std::string failure;            // a simulator fault line, or none
  std::vector<std::string> argv;  // @DIR@: a directory, @FILE@: a regular file
  int status;
  std::vector<std::string> says;   // lines of standard output, in any order
  std::vector<std::string> never;  // peer log lines that must not start so
  std::vector<std::string> slaves = {"m:243", "h:1"};  // the peer's, with their faults
};

void PrintTo(const Row &r, std::ostream *os) {
  *os << r.device << " | " << r.failure << " |";
  for (const auto &a : r.argv) *os << " " << a;
  *os << " |";
  for (const auto &a : r.slaves) *os << " " << a;
}

const char kMoisture[] = "Moisture : 25.000000", kHydrogen[] = "H2 value : 1234";

std::vector<Row> rows() {
  const std::string eio = "Input/output error", missing = "No such file or directory";
  return {
      // clang-format off
      {"moisture port missing", "", {"-m", "/dev/ttymxc9"}, 2,
       {"moisture sensor: cannot open /dev/ttymxc9: " + missing, kHydrogen}, {"bytes m"}},
      {"hydrogen port missing", "", {"-h", "/dev/ttymxc9"}, 2,
       {"hydrogen sensor: cannot open /dev/ttymxc9: " + missing, kMoisture}, {"bytes h"}},
      {"hydrogen port missing", "", {"-m", "/dev/null", "-h", "/nonexistent/tty"}, 2,
       {"hydrogen sensor: cannot open /nonexistent/tty: " + missing}, {"bytes"}},
      {"moisture port a directory", "", {"-m", "@DIR@"}, 2,
       {"moisture sensor: cannot open @DIR@: Is a directory", kHydrogen}, {"bytes m"}},
      {"hydrogen port a regular file", "", {"-h", "@FILE@"}, 2,
       {"hydrogen sensor: @FILE@ is not a terminal", kMoisture}, {"bytes h"}},
      {"moisture port refused", "/dev/ttymxc0 open EACCES", {}, 2,
       {"moisture sensor: cannot open /dev/ttymxc0: Permission denied", kHydrogen}, {"bytes m"}},
      {"hydrogen line write", "/dev/ttymxc4 write EIO", {}, 2,
       {"hydrogen sensor: cannot write /dev/ttymxc4: " + eio, kMoisture}, {"bytes h"}},
      {"moisture line read", "/dev/ttymxc0 read EIO", {}, 2,
       {"moisture sensor: cannot read /dev/ttymxc0: " + eio, kHydrogen}, {}},
      // The RS-485 request's result is not checked: the line still serves.
      {"hydrogen line RS-485 request", "/dev/ttymxc4 ioctl EIO", {}, 0,
       {kMoisture, kHydrogen}, {}},
      {"hydrogen line write", "/dev/ttymxc4 write EIO", {"-k"}, 2,
       {"hydrogen sensor: cannot write /dev/ttymxc4: " + eio}, {"bytes"}},
      {"hydrogen port missing", "", {"-k", "-h", "/dev/ttymxc9"}, 2,
       {"hydrogen sensor: cannot open /dev/ttymxc9: " + missing}, {"bytes"}},
      // No search on a line that cannot carry it.
      {"moisture port missing", "", {"-d", "-m", "/dev/ttymxc9"}, 2,
       {"moisture sensor: cannot open /dev/ttymxc9: " + missing, kHydrogen}, {"bytes m"}},
      // The real hang-up: no read error, the end of the line.
      {"hydrogen line hangs up", "", {}, 2,
       {"hydrogen sensor: /dev/ttymxc4 hung up", kMoisture}, {}, {"m:243", "h:1:hangup"}},
      {"moisture line hangs up", "", {}, 2,
       {"moisture sensor: /dev/ttymxc0 hung up", kHydrogen}, {}, {"m:243:hangup", "h:1"}},
      {"moisture line hangs up", "", {"-d"}, 2,
       {"testing id 255 ", "moisture sensor: /dev/ttymxc0 hung up", kHydrogen}, {}, {"m:255:hangup", "h:1"}},
      {"hydrogen line hangs up", "", {"-k"}, 2,
       {"hydrogen sensor: /dev/ttymxc4 hung up"}, {"bytes m"}, {"m:243", "h:1:hangup"}},
      // clang-format on
  };
}

std::string replaced(std::string s, const std::string &what, const std::string &with) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.replace(at, what.size(), with);
  return s;
}

class SensorLines : public testing::TestWithParam<Row> {};

TEST_P(SensorLines, FailureIsNamedAtOnceAndTheOtherLineIsRead) {
  const Row &row = GetParam();
  std::vector<std::string> peerArgs = {"-R", "m:53=0", "-R", "m:54=0x41C8", "-R", "h:111=1234"};
  peerArgs.insert(peerArgs.end(), row.slaves.begin(), row.slaves.end());
  sensorprobe_test::Peer peer(peerArgs);
  testing_board::Board board;
  mkdir(board.path("/dev").c_str(), 0755);
  ASSERT_EQ(symlink(peer.moisturePort().c_str(), board.path("/dev/ttymxc0").c_str()), 0);
  ASSERT_EQ(symlink(peer.hydrogenPort().c_str(), board.path("/dev/ttymxc4").c_str()), 0);
  const std::string dir = board.path("/dev"), file = board.path("/not-a-tty");
  board.write("/not-a-tty", "");
  faults::inject(board, row.failure);
  auto subst = [&](const std::string &s) { return replaced(replaced(s, "@DIR@", dir), "@FILE@", file); };

  std::vector<std::string> argv{SENSORPROBE};
  for (const std::string &a : row.argv) argv.push_back(subst(a));
  testing_board::Result r = board.run(argv);
  EXPECT_EQ(r.status, row.status) << r.out << r.err;
  std::vector<std::string> lines, says;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  for (const std::string &l : row.says) says.push_back(subst(l));
  EXPECT_THAT(lines, testing::UnorderedElementsAreArray(says));
  for (const std::string &l : peer.log())
    for (const std::string &n : row.never) EXPECT_NE(l.rfind(n, 0), 0u) << "the broken line carried: " << l;
}

INSTANTIATE_TEST_SUITE_P(Probe, SensorLines, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row> &i) {
                           std::string n = std::to_string(i.index) + "_" + i.param.device;
                           for (char &c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
