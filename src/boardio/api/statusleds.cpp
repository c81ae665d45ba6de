// Status LEDs (system, moisture, hydrogen) on both board revisions:
// revision A switches LED elements on the PCF8574 port plus the system
// LED's yellow line; revision B (and an undetermined board) mixes colours
// on TLC59108 channels.
#include <errno.h>
#include <stdio.h>

#include "api/bringup.h"
#include "bus/devnode.h"
#include "drivers/tlc59108.h"
#include "norvane.h"

const char *clientLedEnumStr[10] = {"OFF",           "GREEN",          "YELLOW",      "RED",
                                    "BLUE",          "GREEN (BLINK)",  "YELLOW (BLINK)", "RED (BLINK)",
                                    "BLUE (BLINK)",  "NOT SUPPORTED"};

namespace {

const char kBadLed[] = "Bad LED identifier\n";
const char kNotImplemented[] = "LED state not implemented\n";

using tlc59108::LedMode;

const uint8_t kYellowGreen = 100;  // yellow = red 255 with green 100

// Revision B: TLC59108 channels of each LED; kNone where it has no element.
const uint8_t kNone = 0xFF;
struct Channels {
  uint8_t red, green, blue;
};
const Channels kSystem = {0, 1, kNone};
const Channels kHydrogen = {3, 2, 4};
const Channels kMoisture = {5, 6, 7};

// Revision A: bits of the LED image ledState_g.
const uint8_t kSysRed = 0x01, kSysGreen = 0x02, kSysMask = 0x03;
const uint8_t kH2oMask = 0x1C, kH2Mask = 0xE0;

enum Colour { OFF, GREEN, YELLOW, RED, BLUE };

// Colour and blinking of a state; false above LED_BLUE_BLINK.
bool decompose(clientLedState_t state, Colour &colour, bool &blink) {
  if (state > LED_BLUE_BLINK) return false;
  blink = state >= LED_GREEN_BLINK;
  colour = static_cast<Colour>(blink ? state - LED_GREEN_BLINK + GREEN : state);
  return true;
}

bool isRevA() { return brd_rev == 'A'; }

int setYellowLine(bool high) { return GPIOKontron::setValue(GPIO_SYS_LED_YELLOW, high ? GPIO_HIGH : GPIO_LOW); }

// Revision-A element pattern of the moisture LED (hydrogen: shifted by 3).
uint8_t moisturePattern(clientLedState_t state) {
  switch (state) {
    case LED_GREEN: return 0x08;
    case LED_YELLOW: return 0x0C;
    case LED_RED: return 0x10;
    default: return 0;  // no blue, no blinking: off
  }
}

// PWM of one LED in the order red, green, blue, in one transfer: another
// process's colour cannot land between and mix with ours.
int writePwm(const Channels &ch, uint8_t red, uint8_t green, uint8_t blue) {
  const uint8_t channels[3] = {ch.red, ch.green, ch.blue};
  const uint8_t values[3] = {red, green, blue};
  return tlc59108::writePwm(ledDriver, channels, values, ch.blue != kNone ? 3 : 2);
}

// Applies the change to the image of the port as it is now, not as this
// process last saw it: another process may have set another LED since.
int setLEDStateRevA(clientLedID_t led, clientLedState_t state) {
  if (led != CLIENT_LED_SYSTEM && led != CLIENT_LED_H2O && led != CLIENT_LED_H2) fputs(kBadLed, stdout);
  devnode::Hold hold(ledDriver_revA.fd);
  if (hold.code()) return hold.code();
  uint8_t port = 0xFF;
  if (int result = ledDriver_revA.readIO(port)) return result;
  ledState_g = fixLedState(port);
  int result = 0;
  switch (led) {
    case CLIENT_LED_SYSTEM:
      ledState_g &= static_cast<uint8_t>(~kSysMask);
      // The yellow line carries the colour as much as the port does.
      result |= setYellowLine(state == LED_YELLOW);
      if (state == LED_GREEN) ledState_g |= kSysGreen;
      else if (state == LED_RED) ledState_g |= kSysRed;
      break;
    case CLIENT_LED_H2O:
      ledState_g = static_cast<uint8_t>((ledState_g & ~kH2oMask) | moisturePattern(state));
      break;
    case CLIENT_LED_H2:
      ledState_g = static_cast<uint8_t>((ledState_g & ~kH2Mask) | (moisturePattern(state) << 3));
      break;
    default:  // said above; the port is written back as it is
      break;
  }
  // The port is active low.
  return result | ledDriver_revA.writeIO(static_cast<uint8_t>(~ledState_g));
}

int setLEDStateRevB(clientLedID_t led, clientLedState_t state) {
  const Channels *ch = led == CLIENT_LED_SYSTEM ? &kSystem
                       : led == CLIENT_LED_H2O  ? &kMoisture
                       : led == CLIENT_LED_H2   ? &kHydrogen
                                                : nullptr;
  if (!ch) {
    fputs(kBadLed, stdout);
    return 0;
  }
  Colour colour;
  bool blink;
  if (!decompose(state, colour, blink) || (colour == BLUE && ch->blue == kNone)) {
    fputs(kNotImplemented, stdout);
    return 0;
  }
  const uint8_t m = tlc59108::modeBits(blink ? LedMode::Blink : LedMode::Steady);
  // A channel whose mode write failed stays dark: its code counts.
  int result = 0;
  if (colour == GREEN || colour == YELLOW) result |= ledDriver.setLedOut(ch->green, m);
  if (colour == YELLOW || colour == RED) result |= ledDriver.setLedOut(ch->red, m);
  if (colour == BLUE) result |= ledDriver.setLedOut(ch->blue, m);
  // Revision B holds the yellow line low; it carries no colour here.
  if (led == CLIENT_LED_SYSTEM) setYellowLine(false);
  const uint8_t red = colour == RED || colour == YELLOW ? 255 : 0;
  const uint8_t green = colour == GREEN ? 255 : colour == YELLOW ? kYellowGreen : 0;
  const uint8_t blue = colour == BLUE ? 255 : 0;
  return result | writePwm(*ch, red, green, blue);
}

clientLedState_t steadyOrBlink(clientLedState_t steady, const uint16_t ledOut, uint8_t channel) {
  return tlc59108::blinks(ledOut, channel) ? static_cast<clientLedState_t>(steady + LED_GREEN_BLINK - LED_GREEN) : steady;
}

// Revision-B state of one LED from its PWM values and LEDOUT modes.
clientLedState_t decodeRevB(const Channels &ch, const pwmReg &pwm, uint16_t ledOut) {
  const bool red = pwm[ch.red] != 0, green = pwm[ch.green] != 0;
  const bool blue = ch.blue != kNone && pwm[ch.blue] != 0;
  if (red && green) return steadyOrBlink(LED_YELLOW, ledOut, ch.red);
  if (red) return steadyOrBlink(LED_RED, ledOut, ch.red);
  if (green) return steadyOrBlink(LED_GREEN, ledOut, ch.green);
  if (blue) return steadyOrBlink(LED_BLUE, ledOut, ch.blue);
  return LED_OFF;
}

// Revision-A state of the moisture LED from the image (hydrogen: shifted by 3).
clientLedState_t decodeRevA(uint8_t bits) {
  if (bits & 0x04) return LED_YELLOW;
  if (bits & 0x08) return LED_GREEN;
  if (bits & 0x10) return LED_RED;
  return LED_OFF;
}

// Part of the LED image for three read-back bits of a moisture or
// hydrogen LED (1 = pin low), in moisture positions.
uint8_t fixThreeBits(uint8_t on) {
  switch (on & 7) {
    case 7: return 0x0C;  // yellow
    case 2: return 0x08;  // green
    case 5: return 0x10;  // red
    default: return 0;
  }
}

}  // namespace

uint8_t fixLedState(uint8_t port) {
  const uint8_t on = static_cast<uint8_t>(~port);
  uint8_t image = 0;
  switch (on & kSysMask) {
    case 3: {
      // Both pins also read low while the yellow line is high.
      gpioState_t yellow;
      if (GPIOKontron::getValue(GPIO_SYS_LED_YELLOW, yellow) == 0 && yellow == GPIO_LOW) image |= kSysRed;
      break;
    }
    case 2:
      image |= kSysGreen;
      break;
    default:
      break;
  }
  image |= fixThreeBits(on >> 2);
  image |= static_cast<uint8_t>(fixThreeBits(on >> 5) << 3);
  return image;
}

extern "C" {

int setLEDState(clientLedID_t led, clientLedState_t state) {
  return isRevA() ? setLEDStateRevA(led, state) : setLEDStateRevB(led, state);
}

int getLEDState(clientLedState_t *system, clientLedState_t *hydrogen, clientLedState_t *moisture) {
  if (!system || !hydrogen || !moisture) return EBADF;
  gpioState_t yellow = GPIO_LOW;
  if (isRevA()) {
    if (int result = GPIOKontron::getValue(GPIO_SYS_LED_YELLOW, yellow)) return result;
    *system = yellow == GPIO_HIGH           ? LED_YELLOW
              : (ledState_g & kSysRed)   ? LED_RED
              : (ledState_g & kSysGreen) ? LED_GREEN
                                         : LED_OFF;
    *moisture = decodeRevA(ledState_g);
    *hydrogen = decodeRevA(static_cast<uint8_t>(ledState_g >> 3));
    return 0;
  }
  pwmReg pwm;
  uint16_t ledOut = 0;
  int result = GPIOKontron::getValue(GPIO_SYS_LED_YELLOW, yellow);
  result |= tlc59108::readOutputs(ledDriver, pwm, ledOut);
  if (result) return result;
  *system = yellow == GPIO_HIGH ? LED_YELLOW : decodeRevB(kSystem, pwm, ledOut);
  *hydrogen = decodeRevB(kHydrogen, pwm, ledOut);
  *moisture = decodeRevB(kMoisture, pwm, ledOut);
  return 0;
}

int setLEDBlnkPeriod(float seconds) { return tlc59108::setBlinkPeriod(ledDriver, seconds); }

int setLEDDutyCycle(float percent) { return tlc59108::setGroupDuty(ledDriver, percent); }

int writeTCLRGBH2Color(uint8_t red, uint8_t green, uint8_t blue) { return writePwm(kHydrogen, red, green, blue); }

int writeTCLRGBH2OColor(uint8_t red, uint8_t green, uint8_t blue) { return writePwm(kMoisture, red, green, blue); }

int resetTLC(void) {
  if (int result = ledDriver.reset()) return result;
  // The call really resets the chip: its oscillator is off again, and every
  // later setting would report success with the LED dark.
  return setUpLedDriver();
}

int writeTLCRegister(uint8_t reg, uint8_t value) {
  if (isRevA()) return EBADF;
  return ledDriver.writeControlRegister(reg, value);
}

int readTLCRegister(void) {
  if (isRevA()) return EBADF;
  return ledDriver.dumpControlRegister();
}

int readTLCErrorFlags(uint8_t *flags) {
  if (!flags) return EBADF;
  return ledDriver.readErrorFlags(*flags);
}

int clearTLCErrorFlags(void) { return tlc59108::clearErrorFlags(ledDriver); }

}  // extern "C"
