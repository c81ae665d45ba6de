// PCF8574 8-bit I/O expander: one byte, written to the output latch or read
// from the pins, each in one I2C_RDWR transfer to `address`.
#include "bus/devnode.h"
#include "bus/i2cdev.h"
#include "norvane.h"

IOExpanderPCF8574::~IOExpanderPCF8574() { close(); }

int IOExpanderPCF8574::open(const char *path) { return devnode::open(fd, path); }

void IOExpanderPCF8574::close() { devnode::close(fd); }

int IOExpanderPCF8574::writeIO(uint8_t value) {
  if (fd < 0) return ENODEV;
  i2c_msg msg = i2cdev::writeMsg(address, &value, 1);
  return i2cdev::transfer(fd, &msg, 1);
}

int IOExpanderPCF8574::readIO(uint8_t &value) {
  if (fd < 0) return ENODEV;
  uint8_t pins = 0;
  i2c_msg msg = i2cdev::readMsg(address, &pins, 1);
  int result = i2cdev::transfer(fd, &msg, 1);
  if (result == 0) value = pins;
  return result;
}
