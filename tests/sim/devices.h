// Helpers of the device suites (watchdog, /dev/mem, serial ports): the log
// lines about a device, a bounded wait, and a program of the PC started in
// the background and stopped by its PID.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"

extern char **environ;

namespace devices {

// The log lines that contain part.
inline std::vector<std::string> linesWith(const testing_board::Board &b, const std::string &part) {
  std::vector<std::string> found;
  for (const std::string &l : b.log())
    if (l.find(part) != std::string::npos) found.push_back(l);
  return found;
}

inline int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until done() holds, bounded on the monotonic clock (generous: only
// a guard against a hang, never a measure).
template <typename F>
bool waitFor(F done, int64_t limitMs = 60000) {
  const int64_t end = nowMs() + limitMs;
  while (!done()) {
    if (nowMs() > end) return false;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// argv started with env (the test's own when empty), standard input from
// /dev/null and standard output to outFd (/dev/null when -1); stopped with
// SIGTERM by its PID when the object goes.
class Spawned {
public:
  Spawned(const std::vector<std::string> &args, const std::vector<std::string> &env, int outFd = -1) {
    std::vector<std::string> a = args, e = env;
    std::vector<char *> argv, envp;
    for (auto &s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (auto &s : e) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  ~Spawned() { stop(); }
  Spawned(const Spawned &) = delete;
  Spawned &operator=(const Spawned &) = delete;
  // SIGTERM, then the wait status.
  int stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }

private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace devices
