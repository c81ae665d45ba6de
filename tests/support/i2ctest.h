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
#include <string>
#include <vector>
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

}  // namespace i2ctest
