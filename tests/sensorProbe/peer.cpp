/*
 * Runs mbslave as a child process and turns its standard output into a log that tests can query.
 * The constructor spawns it and blocks until the "ready" line has given both port paths. From then
 * on readSome fills buffer_, and log and waitFor split the whole buffer into lines on each call,
 * so a line once reported stays visible to later calls. The destructor ends the child and reaps
 * it.
 */
#include "peer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

extern char **environ;

namespace sensorprobe_test {

namespace {
// Only a guard against a hung peer; readiness itself is the "ready" line.
constexpr int kGuardMs = 60000;
}  // namespace

Peer::Peer(const std::vector<std::string> &args) {
  int p[2];
  if (pipe(p) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  posix_spawn_file_actions_addclose(&fa, p[1]);
  std::vector<std::string> argv{MBSLAVE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> a;
  // These pointers lead into the strings of argv, so argv must not change before the spawn.
  for (auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
  a.push_back(nullptr);
  int rc = posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // Without the parent's copy of the write end, the child's exit shows as end of file in readSome.
  close(p[1]);
  out_ = p[0];
  if (rc != 0) throw std::runtime_error("cannot start mbslave");
  for (;;) {
    size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      std::istringstream first(buffer_.substr(0, eol));
      std::string word;
      first >> word >> moisture_ >> hydrogen_;
      if (word != "ready") throw std::runtime_error("mbslave: " + buffer_);
      // Reports that came in the same read stay behind for log().
      buffer_.erase(0, eol + 1);
      return;
    }
    if (!readSome(kGuardMs)) throw std::runtime_error("mbslave did not get ready");
  }
}

Peer::~Peer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool Peer::readSome(int timeoutMs) {
  struct pollfd p = {out_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  char buf[4096];
  ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

std::vector<std::string> Peer::log() {
  while (readSome(0)) {
  }
  std::vector<std::string> lines;
  std::istringstream in(buffer_);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool Peer::waitFor(const std::string &line) {
  for (;;) {
    for (auto &l : log())
      if (l == line) return true;
    if (!readSome(kGuardMs)) return false;
  }
}

}  // namespace sensorprobe_test
