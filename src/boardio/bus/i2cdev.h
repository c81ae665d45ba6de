// i2c-dev access shared by the LED controller drivers (not installed).
#pragma once

#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdint.h>
#include <sys/ioctl.h>

namespace i2cdev {

inline i2c_msg writeMsg(uint8_t address, uint8_t *data, uint16_t len) {
  return i2c_msg{address, 0, len, data};
}

inline i2c_msg readMsg(uint8_t address, uint8_t *data, uint16_t len) {
  return i2c_msg{address, I2C_M_RD, len, data};
}

// One I2C_RDWR call (repeated starts between the messages, one stop):
// 0, or errno of the failed transfer. Nothing is retried.
inline int transfer(int fd, i2c_msg *msgs, uint32_t count) {
  i2c_rdwr_ioctl_data data{msgs, count};
  return ::ioctl(fd, I2C_RDWR, &data) < 0 ? errno : 0;
}

}  // namespace i2cdev
