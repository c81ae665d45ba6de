// Fault matrix of sensorProbe: a sensor line whose port cannot be opened,
// against the libmodbus peer of the sensorProbe tests on the other line. The
// request on the broken line completes as unanswered once its response
// time-out has run out; the other line is read as usual; nothing is sent on
// the broken line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "board.h"
#include "peer.h"

extern char **environ;

namespace {

struct Row {
  std::string device;
  std::vector<std::string> argv;  // @M@ and @H@: the peer's moisture and hydrogen lines
  int status;
  std::vector<std::string> says;   // lines of standard output, in any order
  std::vector<std::string> never;  // peer log lines that must not start so
};

void PrintTo(const Row &r, std::ostream *os) {
  *os << r.device << " |";
  for (const auto &a : r.argv) *os << " " << a;
}

std::vector<Row> rows() {
  return {
      // clang-format off
      {"moisture port", {"-m", "/dev/ttymxc9", "-h", "@H@"}, 2,
       {"H2 value : 1234", "moisture sensor: no reply"}, {"bytes m"}},
      {"hydrogen port", {"-m", "@M@", "-h", "/dev/ttymxc9"}, 2,
       {"Moisture : 25.000000", "hydrogen sensor: no reply"}, {"bytes h"}},
      {"hydrogen port", {"-m", "/dev/null", "-h", "/nonexistent/tty"}, 2,
       {"hydrogen sensor: no reply"}, {"bytes"}},
      // clang-format on
  };
}

class SensorLines : public testing::TestWithParam<Row> {};

TEST_P(SensorLines, BrokenLineTimesOutAndTheOtherIsRead) {
  const Row &row = GetParam();
  sensorprobe_test::Peer peer({"-R", "m:53=0", "-R", "m:54=0x41C8", "-R", "h:111=1234", "m:243", "h:1"});
  std::vector<std::string> argv{PROBERUN, SENSORPROBE};
  for (std::string a : row.argv) {
    if (a == "@M@") a = peer.moisturePort();
    if (a == "@H@") a = peer.hydrogenPort();
    argv.push_back(a);
  }
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  testing_board::Result r = testing_board::runProcess(argv, env);
  EXPECT_EQ(r.status, row.status) << r.out << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  EXPECT_THAT(lines, testing::UnorderedElementsAreArray(row.says));
  for (const std::string &l : peer.log())
    for (const std::string &n : row.never) EXPECT_NE(l.rfind(n, 0), 0u) << "the broken line carried: " << l;
}

INSTANTIATE_TEST_SUITE_P(Probe, SensorLines, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row> &i) { return "row" + std::to_string(i.index); });

}  // namespace
