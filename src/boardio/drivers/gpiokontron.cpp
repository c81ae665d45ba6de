// sysfs GPIO access: every operation opens its file, uses it once, closes it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bus/devnode.h"
#include "norvane.h"

const char *gpioBoardNumber[11] = {"64", "65", "66", "67", "68", "69", "70", "71", "72", "74", "75"};

namespace {

const char kGpioPrefix[] = "/sys/class/gpio/gpio";

bool validId(gpioID_t id) { return static_cast<unsigned>(id) <= GPIO_SPARE_IN; }

// Copies text to at, stopping at end; returns where the copy stopped.
char *append(char *at, const char *end, const char *text) {
  size_t n = strlen(text);
  if (n > static_cast<size_t>(end - at)) n = static_cast<size_t>(end - at);
  memcpy(at, text, n);
  return at + n;
}

// The prefix, the line's number, "/" and the attribute, cut to fit. Copied,
// not formatted: every line access builds one, and the copies take about a
// tenth of the time snprintf takes.
void linePath(char (&path)[80], gpioID_t id, const char *attr) {
  const char *end = path + sizeof path - 1;
  char *at = append(path, end, kGpioPrefix);
  at = append(at, end, gpioBoardNumber[id]);
  at = append(at, end, "/");
  at = append(at, end, attr);
  *at = '\0';
}

// Reads up to 10 bytes of a line attribute into buf (zero-filled first).
int readAttr(gpioID_t id, const char *attr, char (&buf)[11]) {
  char path[80];
  linePath(path, id, attr);
  int fd = devnode::openHigh(path, O_RDONLY);
  if (fd < 0) return errno;
  memset(buf, 0, sizeof buf);
  if (::read(fd, buf, 10) < 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  ::close(fd);
  return 0;
}

// Writes text (its length, no terminator) to a line attribute: 0, 6 when
// fewer bytes went through, or errno of the open. `announce` prints that
// the line is not available when its file cannot be opened.
int writeAttr(gpioID_t id, const char *attr, const char *text, bool announce) {
  char path[80];
  linePath(path, id, attr);
  int fd = devnode::openHigh(path, O_WRONLY);
  if (fd < 0) {
    int err = errno;
    if (announce) printf("GPIO%s is not available\n", gpioBoardNumber[id]);
    return err;
  }
  ssize_t len = static_cast<ssize_t>(strlen(text));
  int result = ::write(fd, text, static_cast<size_t>(len)) == len ? 0 : ENXIO;
  ::close(fd);
  return result;
}

}  // namespace

GPIOKontron::~GPIOKontron() {}

int GPIOKontron::init() {
  int fd = devnode::openHigh("/sys/class/gpio/export", O_WRONLY);
  if (fd < 0) {
    printf("GPIO are not available on this configuration\n");
    return ENOENT;
  }
  for (const char *number : gpioBoardNumber) {
    // EBUSY: the line is exported already, which is what we want.
    if (::write(fd, number, strlen(number)) < 0 && errno != EBUSY) {
      int err = errno;
      printf("Error exporting gpio%s: %s, %d\n", number, strerror(err), err);
      ::close(fd);
      return err;
    }
  }
  ::close(fd);
  return 0;
}

void GPIOKontron::free() {}

int GPIOKontron::setDirection(gpioID_t id, gpioDirection_t dir) {
  if (!validId(id)) return EBADF;
  return writeAttr(id, "direction", dir == GPIO_DIR_OUT ? "out" : "in", true);
}

int GPIOKontron::getDirection(gpioID_t id, gpioDirection_t &dir) {
  if (!validId(id)) return EBADF;
  char buf[11];
  if (int err = readAttr(id, "direction", buf)) return err;
  dir = strncmp(buf, "out", 3) == 0 ? GPIO_DIR_OUT : GPIO_DIR_IN;
  return 0;
}

int GPIOKontron::setValue(gpioID_t id, gpioState_t state) {
  if (!validId(id)) return EBADF;
  return writeAttr(id, "value", state == GPIO_LOW ? "0" : "1", false);
}

int GPIOKontron::getValue(gpioID_t id, gpioState_t &state) {
  if (!validId(id)) return EBADF;
  char buf[11];
  if (int err = readAttr(id, "value", buf)) return err;
  state = buf[0] == '1' ? GPIO_HIGH : GPIO_LOW;
  return 0;
}
