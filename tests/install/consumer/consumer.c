/* A C program built against the installed board library: its calls must
 * match the library's (one-byte LED states, bool from stdbool.h). Runs on
 * a board whose lines the C++ consumer has set up. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <norvane.h>
#include <stdio.h>

_Static_assert(sizeof(clientLedState_t) == 1, "an LED state is one byte");
_Static_assert(sizeof(bool) == 1, "bool results are one byte");

static const char *word(bool on) { return on ? "on" : "off"; }

int main(void) {
  bool relay = false, fan = false;
  clientLedState_t state = LED_BLUE_BLINK;
  Dl_info info;
  int r = getRelayState(1, &relay) | getFanState(&fan);
  printf("relay1=%s fan=%s result=%d\n", word(relay), word(fan), r);
  r = setRelayState(1, false) | getRelayState(1, &relay);
  printf("relay1=%s result=%d\n", word(relay), r);
  printf("relay1 line=%s state=%d %s\n", gpioBoardNumber[GPIO_RELAY1], (int)state, clientLedEnumStr[state]);
  if (dladdr(gpioBoardNumber[0], &info) != 0 && info.dli_fname != NULL)
    printf("library=%s\n", info.dli_fname);
  return 0;
}
