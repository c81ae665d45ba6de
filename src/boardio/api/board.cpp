// Library frame: the static driver objects, the board-wide globals, board
// bring-up with the revision probe, and tear-down.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/bringup.h"
#include "bus/devnode.h"
#include "drivers/tlc59108.h"
#include "norvane.h"

char brd_rev = '-';
uint8_t ledState_g = 0;

// One unit, so they are constructed in this order when the library is
// loaded and destroyed (closing their devices) in reverse when unloaded.
IOExpanderPCF8574 ledDriver_revA;
TLC59108 ledDriver;
AD7788 thermocoupleADC;
ADC124S021 input420;
AD5420DaisyChain Output420Driver;

namespace {

const char kI2cBus[] = "/dev/i2c-3";
const char kThermocouple[] = "/dev/spidev0.2";
const char kInputs[] = "/dev/spidev0.1";
const char kRevisionFile[] = "/tmp/brdrev";
const uint8_t kExpanderAddress = 0x20;
const uint8_t kLedDriverAddress = 0x40;

void printCode(const char *what, int code) { printf("Error initializing %s: %s (%d)\n", what, strerror(code), code); }

int initGpio(GPIOKontron &gpio) {
  // Another process's export or direction must not land between ours.
  devnode::GpioHold hold;
  if (hold.code()) {
    printCode("GPIO", hold.code());
    return hold.code();
  }
  int result = gpio.init();
  if (result) {
    printCode("GPIO", result);
    return result;
  }
  for (int id = GPIO_ONBRD_LED0; id <= GPIO_SPARE_IN; ++id) {
    gpioDirection_t want = id == GPIO_SPARE_IN ? GPIO_DIR_IN : GPIO_DIR_OUT;
    gpioDirection_t dir = want;
    // A line whose direction cannot be read is left alone.
    if (GPIOKontron::getDirection(static_cast<gpioID_t>(id), dir) == 0 && dir != want)
      result |= GPIOKontron::setDirection(static_cast<gpioID_t>(id), want);
  }
  if (result) printCode("GPIO direction", result);
  return result;
}

// Revision A: the expander answers a port read at 0x20.
bool probeRevisionA() {
  if (ledDriver_revA.open(kI2cBus)) return false;
  ledDriver_revA.address = kExpanderAddress;
  ledState_g = 0xFF;
  int result = ledDriver_revA.readIO(ledState_g);
  ledState_g = fixLedState(ledState_g);
  if (result) {
    ledDriver_revA.close();
    return false;
  }
  brd_rev = 'A';
  return true;
}

// Revision B: the LED driver at 0x40 takes its mode registers.
int bringUpRevisionB() {
  int result = ledDriver.open(kI2cBus);
  if (result) {
    printCode("LED controller", result);
    return EIO;
  }
  ledDriver.address = kLedDriverAddress;
  result = setUpLedDriver();
  if (result) {
    ledDriver.close();
    printCode("LED state", result);
    return EIO;
  }
  brd_rev = 'B';
  return 0;
}

// Writes the revision file for other programs. /tmp is world-writable and
// we run as root: the file is written beside it and renamed into place, so
// a link planted under its name is replaced, never followed.
void publishRevision() {
  char temp[] = "/tmp/brdrev.XXXXXX";
  int fd = devnode::moveHigh(mkostemp(temp, O_CLOEXEC));
  bool ok = fd >= 0;
  if (ok) {
    const char bytes[2] = {brd_rev, '\n'};
    ok = fchmod(fd, 0444) == 0 && write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp, kRevisionFile) == 0;
    if (!ok) unlink(temp);
  }
  if (!ok) printf("Can't create %s\n", kRevisionFile);
}

}  // namespace

int setUpLedDriver() {
  ledState_g = 0xFF;
  return tlc59108::startUp(ledDriver);
}

extern "C" {

int initHardware(void) {
  GPIOKontron gpio;
  int result = initGpio(gpio);
  // Revision B is probed until it is found, and again whenever its
  // controller was closed since (freeHardware); an open one is left alone.
  if (!probeRevisionA() && (brd_rev == '-' || (brd_rev == 'B' && ledDriver.fd < 0))) result |= bringUpRevisionB();
  publishRevision();
  int code = thermocoupleADC.open(kThermocouple);
  if (code) printCode("thermocouple controller", code);
  result |= code;
  code = input420.open(kInputs);
  if (code) printCode("4-20ma input controller", code);
  return result | code;
}

void freeHardware(void) {
  input420.close();
  thermocoupleADC.close();
  if (brd_rev == 'A') ledDriver_revA.close();
  else ledDriver.close();
  GPIOKontron::free();
}

}  // extern "C"
