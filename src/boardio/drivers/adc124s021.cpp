// ADC124S021 12-bit 4-channel ADC (the 4-20 mA inputs) on spidev.
#include <errno.h>

#include "bus/devnode.h"
#include "bus/spidev.h"
#include "drivers/adc124s021_regs.h"
#include "norvane.h"

ADC124S021::~ADC124S021() { close(); }

int ADC124S021::open(const char *path) {
  if (devnode::open(fd, path)) return ENOENT;
  return spidev::configure(fd, mode, bitsPerWord, speedHz) ? 0 : EIO;
}

void ADC124S021::close() { devnode::close(fd); }

int ADC124S021::readChannel(uint16_t &value, uint8_t ch) {
  // Channel 2 gives 0x10. The choice takes effect one frame later, so a caller needs a second call
  // to get that channel's value.
  uint8_t tx[2] = {static_cast<uint8_t>(ch << adc124s021::CHANNEL_SHIFT), 0};
  uint8_t rx[2];
  int result = spidev::transfer(fd, tx, rx, sizeof tx, speedHz, bitsPerWord);
  // The high byte comes first: 0x0A then 0xBC gives 0x0ABC. On failure value is left alone.
  if (result == 0) value = static_cast<uint16_t>(rx[0] << 8 | rx[1]);
  return result;
}
