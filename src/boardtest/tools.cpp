// -s, -b, -w and -t: serial ports, watchdog and the LED controller's registers.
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

#include "boardtest.h"
#include "names.h"
#include "outcome.h"
#include "suboption.h"
#include "texts.h"

namespace {

// RS-485 on, RTS low while sending and high after, no delays. The rest of the
// structure is zeroed rather than left to chance: the kernel reads all of it.
bool applyRs485(int fd) {
  struct serial_rs485 settings;
  memset(&settings, 0, sizeof settings);
  settings.flags = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND;
  settings.delay_rts_before_send = 0;
  settings.delay_rts_after_send = 0;
  if (ioctl(fd, TIOCSRS485, &settings) < 0) {
    report(MSG_SERIAL_CONFIG, errno);
    return false;
  }
  return true;
}

// Waits until the port has a byte or is gone. False when it hung up or broke.
bool waitReadable(int fd) {
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
    if (p.revents & POLLIN) return true;
  }
}

// A tty whose far end is gone fails reads with EIO, or reads as empty once
// hung up; either way it reports the hang-up.
bool hungUp(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
}

// ---- -t ------------------------------------------------------------------------
// The driver keeps five bits of the register number: a higher one would
// write some other register.
const uint8_t kLastTlcRegister = 0x1F;

struct TlcToolState {
  uint8_t reg = 0;
  uint8_t rgb[3] = {0, 0, 0};
};

bool tlcAction(void *context, int index, char *value) {
  using namespace names;
  TlcToolState *s = static_cast<TlcToolState *>(context);
  switch (index) {
    case TLC_GET:
      report(MSG_TLC_READ, readTLCRegister());
      break;
    case TLC_REG: {
      uint8_t reg = 0;
      if (!parseByte(value, &reg) || reg > kLastTlcRegister) return refuseValue(kTlc[index], value);
      s->reg = reg;
      break;
    }
    case TLC_SET: {
      uint8_t v = 0;
      if (!parseByte(value, &v)) return refuseValue(kTlc[index], value);
      int r = writeTLCRegister(s->reg, v);
      printf(MSG_TLC_SET, s->reg, v);
      report(MSG_TLC_WRITE, r);
      break;
    }
    case TLC_FLG: {
      uint8_t flags = 0;
      int r = readTLCErrorFlags(&flags);
      if (r == 0) printf(MSG_TLC_FLAGS, flags);
      else fputs(MSG_TLC_FLAGS_UNREAD, stdout);
      report(MSG_TLC_READ, r);
      break;
    }
    case TLC_CLRFLAG:
      report(MSG_TLC_READ, clearTLCErrorFlags());
      break;
    case TLC_H2O:
    case TLC_H2:
      if (!parseColorTriple(value, s->rgb)) return refuseValue(kTlc[index], value);
      report(MSG_TLC_READ, index == TLC_H2O ? writeTCLRGBH2OColor(s->rgb[0], s->rgb[1], s->rgb[2])
                                            : writeTCLRGBH2Color(s->rgb[0], s->rgb[1], s->rgb[2]));
      break;
    default:
      report(MSG_TLC_READ, resetTLC());
      break;
  }
  return true;
}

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
  ssize_t n = readlink(path, link, sizeof link - 1);
  if (n >= 0) {
    link[n] = '\0';
    const char *last = strrchr(link, '/');
    return strcmp(last ? last + 1 : link, "tty") == 0 ? Tty::Yes : Tty::No;
  }
  if (FILE *f = fopen("/proc/tty/drivers", "re")) {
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
  return Tty::Unknown;
}

void refuseOpen(const char *path, int e) {
  printf(MSG_SERIAL_OPEN, path, strerror(e), e);
  noteFailure();
}

// Opens a serial port; -1 (said, and counted) when it does not open or is
// no terminal: a file or device given by mistake gets nothing written, and
// a device that the kernel does not call a terminal is not even opened.
int openPort(const char *path, int flags) {
  struct stat st;
  if (stat(path, &st) != 0) {
    refuseOpen(path, errno);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    refuseOpen(path, EISDIR);
    return -1;
  }
  if (!S_ISCHR(st.st_mode) || ttyDevice(st.st_rdev) == Tty::No) {
    printf(MSG_SERIAL_NOT_TTY, path);
    noteFailure();
    return -1;
  }
  int fd = open(path, flags);
  if (fd < 0) {
    refuseOpen(path, errno);
    return -1;
  }
  if (!isatty(fd)) {
    close(fd);
    printf(MSG_SERIAL_NOT_TTY, path);
    noteFailure();
    return -1;
  }
  return fd;
}

}  // namespace

void setRs485Mode(const char *path) {
  int fd = openPort(path, O_RDWR);
  if (fd < 0) return;
  applyRs485(fd);
  ssize_t n = write(fd, "allo", 4);
  if (n != 4) {
    int e = errno;
    if (n < 0) printf(MSG_SERIAL_WRITE, path, strerror(e), e);
    else printf(MSG_SERIAL_SHORT, path, static_cast<int>(n), 4);
    noteFailure();
  }
  close(fd);
}

bool runLoopback(const char *path) {
  int fd = openPort(path, O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  applyRs485(fd);
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    report(MSG_SERIAL_CONFIG, errno);
  } else {
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(fd, TCSANOW, &t) != 0) report(MSG_SERIAL_CONFIG, errno);
  }
  // What was printed so far must not wait for an exit that may never come.
  flushOutput();

  char line[255];
  for (;;) {
    size_t length = 0;
    for (;;) {
      char c;
      ssize_t n = read(fd, &c, 1);
      if (n == 1) {
        if (length < sizeof line) line[length++] = c;
        if (c == '\n') break;
        continue;
      }
      int e = errno;
      if (n < 0 && e == EINTR) continue;
      // No byte although the read may block (or EAGAIN): wait for the port
      // instead of spinning; a port that hung up ends the loopback.
      if (n == 0 || e == EAGAIN) {
        if (waitReadable(fd)) continue;
        printf(MSG_SERIAL_HANGUP, path);
      } else if (hungUp(fd)) {
        printf(MSG_SERIAL_HANGUP, path);
      } else {
        printf(MSG_SERIAL_READ, path, strerror(e), e);
      }
      noteFailure();
      close(fd);
      return true;
    }
    (void)!write(fd, line, length);
  }
}

void kickWatchdog() {
  int fd = open("/dev/watchdog", O_WRONLY);
  if (fd < 0) {
    fputs(MSG_WATCHDOG_OPEN, stdout);
    noteFailure();
    return;
  }
  flushOutput();
  // A failed kick is said when the writes start failing and when they work
  // again, not at every try; the kicks go on either way.
  bool failing = false;
  for (;;) {
    usleep(500000);
    errno = 0;
    ssize_t n = write(fd, "1", 1);
    if (n != 1 && !failing) {
      int e = n < 0 && errno != 0 ? errno : EIO;
      report(MSG_WATCHDOG_WRITE, e);
      flushOutput();
      failing = true;
    } else if (n == 1 && failing) {
      fputs(MSG_WATCHDOG_BACK, stdout);
      flushOutput();
      failing = false;
    }
  }
}

void runTlcTool() {
  TlcToolState state;
  runSubOptions(optarg, names::kTlcTable, tlcAction, &state);
}
