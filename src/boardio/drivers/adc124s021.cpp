// ADC124S021 12-bit 4-channel ADC (the 4-20 mA inputs) on spidev.
#include "drivers/adc124s021.h"

#include <errno.h>

#include "bus/devnode.h"
#include "bus/spidev.h"
#include "drivers/adc124s021_regs.h"
#include "norvane.h"

namespace {

// Channel 2 gives 0x10.
uint8_t controlOf(uint8_t ch) { return static_cast<uint8_t>(ch << adc124s021::CHANNEL_SHIFT); }

// The high byte arrives first: 0x0A then 0xBC gives 0x0ABC, or 2748.
uint16_t codeOf(const uint8_t (&rx)[2]) { return static_cast<uint16_t>(rx[0] << 8 | rx[1]); }

}  // namespace

ADC124S021::~ADC124S021() { close(); }

int ADC124S021::open(const char *path) {
  if (devnode::open(fd, path)) return ENOENT;
  return spidev::configure(fd, mode, bitsPerWord, speedHz) ? 0 : EIO;
}

void ADC124S021::close() { devnode::close(fd); }

// The value belongs to the channel that the previous frame selected; ch decides what the next
// frame returns. On failure value is left unchanged.
int ADC124S021::readChannel(uint16_t &value, uint8_t ch) {
  uint8_t tx[2] = {controlOf(ch), 0};
  uint8_t rx[2];
  int result = spidev::transfer(fd, tx, rx, sizeof tx, speedHz, bitsPerWord);
  if (result == 0) value = codeOf(rx);
  return result;
}

namespace adc124s021 {

int readChannels(ADC124S021 &adc, const uint8_t *channels, uint16_t *codes, unsigned count) {
  // With the extra closing frame this reaches the four frames that one spidev message may hold.
  const unsigned kMax = 3;
  if (count == 0 || count > kMax) return EINVAL;
  uint8_t tx[kMax + 1][2] = {}, rx[kMax + 1][2] = {};
  spidev::Frame frames[kMax + 1];
  // Channels 2, 0, 1 send the selections 2, 0, 1, 2.
  for (unsigned i = 0; i <= count; ++i) {
    tx[i][0] = controlOf(channels[i < count ? i : 0]);
    frames[i] = {tx[i], rx[i], 2};
  }
  int result = spidev::transfer(adc.fd, frames, count + 1, adc.speedHz, adc.bitsPerWord);
  if (result) return result;
  // rx[0] holds a conversion selected before this message, so it is skipped and channels[i] is
  // answered in rx[i + 1].
  for (unsigned i = 0; i < count; ++i) codes[i] = codeOf(rx[i + 1]);
  return 0;
}

}  // namespace adc124s021
