// SMBus transactions on an I2C bus, as the kernel's i2c core emulates them
// on a controller that only does plain I2C messages (the i.MX one): each
// I2C_SMBUS request becomes one transfer of one or two messages, with the
// packet error code (PEC) added and checked when the file asked for it.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstdint>
#include <vector>

namespace sim {
namespace bus {

// One message of an I2C transfer. recvLen: a read whose first byte is the
// count of the bytes that follow (SMBus block read); data holds the count
// byte and whatever else the reader expects beyond the block (a PEC).
struct I2cMessage {
  uint16_t address;
  bool read;
  std::vector<uint8_t> data;
  bool recvLen = false;
  uint16_t flags = 0;  // as the program passed them (I2C_RDWR)
};

// Runs the messages on the wire; 0 or an errno. Logs the transfer.
using I2cTransfer = int (*)(std::vector<I2cMessage> &);

// What the bus does for SMBus: the emulated transactions and block reads.
const unsigned long kSmbusFunctions = I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA;

// Answers I2C_SMBUS for the 7-bit address set with I2C_SLAVE: 0 or an errno.
int smbus(i2c_smbus_ioctl_data *request, uint16_t address, bool pec, I2cTransfer run);

}  // namespace bus
}  // namespace sim
