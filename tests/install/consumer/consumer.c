/* A C program built against the installed board library: its calls must
 * match the library's (one-byte LED states, bool from stdbool.h). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <norvane.h>
#include <stdio.h>

_Static_assert(sizeof(clientLedState_t) == 1, "an LED state is one byte");
_Static_assert(sizeof(bool) == 1, "bool results are one byte");

/* Each state with a guard byte after it: the library writes one byte. */
struct guarded {
  clientLedState_t state;
  uint8_t guard;
};

int main(void) {
  struct guarded sys = {LED_NOT_SUPPORTED, 0xA5}, h2 = {LED_NOT_SUPPORTED, 0xA5}, h2o = {LED_NOT_SUPPORTED, 0xA5};
  bool relay = false;
  Dl_info info;
  int r = initHardware();
  printf("init=%d rev=%c\n", r, brd_rev);
  r = setRelayState(1, true) | getRelayState(1, &relay);
  printf("relay1=%s result=%d\n", relay ? "on" : "off", r);
  r = setLEDState(CLIENT_LED_H2O, LED_RED) | setLEDState(CLIENT_LED_SYSTEM, LED_GREEN_BLINK);
  r |= getLEDState(&sys.state, &h2.state, &h2o.state);
  printf("system=%s hydrogen=%s moisture=%s guards=%02X%02X%02X result=%d\n", clientLedEnumStr[sys.state],
         clientLedEnumStr[h2.state], clientLedEnumStr[h2o.state], sys.guard, h2.guard, h2o.guard, r);
  freeHardware();
  if (dladdr(gpioBoardNumber[0], &info) != 0 && info.dli_fname != NULL)
    printf("library=%s\n", info.dli_fname);
  return 0;
}
