// spidev ("/dev/spidev0.1", "/dev/spidev0.2", "/dev/spidev1.0") as the
// kernel's driver answers it on the board's i.MX controller: set-up
// requests that report what the controller accepted, SPI_IOC_MESSAGE with
// every field of each transfer checked and logged, chip select framing.
//
// Words of more than 8 bits lie in the buffers as native (little-endian)
// 16- or 32-bit words, each going on the wire most significant bit first;
// a chip clocked outside the SPI modes or the clock its datasheet allows
// samples every bit one clock late and is answered one bit late (garbage
// both ways). The speed setting returns to the device's maximum when the
// last open file of the node is closed (or its process ends), as spidev's
// release does; the mode and word size stay.
//
// Faults ("<node> <kind> [ERRNO]"): wr-mode, rd-mode, wr-bits, rd-bits,
// wr-speed, rd-speed (that request fails), message [ERRNO [N]] (the
// transfer ioctl fails, after N that succeed on the open file), no-chip
// (nothing answers: MISO is pulled down).
#include <linux/spi/spidev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "bus/chip.h"

namespace sim {
namespace spi {

namespace {

const char *const kNodes[] = {"/dev/spidev0.1", "/dev/spidev0.2", "/dev/spidev1.0"};
// State file of the board's SPI message count.
const char kMessageCount[] = "spi-messages";
// spidev's default buffer size (its bufsiz parameter).
const uint32_t kBufSize = 4096;
// Mode bits the controller supports: CPHA, CPOL, CS_HIGH.
const uint32_t kModesAccepted = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH;

// The nodes' spi-max-frequency. The board's device tree is not among
// our documents: 20 MHz is an assumption, above what the ADCs take, so a
// program that never sets the speed is not served by luck.
const uint32_t kMaxSpeedHz = 20000000;

// Settings of the spi_device, which the kernel keeps across opens.
struct Settings {
  uint32_t mode = 0;
  uint32_t bits = 8;
  uint32_t speedHz = kMaxSpeedHz;
};

// Files of each node open in this process. The speed is reset when the
// last open file of the node on the board closes, whichever process had
// it, or when the processes holding the rest have ended (the kernel closes
// their files then). A child of a fork shares its parent's files: only the
// process that opened them releases them.
struct Users {
  int count = 0;
  pid_t pid = 0;
};
std::map<std::string, Users> &users() {
  static auto *m = new std::map<std::string, Users>;
  return *m;
}

std::string usersFile(const std::string &node) { return simFile("state/" + node.substr(5) + ".users"); }

// Records this process's count of open files of the node among the board's
// ("PID COUNT" lines, ended processes dropped); true when none is left.
bool recordUsers(const std::string &node, int count) {
  std::string text, kept;
  readFile(usersFile(node), text);
  for (const std::string &line : lines(text)) {
    long pid = std::strtol(line.c_str(), nullptr, 10);
    if (pid <= 0 || pid == getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) continue;
    kept += line + "\n";
  }
  if (count > 0) kept += std::to_string(getpid()) + " " + std::to_string(count) + "\n";
  replaceFile(usersFile(node), kept);
  return kept.empty();
}

void releaseSpeed(const std::string &node) {
  Settings s;
  loadState(node.substr(5), &s, sizeof s);
  s.speedHz = kMaxSpeedHz;
  saveState(node.substr(5), &s, sizeof s);
}

struct ReleaseAtExit {
  ~ReleaseAtExit() {
    BoardLock lock;
    for (auto &u : users())
      if (u.second.count > 0 && u.second.pid == getpid()) {
        u.second.count = 0;
        if (recordUsers(u.first, 0)) releaseSpeed(u.first);
      }
  }
} releaseAtExit;

std::string stateName(const std::string &node) { return node.substr(5); }  // "spidev0.2"

bus::SpiChip *chipOn(const std::string &node) {
  for (bus::SpiChip *c : bus::chipsOn<bus::SpiChip>())
    if (node == c->node()) return c;
  return nullptr;
}

// errno of an injected fault "<node> <kind> [ERRNO]" (EIO without one), or 0.
int injected(const std::string &node, const char *kind) {
  const Fault *f = findFault(node, kind);
  if (!f) return 0;
  int e = f->args.empty() ? 0 : errnoByName(f->args[0]);
  return e ? e : EIO;
}

std::string hex(const uint8_t *p, uint32_t n) {
  std::string s;
  char b[4];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, " %02x", p[i]);
    s += b;
  }
  return s;
}

class SpiHandle : public Handle {
public:
  explicit SpiHandle(std::string node) : node_(std::move(node)), chip_(chipOn(node_)) {
    Users &u = users()[node_];
    if (u.pid != getpid()) u = Users{0, getpid()};
    recordUsers(node_, ++u.count);
  }

  bool ioctl(int, unsigned long req, void *arg, int &result) override {
    result = answer(req, arg);
    // A frame left open continues in a later call: the chip's registers are
    // kept meanwhile, as another process may address the board in between.
    if (selected_ && clocking_) chip_->save();
    if (result < 0) {
      errno = -result;
      result = -1;
    }
    return true;
  }

  // read() and write() are half-duplex transfers at the device's settings,
  // one message each, as spidev makes them.
  bool read(int, void *buf, size_t n, ssize_t &result) override { return halfDuplex(buf, n, true, result); }
  bool write(int, const void *buf, size_t n, ssize_t &result) override {
    return halfDuplex(const_cast<void *>(buf), n, false, result);
  }

  void close(int) override {
    deselect();
    Users &u = users()[node_];
    if (u.pid == getpid() && u.count > 0 && recordUsers(node_, --u.count)) releaseSpeed(node_);
  }

private:
  Settings load() const {
    Settings s;
    loadState(stateName(node_), &s, sizeof s);
    return s;
  }
  void save(const Settings &s) const { saveState(stateName(node_), &s, sizeof s); }

  bool halfDuplex(void *buf, size_t n, bool receive, ssize_t &result) {
    if (n > kBufSize) {
      errno = EMSGSIZE;
      result = -1;
      return true;
    }
    Settings s = load();
    spi_ioc_transfer x;
    std::memset(&x, 0, sizeof x);
    x.len = static_cast<uint32_t>(n);
    x.speed_hz = s.speedHz;
    (receive ? x.rx_buf : x.tx_buf) = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buf));
    int r = message(SPI_IOC_MESSAGE(1), &x, s);
    if (selected_ && clocking_) chip_->save();
    if (r < 0) {
      errno = -r;
      result = -1;
    } else {
      result = r;
    }
    return true;
  }

  // A set-up request: the value written or read, or a negative errno.
  int setup(const char *what, const char *kind, uint32_t value, int refused) {
    int e = injected(node_, kind);
    if (!e) e = refused;
    if (e) {
      log("%s %s %u %s", node_.c_str(), what, value, errnoName(e));
      return -e;
    }
    log("%s %s %u", node_.c_str(), what, value);
    return 0;
  }

  int answer(unsigned long req, void *arg) {
    if (!arg) return -EFAULT;
    Settings s = load();
    int r = 0;
    switch (req) {
      case SPI_IOC_WR_MODE:
      case SPI_IOC_WR_MODE32: {
        uint32_t m = req == SPI_IOC_WR_MODE ? *static_cast<uint8_t *>(arg) : *static_cast<uint32_t *>(arg);
        r = setup("wr-mode", "wr-mode", m, (m & ~kModesAccepted) ? EINVAL : 0);
        if (r == 0) s.mode = m;
        break;
      }
      case SPI_IOC_RD_MODE:
      case SPI_IOC_RD_MODE32:
        r = setup("rd-mode", "rd-mode", s.mode, 0);
        if (r == 0 && req == SPI_IOC_RD_MODE) *static_cast<uint8_t *>(arg) = static_cast<uint8_t>(s.mode);
        if (r == 0 && req == SPI_IOC_RD_MODE32) *static_cast<uint32_t *>(arg) = s.mode;
        break;
      case SPI_IOC_WR_LSB_FIRST: {
        uint8_t v = *static_cast<uint8_t *>(arg);
        r = setup("wr-lsb-first", "wr-lsb-first", v, v ? EINVAL : 0);
        break;
      }
      case SPI_IOC_RD_LSB_FIRST:
        r = setup("rd-lsb-first", "rd-lsb-first", 0, 0);
        if (r == 0) *static_cast<uint8_t *>(arg) = 0;
        break;
      case SPI_IOC_WR_BITS_PER_WORD: {
        uint32_t b = *static_cast<uint8_t *>(arg);
        // 0 stands for 8; the controller shifts words of 1 to 32 bits.
        r = setup("wr-bits", "wr-bits", b, b > 32 ? EINVAL : 0);
        if (r == 0) s.bits = b ? b : 8;
        break;
      }
      case SPI_IOC_RD_BITS_PER_WORD:
        r = setup("rd-bits", "rd-bits", s.bits, 0);
        if (r == 0) *static_cast<uint8_t *>(arg) = static_cast<uint8_t>(s.bits);
        break;
      case SPI_IOC_WR_MAX_SPEED_HZ: {
        uint32_t hz = *static_cast<uint32_t *>(arg);
        r = setup("wr-speed", "wr-speed", hz, hz == 0 ? EINVAL : 0);
        if (r == 0) s.speedHz = hz;
        break;
      }
      case SPI_IOC_RD_MAX_SPEED_HZ:
        r = setup("rd-speed", "rd-speed", s.speedHz, 0);
        if (r == 0) *static_cast<uint32_t *>(arg) = s.speedHz;
        break;
      default:
        return message(req, static_cast<const spi_ioc_transfer *>(arg), s);
    }
    if (r == 0) save(s);
    return r;
  }

  // SPI_IOC_MESSAGE(n): bytes transferred, or a negative errno.
  int message(unsigned long req, const spi_ioc_transfer *xfers, const Settings &s) {
    if (_IOC_TYPE(req) != SPI_IOC_MAGIC || _IOC_NR(req) != 0 || _IOC_DIR(req) != _IOC_WRITE) return -ENOTTY;
    size_t size = _IOC_SIZE(req);
    if (size % sizeof(spi_ioc_transfer)) return -EINVAL;
    size_t n = size / sizeof(spi_ioc_transfer);
    unsigned long long msg = nextMessage();
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += xfers[i].len;
    if (total > kBufSize) {
      log("%s xfer msg=%llu %llu bytes EMSGSIZE", node_.c_str(), msg, static_cast<unsigned long long>(total));
      return -EMSGSIZE;
    }
    for (size_t i = 0; i < n; ++i) {
      uint32_t bits = xfers[i].bits_per_word ? xfers[i].bits_per_word : s.bits;
      // Words wider than a byte need whole words in the buffer.
      uint32_t wordBytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
      if (bits > 32 || xfers[i].len % wordBytes || xfers[i].tx_nbits > 1 || xfers[i].rx_nbits > 1) {
        log("%s xfer msg=%llu %s EINVAL", node_.c_str(), msg, fields(xfers[i], s).c_str());
        return -EINVAL;
      }
    }
    if (const Fault *f = findFault(node_, "message")) {
      unsigned long after = f->args.size() > 1 ? std::strtoul(f->args[1].c_str(), nullptr, 10) : 0;
      if (messages_ >= after) {
        int e = f->args.empty() ? 0 : errnoByName(f->args[0]);
        if (!e) e = EIO;
        log("%s xfer msg=%llu %s", node_.c_str(), msg, errnoName(e));
        return -e;
      }
    }
    ++messages_;
    if (selected_ && clocking_) chip_->load();
    for (size_t i = 0; i < n; ++i) {
      const spi_ioc_transfer &x = xfers[i];
      const uint8_t *tx = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(x.tx_buf));
      uint8_t *rx = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(x.rx_buf));
      std::vector<uint8_t> out(x.len, 0), in(x.len, 0);
      if (tx) std::memcpy(out.data(), tx, x.len);
      select(s);
      uint32_t bits = x.bits_per_word ? x.bits_per_word : s.bits;
      uint32_t hz = x.speed_hz ? x.speed_hz : s.speedHz;
      bool withinLimits = clocking_ && chip_->clockedIn(s.mode & (SPI_CPHA | SPI_CPOL)) && chip_->clockOk(hz);
      clock(out, in, bits, withinLimits);
      if (rx) std::memcpy(rx, in.data(), x.len);
      log("%s xfer msg=%llu %s out%s in%s", node_.c_str(), msg, fields(x, s).c_str(),
          tx ? hex(out.data(), x.len).c_str() : " -",
          hex(in.data(), x.len).c_str());
      // cs_change ends the frame between transfers; on the last it keeps it.
      bool last = i + 1 == n;
      if (last != (x.cs_change != 0)) deselect();
    }
    return static_cast<int>(total);
  }

  // The board's messages are numbered in the log, so that a test sees
  // which transfers one SPI_IOC_MESSAGE grouped.
  static unsigned long long nextMessage() {
    unsigned long long n = 0;
    loadState(kMessageCount, &n, sizeof n);
    ++n;
    saveState(kMessageCount, &n, sizeof n);
    return n;
  }

  // The transfer's settings, and every other field that is not zero.
  static std::string fields(const spi_ioc_transfer &x, const Settings &s) {
    char b[256];
    int n = std::snprintf(b, sizeof b, "mode=%u speed=%u bits=%u delay=%u", s.mode, x.speed_hz,
                          static_cast<unsigned>(x.bits_per_word), static_cast<unsigned>(x.delay_usecs));
    std::string text(b, static_cast<size_t>(n));
    struct {
      const char *name;
      unsigned value;
    } extra[] = {{"cs_change", x.cs_change},     {"tx_nbits", x.tx_nbits}, {"rx_nbits", x.rx_nbits},
                 {"word_delay", x.word_delay_usecs}, {"pad", x.pad}};
    for (auto &e : extra) {
      if (!e.value) continue;
      std::snprintf(b, sizeof b, " %s=%u", e.name, e.value);
      text += b;
    }
    if (!x.rx_buf) text += " rx=null";
    return text;
  }

  // Clocks the buffer's words through the chip, bit by bit in wire order.
  // Outside the chip's datasheet modes and clock range, it samples each bit
  // one clock late and MISO reaches the host one clock late. Our chips take
  // whole bytes: a tail of fewer than 8 bits is clocked as a byte, the rest
  // of it zeros.
  void clock(const std::vector<uint8_t> &out, std::vector<uint8_t> &in, uint32_t bits, bool withinLimits) {
    const uint32_t wordBytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    std::vector<uint8_t> mosi, miso;  // one element per wire bit
    for (size_t w = 0; w + wordBytes <= out.size(); w += wordBytes) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < wordBytes; ++b) word |= static_cast<uint32_t>(out[w + b]) << (8 * b);
      for (uint32_t b = bits; b-- > 0;) mosi.push_back((word >> b) & 1);
    }
    for (size_t at = 0; at < mosi.size(); at += 8) {
      uint8_t byte = 0;
      for (size_t b = at; b < at + 8; ++b) {
        uint8_t bit = b < mosi.size() ? mosi[b] : 0;
        byte = static_cast<uint8_t>(byte << 1 | (withinLimits ? bit : lateIn_));
        lateIn_ = bit;
      }
      uint8_t answer = clocking_ ? chip_->shift(byte) : 0;
      for (int b = 7; b >= 0; --b) {
        uint8_t bit = (answer >> b) & 1;
        miso.push_back(withinLimits ? bit : lateOut_);
        lateOut_ = bit;
      }
    }
    size_t bit = 0;
    for (size_t w = 0; w + wordBytes <= in.size(); w += wordBytes) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < bits; ++b) word = word << 1 | miso[bit++];
      for (uint32_t b = 0; b < wordBytes; ++b) in[w + b] = static_cast<uint8_t>(word >> (8 * b));
    }
  }

  void select(const Settings &s) {
    if (selected_) return;
    selected_ = true;
    lateIn_ = lateOut_ = 0;
    // An active-high chip select never selects our chips.
    clocking_ = chip_ && !bus::hasFault(node_.c_str(), "no-chip") && !(s.mode & SPI_CS_HIGH);
    if (clocking_) {
      chip_->load();
      chip_->begin();
    }
  }

  void deselect() {
    if (!selected_) return;
    if (clocking_) {
      chip_->end();
      chip_->save();
    }
    selected_ = clocking_ = false;
  }

  std::string node_;
  bus::SpiChip *chip_;
  bool selected_ = false;
  bool clocking_ = false;
  uint8_t lateIn_ = 0, lateOut_ = 0;  // the bits one clock behind, outside the limits
  unsigned long messages_ = 0;  // transfer ioctls that succeeded on this file
};

class SpidevModel : public Model {
public:
  const char *name() const override { return "spidev"; }

  bool claims(const std::string &p) const override {
    for (const char *n : kNodes)
      if (p == n) return true;
    return false;
  }

  int open(const std::string &p, int, int, std::unique_ptr<Handle> &h) override {
    h = std::make_unique<SpiHandle>(p);
    return 0;
  }

  bool node(const std::string &p, Node &n) const override {
    n.mode = S_IFCHR | 0600;
    n.major = 153;  // SPIDEV_MAJOR; minors in the order the devices probe
    for (unsigned i = 0; i < sizeof kNodes / sizeof kNodes[0]; ++i)
      if (p == kNodes[i]) n.minor = i;
    return true;
  }

  void init(const Options &opts) override {
    for (const char *n : kNodes) {
      writeFile(root() + n, "");
      Settings s;
      saveState(stateName(n), &s, sizeof s);
    }
    for (bus::SpiChip *c : bus::chipsOn<bus::SpiChip>()) c->init(opts);
  }

  void show(FILE *out) override {
    for (bus::SpiChip *c : bus::chipsOn<bus::SpiChip>()) c->show(out);
  }
};

BOARDSIM_MODEL(SpidevModel);

}  // namespace
}  // namespace spi
}  // namespace sim
