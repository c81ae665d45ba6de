// Switches the relays, heater and fan of a board and prints the line states.
#include <stdio.h>
#include <string.h>

#include "norvane.h"

// Makes a range of GPIO lines outputs first, and only if that succeeded switches some and reads
// their states back.
int main() {
  int r = GPIOKontron::init();
  // Skipped if init failed and left at the first error, so r holds one call's code, never several
  // ORed together.
  for (int id = GPIO_ONBRD_LED0; id <= GPIO_OUT420_CLEAR && r == 0; ++id)
    r |= GPIOKontron::setDirection(static_cast<gpioID_t>(id), GPIO_DIR_OUT);
  if (r != 0) {
    printf("Error initializing GPIO: %s (%d)\n", strerror(r), r);
    return 1;
  }
  setRelayState(0, true);
  setRelayState(2, true);
  setHeaterState(true);
  setFanState(true);
  // Relay 1 is read too, though only 0 and 2 were switched above.
  for (int i = 0; i < 3; ++i) {
    bool on = false;
    getRelayState(i, &on);
    printf("Relay %d: %s\n", i, on ? "ON" : "OFF");
  }
  bool heater = false, fan = false;
  getHeaterState(&heater);
  getFanState(&fan);
  printf("Heater: %s\nFan: %s\n", heater ? "ON" : "OFF", fan ? "ON" : "OFF");
  return 0;
}
