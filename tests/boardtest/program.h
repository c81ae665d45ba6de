// Norvane on a simulated board: runs to the end, runs in the background
// (for -b and -w, which never return), and serial ports as ptys.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "board.h"

namespace norvane_test {

using testing_board::Board;
using testing_board::Result;

// Runs Norvane with args on the board and waits for its end.
Result norvane(const Board &b, const std::vector<std::string> &args, const std::string &input = "");

// The same with Norvane's standard output going to the host file path, or
// closed for an empty path.
Result norvaneWithStdout(const Board &b, const std::string &path, const std::vector<std::string> &args);

// The same with the shell redirections given (e.g. "<&- >&-") applied to
// Norvane's standard descriptors.
Result norvaneRedirected(const Board &b, const std::string &redirections, const std::vector<std::string> &args);

// Reads the usage text the program must print.
std::string usageText();

// Waits until done() holds; false after a generous safety limit.
bool waitUntil(const std::function<bool()> &done);

// Log lines of the board that start with prefix.
std::vector<std::string> logLines(const Board &b, const std::string &prefix);

// Norvane started on the board, stdout and stderr into files in the root.
class Background {
public:
  Background(const Board &b, const std::vector<std::string> &args);
  // The same for another program file (a copy of Norvane under another
  // name), its output in files of that name.
  Background(const Board &b, const std::string &program, const std::vector<std::string> &args);
  ~Background();
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and reaps; returns the status as Result::status counts it.
  int stop();
  // Waits for the process to end by itself; -1 when it does not.
  int wait();
  bool running();
  std::string out() const;
  std::string err() const;

private:
  int reap(bool block);
  const Board &board_;
  std::string outPath_, errPath_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A pty whose slave is the board's /dev/ttymxcN, in raw mode as a serial
// line is. The test keeps the master (the far end of the line) and a slave
// descriptor of its own, so the line settings can be looked at.
class PtyPort {
public:
  PtyPort(const Board &b, const std::string &port);
  ~PtyPort();
  void send(const std::string &bytes);
  // Bytes from the line until n have come (or the safety limit passed).
  std::string receive(size_t n);
  // Bytes waiting in the port's input, not yet read by the program.
  int pendingInput();
  // Bytes the program wrote that the far end has not read.
  int pendingOutput();
  int slaveFd() const { return slave_; }
  // Closes the far end: the port hangs up.
  void hangUp();

private:
  int master_ = -1, slave_ = -1;
};

}  // namespace norvane_test
