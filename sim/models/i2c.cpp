// i2c-dev bus "/dev/i2c-3" at the kernel ABI: I2C_RDWR with i2c_msg arrays,
// I2C_FUNCS, I2C_SLAVE(_FORCE) with plain read/write, and I2C_SMBUS as the
// kernel emulates it on this controller (bus/smbus.cpp). Messages run in order
// with repeated starts; a byte or address not acknowledged ends the transfer
// with ENXIO, as the i.MX controller reports it, and read data reaches the
// caller only when the whole transfer succeeded (the kernel copies it back
// last). One log line per transfer with the frames as they went on the wire;
// each message's address and flags are logged as the program passed them
// (i2c-dev checks neither): an address above 0x7F as "wC0(40)", the
// program's address and, in brackets, the 7 bits the controller sends;
// flags other than I2C_M_RD as " flags=0x...." after it.
//
// Faults (device "/dev/i2c-3"): "missing" (the node is absent: ENOENT),
// "nak ADDRESS" (nothing acknowledges that address), "nak ADDRESS BYTE" (a
// write to it whose first byte is BYTE is refused at that byte: one
// register of a chip failing), plus the generic ones.
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/chip.h"
#include "bus/smbus.h"
#include "sim.h"

namespace {

const char kBus[] = "/dev/i2c-3";
// The kernel's limits on one I2C_RDWR call.
const uint32_t kMaxMessages = I2C_RDWR_IOCTL_MAX_MSGS;
const uint16_t kMaxLength = 8192;

using Message = sim::bus::I2cMessage;

long number(const std::string &text) {
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  return end && *end == '\0' && !text.empty() ? v : -1;
}

// A "nak" fault for the address phase (firstByte < 0) or the first byte.
bool nakFault(uint8_t address, int firstByte) {
  for (const sim::Fault &f : sim::faults()) {
    if (f.device != kBus || f.kind != "nak" || f.args.empty() || number(f.args[0]) != address) continue;
    if (f.args.size() == 1 ? firstByte < 0 : firstByte >= 0 && number(f.args[1]) == firstByte) return true;
  }
  return false;
}

void appendByte(std::string &line, uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, " %02X", b);
  line += text;
}

// Runs the messages on the wire; 0, ENXIO, or EPROTO for a block read
// whose count byte is not 1 to 32. Logs the transfer.
int runTransfer(std::vector<Message> &msgs) {
  std::vector<sim::bus::I2cChip *> fitted;
  for (sim::bus::I2cChip *c : sim::bus::chipsOn<sim::bus::I2cChip>())
    if (c->load()) fitted.push_back(c);
  std::string line = "i2c-3";
  int err = 0;
  for (size_t i = 0; i < msgs.size() && !err; ++i) {
    Message &m = msgs[i];
    // The controller sends the address byte (address << 1) | R/W: 7 bits.
    uint8_t address = m.address & 0x7F;
    char head[40];
    int n = std::snprintf(head, sizeof head, "%s%c%02X", i ? " | " : " ", m.read ? 'r' : 'w', m.address);
    if (m.address != address) n += std::snprintf(head + n, sizeof head - static_cast<size_t>(n), "(%02X)", address);
    if (m.flags & ~I2C_M_RD) std::snprintf(head + n, sizeof head - static_cast<size_t>(n), " flags=0x%04X", m.flags);
    line += head;
    std::vector<sim::bus::I2cChip *> acked;
    if (!nakFault(address, -1))
      for (sim::bus::I2cChip *c : fitted)
        if (c->acknowledges(address, m.read)) acked.push_back(c);
    if (acked.empty()) {
      line += " NAK";
      err = ENXIO;
      break;
    }
    for (sim::bus::I2cChip *c : acked) c->start(address, m.read);
    for (size_t k = 0; k < m.data.size(); ++k) {
      uint8_t &b = m.data[k];
      if (m.read) {
        b = acked.front()->readByte(address);
        appendByte(line, b);
        if (k == 0 && m.recvLen) {
          if (b == 0 || b > I2C_SMBUS_BLOCK_MAX) {
            line += " EPROTO";
            err = EPROTO;
            break;
          }
          m.data.resize(m.data.size() + b);
        }
        continue;
      }
      bool ack = false;
      if (k != 0 || !nakFault(address, b))
        for (sim::bus::I2cChip *c : acked) ack = c->writeByte(address, b) || ack;
      appendByte(line, b);
      if (!ack) {
        line += " NAK";
        err = ENXIO;
        break;
      }
    }
    for (sim::bus::I2cChip *c : acked) c->end(address);
  }
  for (sim::bus::I2cChip *c : fitted) c->save();
  sim::log("%s", line.c_str());
  return err;
}

class BusHandle : public sim::Handle {
public:
  bool ioctl(int, unsigned long req, void *arg, int &result) override {
    switch (req) {
      case I2C_RDWR:
        return rdwr(static_cast<i2c_rdwr_ioctl_data *>(arg), result);
      case I2C_FUNCS:
        if (!arg) return fail(result, EFAULT);
        // What the i.MX controller offers: plain I2C (with block reads of
        // a length the chip sends) and the SMBus emulated on top of it.
        *static_cast<unsigned long *>(arg) = I2C_FUNC_I2C | sim::bus::kSmbusFunctions;
        result = 0;
        return true;
      case I2C_SMBUS:
        if (int err = sim::bus::smbus(static_cast<i2c_smbus_ioctl_data *>(arg), slave_, pec_, runTransfer))
          return fail(result, err);
        result = 0;
        return true;
      case I2C_PEC:
        pec_ = arg != nullptr;
        result = 0;
        return true;
      case I2C_TENBIT:  // no 10-bit addresses on this controller
        if (arg) return fail(result, EINVAL);
        result = 0;
        return true;
      case I2C_RETRIES:
      case I2C_TIMEOUT:
        result = 0;
        return true;
      case I2C_SLAVE:
      case I2C_SLAVE_FORCE: {
        uintptr_t a = reinterpret_cast<uintptr_t>(arg);
        if (a > 0x7F) return fail(result, EINVAL);
        slave_ = static_cast<uint16_t>(a);
        result = 0;
        return true;
      }
      default:
        return fail(result, ENOTTY);
    }
  }

  // The address and PEC setting belong to the open file: a program that
  // inherits the descriptor over exec has them.
  std::string handOver() const override {
    return std::to_string(slave_) + " " + (pec_ ? "1" : "0");
  }
  void takeOver(const std::string &state) override {
    unsigned slave = 0, pec = 0;
    if (std::sscanf(state.c_str(), "%u %u", &slave, &pec) == 2 && slave <= 0x7F) {
      slave_ = static_cast<uint16_t>(slave);
      pec_ = pec != 0;
    }
  }

  // read() and write() are one message to the address set with I2C_SLAVE.
  bool read(int, void *buf, size_t n, ssize_t &result) override { return plain(buf, n, true, result); }
  bool write(int, const void *buf, size_t n, ssize_t &result) override {
    return plain(const_cast<void *>(buf), n, false, result);
  }

private:
  template <typename R>
  static bool fail(R &result, int err) {
    errno = err;
    result = -1;
    return true;
  }

  bool rdwr(i2c_rdwr_ioctl_data *arg, int &result) {
    if (!arg) return fail(result, EFAULT);
    if (!arg->msgs || arg->nmsgs == 0 || arg->nmsgs > kMaxMessages) {
      sim::log("i2c-3 rdwr %u messages EINVAL", arg->nmsgs);
      return fail(result, EINVAL);
    }
    std::vector<Message> msgs;
    for (uint32_t i = 0; i < arg->nmsgs; ++i) {
      const i2c_msg &m = arg->msgs[i];
      if (m.len > kMaxLength) {
        sim::log("i2c-3 rdwr message %u of %u bytes EINVAL", i, m.len);
        return fail(result, EINVAL);
      }
      if (m.len && !m.buf) return fail(result, EFAULT);
      uint16_t len = m.len;
      // A block read: buf[0] says how many bytes come with the count byte.
      bool recvLen = (m.flags & I2C_M_RD) && (m.flags & I2C_M_RECV_LEN);
      if (recvLen) {
        if (m.len < 1 || m.buf[0] < 1 || m.len < m.buf[0] + I2C_SMBUS_BLOCK_MAX) return fail(result, EINVAL);
        len = m.buf[0];
      }
      Message copy{m.addr, (m.flags & I2C_M_RD) != 0, std::vector<uint8_t>(len), recvLen, m.flags};
      if (m.len && !copy.read) std::memcpy(copy.data.data(), m.buf, m.len);
      msgs.push_back(std::move(copy));
    }
    if (int err = runTransfer(msgs)) return fail(result, err);
    for (uint32_t i = 0; i < arg->nmsgs; ++i)
      if (msgs[i].read && !msgs[i].data.empty())
        std::memcpy(arg->msgs[i].buf, msgs[i].data.data(), msgs[i].data.size());
    result = static_cast<int>(arg->nmsgs);
    return true;
  }

  bool plain(void *buf, size_t n, bool read, ssize_t &result) {
    if (n > kMaxLength) n = kMaxLength;
    std::vector<Message> msgs{{slave_, read, std::vector<uint8_t>(n), false, static_cast<uint16_t>(read ? I2C_M_RD : 0)}};
    if (n && !read) std::memcpy(msgs[0].data.data(), buf, n);
    if (int err = runTransfer(msgs)) return fail(result, err);
    if (n && read) std::memcpy(buf, msgs[0].data.data(), n);
    result = static_cast<ssize_t>(n);
    return true;
  }

  uint16_t slave_ = 0;
  bool pec_ = false;
};

class BusModel : public sim::Model {
public:
  const char *name() const override { return "i2c"; }
  bool claims(const std::string &p) const override { return p == kBus; }
  int open(const std::string &, int, int, std::unique_ptr<sim::Handle> &h) override {
    if (sim::findFault(kBus, "missing")) return ENOENT;
    h = std::make_unique<BusHandle>();
    return 0;
  }
  bool node(const std::string &, sim::Node &n) const override {
    n.mode = S_IFCHR | 0600;
    n.major = 89;  // I2C_MAJOR, minor the bus number
    n.minor = 3;
    return true;
  }

  void init(const sim::Options &opts) override {
    sim::writeFile(sim::root() + kBus, "");
    for (sim::bus::I2cChip *c : sim::bus::chipsOn<sim::bus::I2cChip>()) c->init(opts);
  }
  void show(FILE *out) override {
    for (sim::bus::I2cChip *c : sim::bus::chipsOn<sim::bus::I2cChip>()) c->show(out);
  }
};

BOARDSIM_MODEL(BusModel);

}  // namespace
