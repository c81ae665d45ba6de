// A C++ program built against the installed board library: the plain API
// and the driver classes, on a simulated board.
#include <dlfcn.h>
#include <norvane.h>
#include <stdio.h>

#include <type_traits>

static_assert(sizeof(clientLedState_t) == 1, "an LED state is one byte");
static_assert(std::is_same<std::underlying_type<clientLedState_t>::type, uint8_t>::value,
              "an LED state is stored as uint8_t");

int main() {
  int r = GPIOKontron::init();
  for (int id = GPIO_ONBRD_LED0; id <= GPIO_OUT420_CLEAR; ++id)
    r |= GPIOKontron::setDirection(static_cast<gpioID_t>(id), GPIO_DIR_OUT);
  printf("gpio init=%d\n", r);
  r = setRelayState(1, true) | setFanState(true);
  bool relay = false, fan = false;
  r |= getRelayState(1, &relay) | getFanState(&fan);
  printf("relay1=%s fan=%s result=%d\n", relay ? "on" : "off", fan ? "on" : "off", r);
  Dl_info info;
  if (dladdr(gpioBoardNumber[0], &info) != 0 && info.dli_fname != nullptr)
    printf("library=%s\n", info.dli_fname);
  return 0;
}
