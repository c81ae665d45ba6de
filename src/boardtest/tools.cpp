// -s, -b, -w and -t: serial ports, watchdog and the LED controller's registers.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "boardtest.h"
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
    int e = errno;
    printf(MSG_SERIAL_CONFIG, strerror(e), e);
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
enum { GET, REG, SET, FLG, CLRFLAG, H2O, H2, RST };
const char *const kTlcNames[] = {"get", "reg", "set", "flg", "clrflag", "h2o", "h2", "rst", nullptr};
const bool kTlcNeeds[] = {false, true, true, false, false, true, true, false};

struct TlcToolState {
  uint8_t reg = 0;
  uint8_t rgb[3] = {0, 0, 0};
};

void reportTlc(const char *format, int r) {
  if (r != 0) printf(format, strerror(r), r);
}

bool tlcAction(void *context, int index, char *value) {
  TlcToolState *s = static_cast<TlcToolState *>(context);
  switch (index) {
    case GET:
      reportTlc(MSG_TLC_READ, readTLCRegister());
      break;
    case REG:
      s->reg = parseByte(value);
      break;
    case SET: {
      uint8_t v = parseByte(value);
      int r = writeTLCRegister(s->reg, v);
      printf(MSG_TLC_SET, s->reg, v);
      reportTlc(MSG_TLC_WRITE, r);
      break;
    }
    case FLG: {
      uint8_t flags = 0;
      int r = readTLCErrorFlags(&flags);
      if (r == 0) printf(MSG_TLC_FLAGS, flags);
      else fputs(MSG_TLC_FLAGS_UNREAD, stdout);
      reportTlc(MSG_TLC_READ, r);
      break;
    }
    case CLRFLAG:
      reportTlc(MSG_TLC_READ, clearTLCErrorFlags());
      break;
    case H2O:
    case H2:
      parseColorTriple(value, s->rgb);
      reportTlc(MSG_TLC_READ, index == H2O ? writeTCLRGBH2OColor(s->rgb[0], s->rgb[1], s->rgb[2])
                                           : writeTCLRGBH2Color(s->rgb[0], s->rgb[1], s->rgb[2]));
      break;
    default:
      reportTlc(MSG_TLC_READ, resetTLC());
      break;
  }
  return true;
}

}  // namespace

void setRs485Mode(const char *path) {
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    int e = errno;
    printf(MSG_SERIAL_OPEN, path, strerror(e), e);
    return;
  }
  applyRs485(fd);
  (void)!write(fd, "allo", 4);
  close(fd);
}

void runLoopback(const char *path) {
  int fd = open(path, O_RDWR | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    printf(MSG_SERIAL_OPEN, path, strerror(e), e);
    return;
  }
  applyRs485(fd);
  struct termios t;
  tcgetattr(fd, &t);
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(fd, TCSANOW, &t);
  // What was printed so far must not wait for an exit that never comes.
  fflush(stdout);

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
      close(fd);
      return;
    }
    (void)!write(fd, line, length);
  }
}

void kickWatchdog() {
  int fd = open("/dev/watchdog", O_WRONLY);
  if (fd < 0) {
    fputs(MSG_WATCHDOG_OPEN, stdout);
    return;
  }
  fflush(stdout);
  for (;;) {
    usleep(500000);
    (void)!write(fd, "1", 1);
  }
}

void runTlcTool() {
  TlcToolState state;
  runSubOptions(optarg, SubOptionTable{kTlcNames, kTlcNeeds}, tlcAction, &state);
}
