// The libmodbus slaves of the tests (peer/mbslave.c) as a running process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sensorprobe_test {

class Peer {
public:
  // Starts mbslave with these arguments and waits until it serves.
  explicit Peer(const std::vector<std::string> &args);
  ~Peer();  // stops it by its process id
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  const std::string &moisturePort() const { return moisture_; }
  const std::string &hydrogenPort() const { return hydrogen_; }
  // What the slaves reported so far, one entry per line ("req h 1 06 149 0").
  std::vector<std::string> log();
  // Waits until the log holds this line; false if the peer ends first.
  bool waitFor(const std::string &line);

private:
  bool readSome(int timeoutMs);
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_, moisture_, hydrogen_;
};

}  // namespace sensorprobe_test
