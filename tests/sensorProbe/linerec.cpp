// Preloaded into sensorProbe by the line-settings tests: records every
// tcsetattr and TIOCSRS485 request (a pty refuses RS-485 and keeps neither
// parity nor data bits) to the file LINEREC_LOG, then lets the call through.
// Both ioctl symbols are defined here by name, so it is built with the plain
// ones (its target takes no norvane_lfs).
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void record(int fd, const char *fmt, ...) {
  const char *logPath = getenv("LINEREC_LOG");
  if (!logPath) return;
  char link[64], path[256];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  char line[512];
  int k = snprintf(line, sizeof line, "%s ", path);
  va_list ap;
  va_start(ap, fmt);
  k += vsnprintf(line + k, sizeof line - static_cast<size_t>(k), fmt, ap);
  va_end(ap);
  int out = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  (void)!write(out, line, static_cast<size_t>(k));
  close(out);
}

void recordIoctl(int fd, unsigned long req, void *arg) {
  if (req != TIOCSRS485 || !arg) return;
  auto *r = static_cast<const serial_rs485 *>(arg);
  record(fd, "rs485 flags=%u before=%u after=%u\n", r->flags, r->delay_rts_before_send, r->delay_rts_after_send);
}

}  // namespace

extern "C" {

int tcsetattr(int fd, int action, const struct termios *t) {
  static auto fn = next<int (*)(int, int, const struct termios *)>("tcsetattr");
  record(fd, "termios action=%d iflag=%u oflag=%u cflag=%u lflag=%u ispeed=%u ospeed=%u vmin=%u vtime=%u\n", action,
         t->c_iflag, t->c_oflag, t->c_cflag, t->c_lflag, static_cast<unsigned>(cfgetispeed(t)),
         static_cast<unsigned>(cfgetospeed(t)), t->c_cc[VMIN], t->c_cc[VTIME]);
  return fn(fd, action, t);
}

int ioctl(int fd, unsigned long req, ...) {
  static auto fn = next<int (*)(int, unsigned long, ...)>("ioctl");
  va_list ap;
  va_start(ap, req);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  recordIoctl(fd, req, arg);
  return fn(fd, req, arg);
}

#if defined(__arm__)
int __ioctl_time64(int fd, unsigned long req, ...) {
  static auto fn = next<int (*)(int, unsigned long, ...)>("__ioctl_time64");
  va_list ap;
  va_start(ap, req);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  recordIoctl(fd, req, arg);
  return fn(fd, req, arg);
}
#endif

}  // extern "C"
