// -s, -b, -w and -t: serial ports, watchdog and the LED controller's registers.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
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
  int fd = open(path, flags | O_CLOEXEC);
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

// ---- -b -----------------------------------------------------------------------
// The loop sends back exactly the bytes it received: no line editing, no
// character translation, no flow control characters acted on, one byte a
// read. Character size, parity and stop bits stay as the port had them.
struct termios &rawLoop(struct termios &t) {
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// The port's settings from before the loop, put back when a signal ends it.
int loopFd = -1;
struct termios loopSaved;
volatile sig_atomic_t endSignal = 0;
const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

void noteEnd(int sig) { endSignal = sig; }

// The end signals are caught and blocked; they get through only while the
// loop waits for the port (ppoll with the mask returned), so the settings
// are put back in the loop, never inside a handler.
sigset_t catchEndSignals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = noteEnd;
  sigemptyset(&sa.sa_mask);
  sigset_t end, waiting;
  sigemptyset(&end);
  for (int sig : kEndSignals) {
    sigaddset(&end, sig);
    sigaction(sig, &sa, nullptr);
  }
  sigprocmask(SIG_BLOCK, &end, &waiting);
  for (int sig : kEndSignals) sigdelset(&waiting, sig);
  return waiting;
}

void restorePort() {
  if (loopFd >= 0) (void)tcsetattr(loopFd, TCSANOW, &loopSaved);
}

// Puts the settings back and dies of the signal as if it had not been caught.
[[noreturn]] void endLoop(int sig) {
  restorePort();
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + sig);
}

// Waits until the port can be read (or written, with POLLOUT) or is gone;
// an end signal ends the program here. False when it hung up or broke.
bool waitPort(int fd, short events, const sigset_t &waiting) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int n = ppoll(&p, 1, nullptr, &waiting);
    if (endSignal) endLoop(endSignal);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
    if (p.revents & events) return true;
  }
}

// The whole line back; a port that stops taking bytes ends the write.
void writeLine(int fd, const char *line, size_t length, const sigset_t &waiting) {
  while (length > 0) {
    ssize_t n = write(fd, line, length);
    if (n > 0) {
      line += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0 || errno != EAGAIN || !waitPort(fd, POLLOUT, waiting)) {
      return;
    }
  }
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
  // Non-blocking: the loop waits in ppoll, where the end signals get through.
  int fd = openPort(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  applyRs485(fd);
  const sigset_t waiting = catchEndSignals();
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    report(MSG_SERIAL_CONFIG, errno);
  } else {
    loopSaved = t;
    loopFd = fd;
    if (tcsetattr(fd, TCSANOW, &rawLoop(t)) != 0) report(MSG_SERIAL_CONFIG, errno);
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
      // No byte yet: wait for the port; a port that hung up ends the loopback.
      if (n == 0 || e == EAGAIN) {
        if (waitPort(fd, POLLIN, waiting)) continue;
        printf(MSG_SERIAL_HANGUP, path);
      } else if (hungUp(fd)) {
        printf(MSG_SERIAL_HANGUP, path);
      } else {
        printf(MSG_SERIAL_READ, path, strerror(e), e);
      }
      noteFailure();
      restorePort();
      loopFd = -1;
      close(fd);
      return true;
    }
    writeLine(fd, line, length, waiting);
  }
}

void kickWatchdog() {
  int fd = open("/dev/watchdog", O_WRONLY | O_CLOEXEC);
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
