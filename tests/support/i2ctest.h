// Helpers of the I2C suites: raw transfers on the simulated bus and
// captured standard output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "capture.h"

namespace i2ctest {

const char kBus[] = "/dev/i2c-3";

using testing_board::captured;

// `boardsim init` arguments: the revision, then extra ones.
inline std::vector<std::string> revision(const std::string &rev, const std::vector<std::string> &extra = {}) {
  std::vector<std::string> a = {"--rev", rev};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// The bus opened directly, for transfers our drivers never make.
class RawBus {
public:
  RawBus() : fd_(::open(kBus, O_RDWR)) {}
  ~RawBus() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // One I2C_RDWR call: its result, or -errno.
  int rdwr(std::vector<i2c_msg> msgs) const {
    i2c_rdwr_ioctl_data data{msgs.data(), static_cast<uint32_t>(msgs.size())};
    int r = ::ioctl(fd_, I2C_RDWR, &data);
    return r < 0 ? -errno : r;
  }
  int write(uint16_t address, std::vector<uint8_t> bytes) const {
    return rdwr({i2c_msg{address, 0, static_cast<uint16_t>(bytes.size()), bytes.data()}});
  }
  // Write of the control byte, then a read of n bytes; -errno on failure.
  int read(uint16_t address, uint8_t control, std::vector<uint8_t> &out, size_t n) const {
    out.assign(n, 0);
    return rdwr({i2c_msg{address, 0, 1, &control},
                 i2c_msg{address, I2C_M_RD, static_cast<uint16_t>(n), out.data()}});
  }

private:
  int fd_;
};

// What a status LED of a revision-B board shows, from the TLC59108
// model's outputs ("tlc59108 outN LED COLOUR: ..." lines of `boardsim
// show`): "off", "red", "green", "blue", "yellow" (red with some green),
// followed by " blinking" when its lit channels blink. led is "system",
// "hydrogen" or "moisture".
inline std::string shownColour(const testing_board::Board &b, const std::string &led) {
  std::istringstream in(b.boardsim({"show", b.root()}).out);
  bool red = false, green = false, blue = false, blink = false, steady = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string chip, out, name, colour, level, how;
    words >> chip >> out >> name >> colour >> level >> how;
    if (chip != "tlc59108" || name != led || level == "dark") continue;
    if (colour == "red:") red = true;
    if (colour == "green:") green = true;
    if (colour == "blue:") blue = true;
    (how == "blinking" ? blink : steady) = true;
  }
  std::string c = red && green && !blue ? "yellow"
                  : red && !green && !blue ? "red"
                  : green && !red && !blue ? "green"
                  : blue && !red && !green ? "blue"
                  : !red && !green && !blue ? "off"
                                            : "mixed";
  if (blink && !steady) c += " blinking";
  else if (blink) c += " partly blinking";
  return c;
}

}  // namespace i2ctest
