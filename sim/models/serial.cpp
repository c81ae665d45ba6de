// Serial ports "/dev/ttymxcN" of the processor's UARTs.
//
// The board root's node is a pty slave (a test links ROOT/dev/ttymxcN to the
// slave of a pty whose master it holds), so bytes and line settings are real.
// A pty refuses the RS-485 request with ENOTTY; this model answers it as the
// i.MX UART driver does: it accepts the settings, keeps them, and reports
// back what it applied (the i.MX UART has no RTS delays, so they read as 0).
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "sim.h"

namespace {

const char kPrefix[] = "/dev/ttymxc";
const int kPorts = 8;

std::string stateName(const std::string &port) { return port.substr(5) + ".rs485"; }

// Bytes as hex pairs, for the log.
std::string hex(const void *buf, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const unsigned char *p = static_cast<const unsigned char *>(buf);
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

class SerialHandle : public sim::Handle {
public:
  explicit SerialHandle(const std::string &port) : port_(port) {}

  bool ioctl(int, unsigned long req, void *arg, int &result) override {
    if (req != TIOCSRS485 && req != TIOCGRS485) return false;
    struct serial_rs485 applied;
    std::memset(&applied, 0, sizeof applied);
    if (req == TIOCGRS485) {
      sim::loadState(stateName(port_), &applied, sizeof applied);
    } else {
      const struct serial_rs485 *asked = static_cast<const struct serial_rs485 *>(arg);
      sim::log("serial %s rs485 flags=0x%x delay_before=%u delay_after=%u", port_.c_str(), asked->flags,
               asked->delay_rts_before_send, asked->delay_rts_after_send);
      applied.flags = asked->flags & (SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND |
                                      SER_RS485_RX_DURING_TX);
      sim::saveState(stateName(port_), &applied, sizeof applied);
    }
    std::memcpy(arg, &applied, sizeof applied);
    result = 0;
    return true;
  }

  bool write(int fd, const void *buf, size_t n, ssize_t &result) override {
    result = sim::real::write(fd, buf, n);
    int saved = errno;
    if (result >= 0) sim::log("serial %s write %s", port_.c_str(), hex(buf, static_cast<size_t>(result)).c_str());
    else sim::log("serial %s write %s", port_.c_str(), sim::errnoName(saved));
    errno = saved;
    return true;
  }

private:
  std::string port_;
};

class SerialModel : public sim::Model {
public:
  const char *name() const override { return "serial"; }

  bool claims(const std::string &p) const override { return p.compare(0, sizeof kPrefix - 1, kPrefix) == 0; }

  int open(const std::string &p, int, int, std::unique_ptr<sim::Handle> &h) override {
    h = std::make_unique<SerialHandle>(p);
    return 0;
  }

  void show(FILE *out) override {
    for (int i = 0; i < kPorts; ++i) {
      std::string port = kPrefix + std::to_string(i);
      struct serial_rs485 s;
      if (!sim::loadState(stateName(port), &s, sizeof s)) continue;
      std::fprintf(out, "serial: %s rs485 flags=0x%x\n", port.c_str() + 5, s.flags);
    }
  }
};

BOARDSIM_MODEL(SerialModel);

}  // namespace
