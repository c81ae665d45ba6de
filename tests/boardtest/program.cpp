/*
 * Starts the program under test as a child process on a simulated board and gives it ptys for
 * serial ports. Runs to the end hand back a finished result, while Background keeps the pid and
 * lets tests poll, stop or await the process. Its status queries all go through reap(), which
 * stores the exit status once. A PtyPort links its slave into the board's root, so it must be made
 * before the program opens that port. Polling by waitUntil() stands in for fixed sleeps.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char **environ;

namespace norvane_test {

namespace {

// Long enough for qemu and the sanitizers on a busy machine; only a guard
// against hanging, never a measure of anything.
const int kLimitMs = 60000;

// Inherited values of both variables are dropped, so the child sees one BOARDSIM_ROOT, the one of
// this board. 11 and 14 are the prefix lengths with their equals sign.
std::vector<std::string> environmentFor(const Board &b) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0 || std::strncmp(*e, "BOARDSIM_ROOT=", 14) == 0) continue;
    env.push_back(*e);
  }
  env.push_back("BOARDSIM_ROOT=" + b.root());
  return env;
}

void pause10ms() {
  struct timespec ts = {0, 10000000};
  nanosleep(&ts, nullptr);
}

}  // namespace

Result norvane(const Board &b, const std::vector<std::string> &args, const std::string &input) {
  std::vector<std::string> argv = {NORVANE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return b.run(argv, input);
}

Result norvaneWithStdout(const Board &b, const std::string &path, const std::vector<std::string> &args) {
  // After sh -c the first operand becomes $0, here the path, and "$@" starts at the simulator's
  // runner. exec replaces the shell, so the status is the command's own.
  const char *script = path.empty() ? "exec \"$@\" >&-" : "exec \"$@\" >\"$0\"";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, path, NORVANE_SIMRUN, NORVANE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_board::runProcess(argv, environmentFor(b));
}

Result norvaneRedirected(const Board &b, const std::string &redirections, const std::vector<std::string> &args) {
  // The redirections are joined to the script unquoted so that the shell parses them; "sh" merely
  // fills $0.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" " + redirections, "sh", NORVANE_SIMRUN,
                                   NORVANE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_board::runProcess(argv, environmentFor(b));
}

std::string usageText() { return testing_board::readHostFile(USAGE_GOLDEN); }

// At most 6000 pauses of 10 ms, with one last check after the final pause. Time spent inside
// done() is not counted.
bool waitUntil(const std::function<bool()> &done) {
  for (int waited = 0; waited < kLimitMs; waited += 10) {
    if (done()) return true;
    pause10ms();
  }
  return done();
}

std::vector<std::string> logLines(const Board &b, const std::string &prefix) {
  std::vector<std::string> lines;
  for (auto &l : b.log())
    if (l.compare(0, prefix.size(), prefix) == 0) lines.push_back(l);
  return lines;
}

Background::Background(const Board &b, const std::vector<std::string> &args) : Background(b, NORVANE_PROGRAM, args) {}

Background::Background(const Board &b, const std::string &program, const std::vector<std::string> &args)
    : board_(b) {
  // "/tmp/abc" gives ".abc-out" and ".abc-err". Two processes of the same name on one board would
  // share, and truncate, these files.
  const std::string tag = program == NORVANE_PROGRAM ? "norvane" : program.substr(program.rfind('/') + 1);
  outPath_ = b.root() + "/." + tag + "-out";
  errPath_ = b.root() + "/." + tag + "-err";
  std::vector<std::string> argv = {NORVANE_SIMRUN, program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environmentFor(b);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // These pointers borrow from argv and env, which must stay unchanged until posix_spawn returns.
  std::vector<char *> a, e;
  for (auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
  a.push_back(nullptr);
  for (auto &s : env) e.push_back(const_cast<char *>(s.c_str()));
  e.push_back(nullptr);
  int rc = posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start Norvane");
}

Background::~Background() {
  if (pid_ > 0 && status_ < 0) stop();
}

// A child can be reaped only once, so its status is kept. Exit code 2 gives 2, SIGTERM (15) gives
// 143, and -1 means not ended yet.
int Background::reap(bool block) {
  if (status_ >= 0) return status_;
  int st = 0;
  pid_t r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

bool Background::running() { return reap(false) < 0; }

int Background::stop() {
  // running() reaps a child that has already ended, so no signal goes to a stale pid and its own
  // status is returned.
  if (running()) kill(pid_, SIGTERM);
  return reap(true);
}

int Background::wait() {
  waitUntil([this] { return !running(); });
  return reap(false);
}

std::string Background::out() const { return testing_board::readHostFile(outPath_); }
std::string Background::err() const { return testing_board::readHostFile(errPath_); }

PtyPort::PtyPort(const Board &b, const std::string &port) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
  const char *name = ptsname(master_);
  if (!name) throw std::runtime_error("no pty name");
  std::string slaveName = name;
  // Keeping a slave open also spares the master a read error on Linux when the program closes the
  // port.
  slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) throw std::runtime_error("cannot open " + slaveName);
  // Norvane must not inherit the far end, or the line never hangs up.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  struct termios t;
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(slave_, TCSANOW, &t);
  std::string node = b.path(port);
  ::unlink(node.c_str());
  if (symlink(slaveName.c_str(), node.c_str()) != 0) throw std::runtime_error("cannot link " + node);
}

PtyPort::~PtyPort() {
  hangUp();
  if (slave_ >= 0) ::close(slave_);
}

void PtyPort::send(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("pty write");
    done += static_cast<size_t>(n);
  }
}

// Reads no more than is still missing, so later bytes stay for the next call. A hang-up or the
// limit gives a shorter string.
std::string PtyPort::receive(size_t n) {
  std::string got;
  for (int waited = 0; got.size() < n && waited < kLimitMs; waited += 10) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[512];
    ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

int PtyPort::pendingInput() {
  // Stays -1 if the ioctl fails, so a failure does not pass for an empty queue.
  int n = -1;
  ioctl(slave_, FIONREAD, &n);
  return n;
}

int PtyPort::pendingOutput() {
  int n = -1;
  ioctl(master_, FIONREAD, &n);
  return n;
}

void PtyPort::hangUp() {
  if (master_ >= 0) ::close(master_);
  // Makes a second call harmless, as the destructor calls this again.
  master_ = -1;
}

}  // namespace norvane_test
