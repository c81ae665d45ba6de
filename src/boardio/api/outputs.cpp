// Relays, on-board LEDs, heater and fan: active-high GPIO lines.
#include <errno.h>

#include "norvane.h"

namespace {

// Turns indexes and on/off flags into GPIO accesses: the indexed calls pick a line id from these
// tables, heater and fan name theirs directly, and setLine or getLine hands back the GPIO layer's
// code. No state is kept here, so getters ask that layer each time.
const gpioID_t kRelays[3] = {GPIO_RELAY0, GPIO_RELAY1, GPIO_RELAY2};
const gpioID_t kOnBrdLeds[3] = {GPIO_ONBRD_LED0, GPIO_ONBRD_LED1, GPIO_ONBRD_LED2};

int setLine(gpioID_t id, bool on) { return GPIOKontron::setValue(id, on ? GPIO_HIGH : GPIO_LOW); }

// Writes *on only when the line could be read.
int getLine(gpioID_t id, bool *on) {
  if (!on) return EBADF;
  gpioState_t state;
  int result = GPIOKontron::getValue(id, state);
  if (result == 0) *on = state == GPIO_HIGH;
  return result;
}

}  // namespace

extern "C" {

int setRelayState(int relay, bool on) {
  // The cast tests both bounds at once: -1 becomes a huge unsigned value, so just 0 to 2 index the
  // table.
  if (static_cast<unsigned>(relay) > 2) return EBADF;
  return setLine(kRelays[relay], on);
}

int getRelayState(int relay, bool *on) {
  if (static_cast<unsigned>(relay) > 2) return EBADF;
  return getLine(kRelays[relay], on);
}

int setOnBrdLedState(int led, bool on) {
  if (static_cast<unsigned>(led) > 2) return EBADF;
  return setLine(kOnBrdLeds[led], on);
}

int getOnBrdLedState(int led, bool *on) {
  if (static_cast<unsigned>(led) > 2) return EBADF;
  return getLine(kOnBrdLeds[led], on);
}

int setHeaterState(bool on) { return setLine(GPIO_HEATER, on); }
// A null pointer is caught in getLine, giving EBADF before any GPIO read.
int getHeaterState(bool *on) { return getLine(GPIO_HEATER, on); }
int setFanState(bool on) { return setLine(GPIO_FAN, on); }
int getFanState(bool *on) { return getLine(GPIO_FAN, on); }

}  // extern "C"
