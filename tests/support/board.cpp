/*
 * Turns a temporary directory into a board root, runs programs against it as child processes and
 * takes apart the log found there. Building a Board has the tool set up the directory and then
 * points BOARDSIM_ROOT of the test process at it; destroying it removes both again. Runs pass
 * through runProcess, which spawns the child, exchanges data over three pipes and collects its
 * status. Log and faults are plain files under .boardsim in the root, so tests read, clear or
 * extend them with ordinary file access.
 */
#include "board.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace testing_board {

namespace {

// A run that takes longer hangs: generous for qemu and the sanitizers on a
// busy machine, and only a guard, never a measure of anything.
const int kRunLimitMs = 120000;

// The monotonic clock keeps the deadline in place when the system time is changed during a run.
int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The C library's own posix_spawn: a test on the board (under the
// simulator) starts its helpers (rm, the launcher) as it asks, with the
// environment given, where the simulator would put them on the board.
using SpawnFn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                        char *const[], char *const[]);
SpawnFn libcSpawn() {
  static SpawnFn fn = [] {
    // RTLD_NOLOAD only finds a C library already in the process. If that or the versioned lookup
    // fails, the posix_spawn that normal symbol resolution gives is used.
    void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    // The current version: a plain lookup may find the old one.
    void *f = libc ? dlvsym(libc, "posix_spawn", "GLIBC_2.15") : nullptr;
    return f ? reinterpret_cast<SpawnFn>(f) : &posix_spawn;
  }();
  return fn;
}

}  // namespace

bool programsWithoutLeakCheck() {
  // A sanitizer reads this variable at program start, so it affects only children started later,
  // and any earlier value is replaced.
  return setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1) == 0;
}

std::string readHostFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &input) {
  Result r;
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // File actions run in the order added: the originals may be closed only after the dup2 calls. A
  // child that kept inPipe[1] would itself hold its stdin open and never see its end.
  for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
    posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char *> args, envp;
  for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  // Its own process group, so that a run that hangs can be ended with all
  // it started (simrun may run the program under an emulator).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is what kill(-pid) below relies
  // on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid;
  int rc = libcSpawn()(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copies of the child's ends, or the outputs would never report end of
  // file and the loop below would run to the limit.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot spawn " + argv[0]);
  }
  // Feed stdin, then drain both outputs until the child closes them.
  signal(SIGPIPE, SIG_IGN);
  size_t fed = 0;
  // With nothing to feed, closing at once gives the child end of file on its first read.
  if (input.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  bool outOpen = true, errOpen = true, timedOut = false;
  const int64_t deadline = nowMs() + kRunLimitMs;
  // End of file comes only when every holder of the write ends has closed them, so a background
  // process that inherited them prolongs the run.
  while (outOpen || errOpen) {
    struct pollfd p[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
    // poll skips negative descriptors and clears their revents, so a finished pipe needs no other
    // handling; inPipe[1] becomes -1 for the same reason.
    p[0].fd = outOpen ? outPipe[0] : -1;
    p[1].fd = errOpen ? errPipe[0] : -1;
    int64_t left = deadline - nowMs();
    if (left <= 0) {
      timedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    // A timeout or an interrupting signal just goes round again, where the deadline check decides.
    if (poll(p, 3, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: a hang-up must lead to the read that returns 0 and
      // marks the pipe finished.
      if (!p[i].revents) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
    if (inPipe[1] >= 0 && p[2].revents) {
      ssize_t n = ::write(inPipe[1], input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      // A child that stops reading makes write fail, as SIGPIPE is ignored; the rest of the input
      // is then dropped without an error.
      if (n <= 0 || fed == input.size()) {
        close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // ADD_FAILURE marks the test failed but does not stop it, so the caller still gets the partial
  // result.
  if (timedOut) {
    std::string command;
    for (auto &a : argv) command += " " + a;
    ADD_FAILURE() << "still running after " << kRunLimitMs / 1000 << " s, killed:" << command << "\n--- stdout:\n"
                  << r.out << "\n--- stderr:\n"
                  << r.err;
  }
  return r;
}

namespace {

// An inherited BOARDSIM_ROOT is dropped before the new one is added, so the child never sees two.
// An empty root leaves it unset; other BOARDSIM_ variables pass through.
std::vector<std::string> environmentFor(const std::string &root) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0 || std::strncmp(*e, "BOARDSIM_ROOT=", 14) == 0) continue;
    env.push_back(*e);
  }
  if (!root.empty()) env.push_back("BOARDSIM_ROOT=" + root);
  return env;
}

}  // namespace

std::vector<std::string> environmentWithoutSimulator(const std::vector<std::string> &extra) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "BOARDSIM_", 9) != 0) env.push_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

Board::Board(const std::vector<std::string> &initArgs) {
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/board-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  root_ = buf.data();
  std::vector<std::string> args = {"init", root_};
  args.insert(args.end(), initArgs.begin(), initArgs.end());
  Result r = boardsim(args);
  if (r.status != 0) throw std::runtime_error("boardsim init failed: " + r.err);
  use();
}

Board::~Board() {
  // Any value, even an empty one, keeps the directory and leaves BOARDSIM_ROOT as it is.
  if (std::getenv("BOARDSIM_KEEP")) return;
  runProcess({"/bin/rm", "-rf", root_}, environmentFor(""));
  // Unset only while it still names this board: if a second board was made later, destroying the
  // first leaves the second in use.
  if (const char *cur = std::getenv("BOARDSIM_ROOT"); cur && root_ == cur) unsetenv("BOARDSIM_ROOT");
}

void Board::use() const { setenv("BOARDSIM_ROOT", root_.c_str(), 1); }

std::string Board::read(const std::string &boardPath) const { return readHostFile(path(boardPath)); }

void Board::write(const std::string &boardPath, const std::string &data) const {
  std::ofstream out(path(boardPath), std::ios::binary | std::ios::trunc);
  out << data;
}

// access follows symbolic links, so a dangling link counts as missing.
bool Board::exists(const std::string &boardPath) const { return access(path(boardPath).c_str(), F_OK) == 0; }

void Board::remove(const std::string &boardPath) const {
  runProcess({"/bin/rm", "-rf", path(boardPath)}, environmentFor(""));
}

// "[42] n xfer msg=3 out 01" gives pid 42, message 3 and text "n xfer out 01". A line lacking
// either field keeps 0 for it.
LogLine parseLogLine(const std::string &raw) {
  LogLine l;
  std::string text = raw;
  size_t close = text.find("] ");
  if (!text.empty() && text[0] == '[' && close != std::string::npos) {
    l.pid = std::atoi(text.substr(1, close - 1).c_str());
    text.erase(0, close + 2);
  }
  // "<node> xfer msg=N ..."
  size_t at = text.find(" xfer msg=");
  if (at != std::string::npos) {
    size_t num = at + 10, end = text.find(' ', num);
    // The number may end the line, with no space after it.
    if (end == std::string::npos) end = text.size();
    l.message = std::atol(text.substr(num, end - num).c_str());
    text.erase(at + 5, end - (at + 5));  // " msg=N" after "xfer"
  }
  l.text = text;
  return l;
}

// Lines of one message need not be adjacent: numbers 5, 7, 5 give two groups, the first with two
// lines. numbers[i] is the message number of out[i], so both grow together.
std::vector<std::vector<std::string>> spiMessages(const std::vector<LogLine> &log) {
  std::vector<std::vector<std::string>> out;
  std::vector<long> numbers;
  for (const LogLine &l : log) {
    if (l.message == 0) continue;
    size_t i = 0;
    while (i < numbers.size() && numbers[i] != l.message) ++i;
    if (i == numbers.size()) {
      numbers.push_back(l.message);
      out.emplace_back();
    }
    out[i].push_back(l.text);
  }
  return out;
}

std::vector<std::string> Board::rawLog() const {
  std::vector<std::string> lines;
  std::istringstream in(readHostFile(root_ + "/.boardsim/log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<LogLine> Board::parsedLog() const {
  std::vector<LogLine> lines;
  for (const std::string &raw : rawLog()) lines.push_back(parseLogLine(raw));
  return lines;
}

std::vector<std::string> Board::log() const {
  std::vector<std::string> lines;
  for (const LogLine &l : parsedLog()) lines.push_back(l.text);
  return lines;
}

void Board::clearLog() const { write("/.boardsim/log", ""); }

// Appends, so faults add up in the order given until clearFaults().
void Board::fault(const std::string &line) const {
  std::ofstream out(root_ + "/.boardsim/faults", std::ios::app);
  out << line << "\n";
}

void Board::hold(const std::string &path, long k, const std::string &who, int seconds) const {
  // For example, hold("/dev/i2c-3", 2) adds "/dev/i2c-3 hold 2 first 30".
  fault(path + " hold " + std::to_string(k) + " " + who + " " + std::to_string(seconds));
}

void Board::clearFaults() const { write("/.boardsim/faults", ""); }

Result Board::run(const std::vector<std::string> &argv, const std::string &input) const {
  std::vector<std::string> full = {NORVANE_SIMRUN};
  full.insert(full.end(), argv.begin(), argv.end());
  // The root is passed explicitly, so the program runs on this board even when another one is in
  // use by the test process.
  return runProcess(full, environmentFor(root_), input);
}

Result Board::boardsim(const std::vector<std::string> &args) const {
  std::vector<std::string> full = {NORVANE_SIMRUN, BOARDSIM_TOOL};
  full.insert(full.end(), args.begin(), args.end());
  // No BOARDSIM_ROOT is passed, so a command that needs the root must have it in args, as the
  // constructor does for init.
  return runProcess(full, environmentFor(""), "");
}

}  // namespace testing_board
