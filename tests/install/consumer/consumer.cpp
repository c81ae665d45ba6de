// A C++ program built against the installed board library: the plain API
// and the library's driver objects.
#include <dlfcn.h>
#include <norvane.h>
#include <stdio.h>

#include <type_traits>

static_assert(sizeof(clientLedState_t) == 1, "an LED state is one byte");
static_assert(std::is_same<std::underlying_type<clientLedState_t>::type, uint8_t>::value,
              "an LED state is stored as uint8_t");

int main() {
  int r = initHardware();
  printf("init=%d rev=%c\n", r, brd_rev);
  r = setFanState(true);
  bool fan = false;
  r |= getFanState(&fan);
  printf("fan=%s result=%d\n", fan ? "on" : "off", r);
  // The bring-up left the LED controller open with its oscillator on.
  uint8_t mode1 = 0xFF;
  r = ledDriver.readControlRegister(0x00, mode1);
  printf("MODE1=%02X result=%d open=%d\n", mode1, r, ledDriver.fd >= 0);
  freeHardware();
  printf("after free open=%d\n", ledDriver.fd >= 0);
  Dl_info info;
  if (dladdr(gpioBoardNumber[0], &info) != 0 && info.dli_fname != nullptr)
    printf("library=%s\n", info.dli_fname);
  return 0;
}
