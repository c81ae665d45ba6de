// A simulated board for tests: a fresh board root, its log and faults, and
// programs run on it through the simulator.
#pragma once

#include <string>
#include <vector>

namespace testing_board {

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// One log line with its fields: the process that made it, the SPI message
// it belongs to (0 for any other line), and the text without both.
struct LogLine {
  int pid = 0;
  long message = 0;
  std::string text;
};
// A raw line taken apart.
LogLine parseLogLine(const std::string &raw);
// The SPI messages in the order logged: the lines of each, by message number.
std::vector<std::vector<std::string>> spiMessages(const std::vector<LogLine> &log);

class Board {
public:
  // Extra arguments for `boardsim init`, e.g. {"--rev", "A"}.
  explicit Board(const std::vector<std::string> &initArgs = {});
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  const std::string &root() const { return root_; }
  // Makes this board the one of the test process (for library tests).
  void use() const;

  // Host path of a board path, e.g. "/sys/class/gpio/gpio68/value".
  std::string path(const std::string &boardPath) const { return root_ + boardPath; }
  std::string read(const std::string &boardPath) const;
  void write(const std::string &boardPath, const std::string &data) const;
  bool exists(const std::string &boardPath) const;
  void remove(const std::string &boardPath) const;

  // Transaction log lines since the last clearLog(), without the process
  // ("[PID] ") and SPI message ("msg=N ") fields.
  std::vector<std::string> log() const;
  // The lines as the simulator wrote them, with both fields.
  std::vector<std::string> rawLog() const;
  // Each line with its fields apart.
  std::vector<LogLine> parsedLog() const;
  void clearLog() const;
  // Adds a fault line "DEVICE KIND [ARGS]"; clearFaults() removes them all.
  void fault(const std::string &line) const;
  // A hold fault that a test means to end by another process's operation:
  // "PATH hold K WHO SECONDS", the limit long enough by default for that
  // process to start on a loaded or emulated machine, so that an expiry
  // means a fault.
  void hold(const std::string &path, long k, const std::string &who = "first", int seconds = 30) const;
  void clearFaults() const;

  // Runs a program of this build on the board (through simrun); stdin empty.
  // Time-limited as runProcess.
  Result run(const std::vector<std::string> &argv, const std::string &input = "") const;
  // Runs `boardsim ARGS` for this root (show, log, ...).
  Result boardsim(const std::vector<std::string> &args) const;

private:
  std::string root_;
};

// Runs argv with the environment given (LD_PRELOAD removed), stdin from input.
// A run that has not ended after two minutes is killed with all it started,
// and fails the test with what it printed.
Result runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &input = "");

// This process's environment without the simulator's variables (LD_PRELOAD,
// BOARDSIM_*), then extra: for running the boardsim command itself.
std::vector<std::string> environmentWithoutSimulator(const std::vector<std::string> &extra = {});

// The programs this test process runs go unchecked by the sanitizers' leak
// check (Python leaks at exit as far as it is concerned: ctypes,
// subprocess). Call before the first run; returns true.
bool programsWithoutLeakCheck();

// Reads a whole host file; empty when missing.
std::string readHostFile(const std::string &path);

}  // namespace testing_board
