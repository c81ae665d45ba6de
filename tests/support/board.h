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

  // Transaction log lines since the last clearLog().
  std::vector<std::string> log() const;
  void clearLog() const;
  // Adds a fault line "DEVICE KIND [ARGS]"; clearFaults() removes them all.
  void fault(const std::string &line) const;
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

// Reads a whole host file; empty when missing.
std::string readHostFile(const std::string &path);

}  // namespace testing_board
