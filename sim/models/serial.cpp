// Serial ports "/dev/ttymxcN" of the processor's UARTs.
//
// The board root's node is a pty slave (a test links ROOT/dev/ttymxcN to the
// slave of a pty whose master it holds), so bytes and line settings are real.
// A pty refuses the RS-485 request with ENOTTY; this model answers it as the
// i.MX UART driver does: it accepts the settings, keeps them, and reports
// back what it applied (the i.MX UART has no RTS delays, so they read as 0).
//
// The line settings a program asks for are logged as it asks: a pty keeps
// neither parity nor data bits, so what it holds afterwards does not tell.
// glibc makes the termios calls as system calls of its own, never through
// ioctl, so tcsetattr is interposed here, for the ports of this model only.
#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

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

// The open ports, by descriptor, with the file each descriptor had then (a
// descriptor number may be reused for another file). Never destroyed: the
// program's own static destructors may still close a port.
struct OpenPort {
  std::string port;
  dev_t dev;
  ino_t ino;
  const sim::Handle *handle;
};
std::mutex &portsLock() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<int, OpenPort> &openPorts() {
  static auto *t = new std::map<int, OpenPort>;
  return *t;
}

// The board port that fd is open on, or empty.
std::string portOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "";
  std::lock_guard<std::mutex> g(portsLock());
  auto it = openPorts().find(fd);
  if (it == openPorts().end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino) return "";
  return it->second.port;
}

unsigned bitsPerSecond(speed_t code) {
  static const struct {
    speed_t code;
    unsigned bps;
  } speeds[] = {{B0, 0},         {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
                {B150, 150},     {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},
                {B1800, 1800},   {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},
                {B38400, 38400}, {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
                {B500000, 500000}, {B576000, 576000}, {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
                {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
                {B3500000, 3500000}, {B4000000, 4000000}};
  for (const auto &s : speeds)
    if (s.code == code) return s.bps;
  return 0;
}

const char *actionName(int action) {
  switch (action) {
    case TCSANOW: return "TCSANOW";
    case TCSADRAIN: return "TCSADRAIN";
    case TCSAFLUSH: return "TCSAFLUSH";
    default: return "action?";
  }
}

// One log line of the settings asked for: speeds, the character frame as
// data bits, parity and stop bits (8E1), then the raw flags and the read timing.
void logSettings(const std::string &port, int action, const struct termios *t) {
  static const char bits[] = {'5', '6', '7', '8'};
  char parity = !(t->c_cflag & PARENB) ? 'N' : (t->c_cflag & PARODD) ? 'O' : 'E';
  sim::log("serial %s tcsetattr %s ispeed=%u ospeed=%u %c%c%c iflag=0x%x oflag=0x%x cflag=0x%x lflag=0x%x vmin=%u "
           "vtime=%u",
           port.c_str(), actionName(action), bitsPerSecond(cfgetispeed(t)), bitsPerSecond(cfgetospeed(t)),
           bits[(t->c_cflag & CSIZE) >> 4], parity, (t->c_cflag & CSTOPB) ? '2' : '1', t->c_iflag, t->c_oflag,
           t->c_cflag, t->c_lflag, t->c_cc[VMIN], t->c_cc[VTIME]);
}

class SerialHandle : public sim::Handle {
public:
  explicit SerialHandle(const std::string &port) : port_(port) {}

  void close(int) override {
    std::lock_guard<std::mutex> g(portsLock());
    for (auto it = openPorts().begin(); it != openPorts().end();)
      it = it->second.handle == this ? openPorts().erase(it) : std::next(it);
  }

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

  int open(const std::string &p, int, int realFd, std::unique_ptr<sim::Handle> &h) override {
    h = std::make_unique<SerialHandle>(p);
    struct stat st;
    if (fstat(realFd, &st) == 0) {
      std::lock_guard<std::mutex> g(portsLock());
      openPorts()[realFd] = OpenPort{p, st.st_dev, st.st_ino, h.get()};
    }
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

extern "C" int tcsetattr(int fd, int action, const struct termios *t) {
  static auto fn = reinterpret_cast<int (*)(int, int, const struct termios *)>(dlsym(RTLD_NEXT, "tcsetattr"));
  std::string port = t ? portOf(fd) : "";
  if (!port.empty()) logSettings(port, action, t);
  int r = fn(fd, action, t);
  if (r != 0 && !port.empty()) {
    int saved = errno;
    sim::log("serial %s tcsetattr %s", port.c_str(), sim::errnoName(saved));
    errno = saved;
  }
  return r;
}
