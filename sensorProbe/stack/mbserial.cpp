// Serial lines of the layer: raw termios, RS-485, the read timing of RTU and
// reads that do not block.
#include "mbserial.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace mbserial {

namespace {

unsigned bitsPerSecond(speed_t code) {
  switch (code) {
    case B110: return 110;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B576000: return 576000;
    case B921600: return 921600;
    case B1152000: return 1152000;
    default: return 0;
  }
}

// A write that finds the output full waits this long for room, then fails.
constexpr int kWriteWaitMs = 1000;

enum class Tty { Yes, No, Unknown };

// Whether the character device dev is a terminal, as the kernel tells
// without the device being opened: opening some devices acts (an opened
// watchdog starts counting down). Sysfs names each device's subsystem; pty
// slaves have no node there, the kernel's list of tty drivers has them.
// Unknown when the device has no sysfs node and the driver list cannot be
// read (a container hiding /proc/tty): the open and isatty then decide.
Tty ttyDevice(dev_t dev) {
  char path[64];
  snprintf(path, sizeof path, "/sys/dev/char/%u:%u/subsystem", major(dev), minor(dev));
  char link[256];
  ssize_t n = ::readlink(path, link, sizeof link - 1);
  if (n >= 0) {
    link[n] = '\0';
    const char *last = strrchr(link, '/');
    return strcmp(last ? last + 1 : link, "tty") == 0 ? Tty::Yes : Tty::No;
  }
  FILE *f = fopen("/proc/tty/drivers", "re");
  if (!f) return Tty::Unknown;
  // name, node, major, minor or first-last minor, type
  char line[256];
  Tty answer = Tty::No;
  while (answer == Tty::No && fgets(line, sizeof line, f)) {
    unsigned maj = 0, first = 0, last = 0;
    int got = sscanf(line, "%*s %*s %u %u-%u", &maj, &first, &last);
    if (got == 2) last = first;
    if (got >= 2 && maj == major(dev) && minor(dev) >= first && minor(dev) <= last) answer = Tty::Yes;
  }
  fclose(f);
  return answer;
}

// Whether path may be opened as a port; if not, *failed and *err say why as
// the open or the set-up would have.
bool mayOpen(const char *path, MBChnlPortStep *failed, int *err) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    *failed = MBCHNL_PORT_OPEN;
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *failed = MBCHNL_PORT_OPEN;
    *err = EISDIR;
    return false;
  }
  if (!S_ISCHR(st.st_mode) || ttyDevice(st.st_rdev) == Tty::No) {
    *failed = MBCHNL_PORT_SETUP;
    *err = ENOTTY;
    return false;
  }
  return true;
}

bool setUp(int fd, const Lin232ConfigStruct &cfg, uint16_t charTimes) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  speed_t speed = static_cast<speed_t>(cfg.baudRate);
  if (bitsPerSecond(speed) == 0) {
    errno = EINVAL;
    return false;
  }
  t.c_iflag = cfg.parity == LIN232_PARITY_NONE ? 0 : INPCK;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = CREAD | CLOCAL | (cfg.numDataBits == LIN232_DATA_BITS_7 ? CS7 : CS8);
  if (cfg.parity != LIN232_PARITY_NONE) t.c_cflag |= PARENB;
  if (cfg.parity == LIN232_PARITY_ODD) t.c_cflag |= PARODD;
  if (cfg.numStopBits == LIN232_STOP_BITS_2) t.c_cflag |= CSTOPB;
  if (cfg.portMode == LIN232_MODE_HARDWARE) t.c_cflag |= CRTSCTS;
  if (cfg.bModbusRTU) {
    // The read timing of an RTU line. The layer reads without blocking, which
    // the timing does not hold up, and times the same silence itself, so
    // that the silences of several lines run side by side.
    t.c_cc[VMIN] = 255;
    t.c_cc[VTIME] = static_cast<cc_t>(frameGapTenths(cfg, charTimes));
  } else {
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
  }
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
  tcflush(fd, TCIOFLUSH);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    // EINVAL also means that none of the changes took, as on a line that is
    // already set up but cannot keep parity (a pty): then the line serves as
    // long as raw mode and the read timing are in place.
    struct termios got;
    if (errno != EINVAL || tcgetattr(fd, &got) != 0) return false;
    if (got.c_lflag != t.c_lflag || got.c_oflag != t.c_oflag || got.c_cc[VMIN] != t.c_cc[VMIN] ||
        got.c_cc[VTIME] != t.c_cc[VTIME]) {
      errno = EINVAL;
      return false;
    }
  }

  struct serial_rs485 rs485 = {};
  rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND;
  rs485.delay_rts_before_send = 0;
  rs485.delay_rts_after_send = 0;
  (void)ioctl(fd, TIOCSRS485, &rs485);  // lines without RS-485 support refuse; the line still works
  return true;
}

}  // namespace

unsigned frameGapTenths(const Lin232ConfigStruct &cfg, uint16_t charTimes) {
  if (!cfg.bModbusRTU) return 0;
  unsigned bps = bitsPerSecond(static_cast<speed_t>(cfg.baudRate));
  unsigned tenths = bps == 0 ? 1 : (charTimes * 11u * 10u + bps - 1) / bps;
  return tenths < 1 ? 1 : tenths > 255 ? 255 : tenths;
}

unsigned charTimesUs(const Lin232ConfigStruct &cfg, uint16_t charTimes) {
  unsigned long long bps = bitsPerSecond(static_cast<speed_t>(cfg.baudRate));
  if (bps == 0) return 0;
  return static_cast<unsigned>((charTimes * 11ull * 1000000ull + bps - 1) / bps);
}

int aboveStdio(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int e = errno;
  ::close(fd);
  errno = e;
  return moved;
}

int open(const Lin232ConfigStruct &cfg, uint16_t charTimes, MBChnlPortStep *failed, int *err) {
  // Nothing is opened that the kernel does not call a terminal.
  if (!mayOpen(cfg.portName, failed, err)) return -1;
  // Non-blocking also while opening, so a missing carrier cannot hold the open.
  int fd = ::open(cfg.portName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *failed = MBCHNL_PORT_OPEN;
    *err = errno;
    return -1;
  }
  if ((fd = aboveStdio(fd)) < 0) {
    *failed = MBCHNL_PORT_OPEN;
    *err = errno;
    return -1;
  }
  if (!setUp(fd, cfg, charTimes)) {
    *failed = MBCHNL_PORT_SETUP;
    *err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

ssize_t read(int fd, uint8_t *buf, size_t n) {
  ssize_t r;
  do r = ::read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  if (r < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
  return r;
}

void flushInput(int fd) { tcflush(fd, TCIFLUSH); }

bool write(int fd, const uint8_t *buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Output held back (flow control): wait for room, but not for ever.
      struct pollfd p = {fd, POLLOUT, 0};
      int k;
      do k = ::poll(&p, 1, kWriteWaitMs);
      while (k < 0 && errno == EINTR);
      if (k == 1 && (p.revents & POLLOUT)) continue;
      if (k == 0) errno = ETIMEDOUT;
      else if (k == 1) errno = EIO;  // the line hung up or failed
      return false;
    }
    if (w == 0) errno = EIO;  // a line that takes nothing will not take the rest
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace mbserial
