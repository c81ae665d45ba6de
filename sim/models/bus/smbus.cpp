/*
 * Turns one I2C_SMBUS request into one or two plain I2C messages, has the caller's transfer
 * function run them, and copies a reply back. The request is checked and its input copied first; a
 * switch on the transaction size builds the messages, and a second one decodes the answer. In
 * between, the packet error code is added before the transfer and verified after it. The caller's
 * data is written only as the last step, so a failed transfer or a bad code leaves it as it was.
 */
#include "smbus.h"

#include <cerrno>
#include <cstring>

namespace sim {
namespace bus {

namespace {

// CRC-8, polynomial x^8 + x^2 + x + 1, over the address byte and the data.
uint8_t crc8(uint8_t crc, uint8_t byte) {
  // Feeds one byte, top bit first. The cast drops the bit shifted out: crc8(0, 0x01) shifts up to
  // 0x80, and the eighth step gives 0x07.
  crc ^= byte;
  for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  return crc;
}

uint8_t messagePec(uint8_t crc, const I2cMessage &m, size_t len) {
  // The address byte goes in as it is on the wire: 0x50 read is 0xA1. Passing the result of an
  // earlier message as crc continues the code across a repeated start.
  crc = crc8(crc, static_cast<uint8_t>((m.address << 1) | (m.read ? 1 : 0)));
  for (size_t i = 0; i < len; ++i) crc = crc8(crc, m.data[i]);
  return crc;
}

I2cMessage writing(uint16_t address, std::vector<uint8_t> bytes) { return I2cMessage{address, false, std::move(bytes)}; }
I2cMessage reading(uint16_t address, size_t n) { return I2cMessage{address, true, std::vector<uint8_t>(n)}; }

}  // namespace

int smbus(i2c_smbus_ioctl_data *request, uint16_t address, bool pec, I2cTransfer run) {
  if (!request) return EFAULT;
  const uint8_t rw = request->read_write, command = request->command;
  uint32_t size = request->size;
  const bool read = rw == I2C_SMBUS_READ;
  // i2c-dev's checks before anything reaches the bus.
  if (size > I2C_SMBUS_I2C_BLOCK_DATA || (rw != I2C_SMBUS_READ && rw != I2C_SMBUS_WRITE)) return EINVAL;
  // A byte write carries its value in the command field, so it needs no data pointer, and neither
  // does a quick command.
  bool needsData = !(size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && !read));
  if (needsData && !request->data) return EINVAL;
  size_t dataSize = size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA                ? sizeof(uint8_t)
                    : size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL ? sizeof(uint16_t)
                                                                                   : sizeof(i2c_smbus_data);
  i2c_smbus_data data;
  // Most reads copy nothing in, so zeroing keeps the bytes past a short block defined when the
  // whole union is copied out.
  std::memset(&data, 0, sizeof data);
  // Two kinds of read need input as well: a process call sends a word, and an I2C block read takes
  // its length from block[0].
  if (needsData && (!read || size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_I2C_BLOCK_DATA))
    std::memcpy(&data, request->data, dataSize);
  // The older block size has no length from the caller on reads, so it becomes an ordinary block
  // read of 32 bytes.
  if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
    size = I2C_SMBUS_I2C_BLOCK_DATA;
    if (read) data.block[0] = I2C_SMBUS_BLOCK_MAX;
  }

  std::vector<I2cMessage> msgs;
  switch (size) {
    case I2C_SMBUS_QUICK:
      msgs.push_back(read ? reading(address, 0) : writing(address, {}));
      break;
    case I2C_SMBUS_BYTE:
      msgs.push_back(read ? reading(address, 1) : writing(address, {command}));
      break;
    case I2C_SMBUS_BYTE_DATA:
      if (read) msgs = {writing(address, {command}), reading(address, 1)};
      else msgs.push_back(writing(address, {command, data.byte}));
      break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL: {
      std::vector<uint8_t> out = {command};
      if (!read || size == I2C_SMBUS_PROC_CALL) {
        // Low byte first: 0x1234 goes out as 34 12.
        out.push_back(static_cast<uint8_t>(data.word));
        out.push_back(static_cast<uint8_t>(data.word >> 8));
      }
      msgs.push_back(writing(address, out));
      if (read || size == I2C_SMBUS_PROC_CALL) msgs.push_back(reading(address, 2));
      break;
    }
    case I2C_SMBUS_BLOCK_DATA:
      if (read) {
        msgs = {writing(address, {command}), reading(address, 1)};
        msgs[1].recvLen = true;
      } else {
        // This limit also keeps the insert below inside data.block.
        if (data.block[0] > I2C_SMBUS_BLOCK_MAX) return EINVAL;
        msgs.push_back(writing(address, std::vector<uint8_t>(1, command)));
        // The count byte is sent too: a block of 2, AA, BB follows the command as 02 AA BB. The
        // I2C block write further down leaves the count out.
        msgs[0].data.insert(msgs[0].data.end(), data.block, data.block + data.block[0] + 1);
      }
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      if (data.block[0] > I2C_SMBUS_BLOCK_MAX) return EINVAL;
      if (read) {
        msgs = {writing(address, {command}), reading(address, data.block[0])};
      } else {
        msgs.push_back(writing(address, std::vector<uint8_t>(1, command)));
        msgs[0].data.insert(msgs[0].data.end(), data.block + 1, data.block + 1 + data.block[0]);
      }
      break;
    default:  // block process call: the controller's emulation has none
      return EOPNOTSUPP;
  }

  // The packet error code: appended to a write, one more byte on a read.
  const bool withPec = pec && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;
  // Code over the write half of a combined transfer; it stays 0 when the read is the only message.
  uint8_t partial = 0;
  if (withPec) {
    I2cMessage &first = msgs.front();
    if (!msgs.back().read) {
      first.data.push_back(messagePec(0, first, first.data.size()));
    } else {
      if (msgs.size() > 1) partial = messagePec(0, first, first.data.size());
      // Room for the received code. A block read then starts with two bytes and grows by the
      // count: a count of 3 gives five, the code last.
      msgs.back().data.push_back(0);
    }
  }
  if (int err = run(msgs)) return err;
  I2cMessage &in = msgs.back();
  if (withPec && in.read) {
    size_t len = in.data.size() - 1;
    if (in.data[len] != messagePec(partial, in, len)) return EBADMSG;
    in.data.pop_back();
  }
  if (!read && size != I2C_SMBUS_PROC_CALL) return 0;

  switch (size) {
    // Must return before the final copy, since a quick read may come with a null data pointer.
    case I2C_SMBUS_QUICK:
      return 0;
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
      data.byte = in.data[0];
      break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
      data.word = static_cast<uint16_t>(in.data[0] | (in.data[1] << 8));
      break;
    case I2C_SMBUS_BLOCK_DATA:  // the count byte, then the block
      std::memcpy(data.block, in.data.data(), in.data.size());
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      // block[0] still holds the requested count, which is also the number of bytes read.
      std::memcpy(data.block + 1, in.data.data(), data.block[0]);
      break;
  }
  std::memcpy(request->data, &data, dataSize);
  return 0;
}

}  // namespace bus
}  // namespace sim
