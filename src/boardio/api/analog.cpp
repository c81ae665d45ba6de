// Oil temperature and the three 4-20 mA inputs in engineering units.
#include <errno.h>
#include <unistd.h>

#include "bus/devnode.h"
#include "drivers/adc124s021.h"
#include "norvane.h"

namespace {

const int kPolls = 10000;
const useconds_t kPollPeriodUs = 10000;

// Thermocouple front end: code 0 is -200 degrees C, code 65535 is +400.
float temperatureOf(uint16_t code) { return static_cast<float>((code * 3) / 327.675 - 200); }

// Input 0 of revision A has its own shunt and gain.
float inputCurrentOf(int input, uint16_t code) {
  if (input == 0 && brd_rev == 'A') return static_cast<float>(3.26766 + code * 0.00427942);
  return static_cast<float>(3.19666 + code * 0.00518566);
}

}  // namespace

extern "C" {

int getOilTemperature(float *temperature) {
  if (!temperature) return EBADF;
  // Another process's mode write would restart the conversion on its
  // channel, its data read take our result: the chip is ours until the end.
  devnode::Hold hold(thermocoupleADC.fd);
  if (hold.code()) return hold.code();
  int result = thermocoupleADC.setSingleConversionMode(0);
  if (result) return result;
  bool done = false;
  for (int poll = 0; poll < kPolls && !done; ++poll) {
    result = thermocoupleADC.checkEndOfConv(0, done);
    usleep(kPollPeriodUs);
    if (result) {
      *temperature = -201.0f;
      return result;
    }
  }
  // The data register would still hold an older result.
  if (!done) return ETIMEDOUT;
  uint16_t code = 0;
  result = thermocoupleADC.readData(0, code);
  *temperature = temperatureOf(code);
  return result;
}

int get420Input(float *in0, float *in1, float *in2) {
  if (!in0 || !in1 || !in2) return EBADF;
  const uint8_t channels[3] = {0, 1, 2};
  uint16_t codes[3] = {0, 0, 0};
  if (int result = adc124s021::readChannels(input420, channels, codes, 3)) return result;
  *in0 = inputCurrentOf(0, codes[0]);
  *in1 = inputCurrentOf(1, codes[1]);
  *in2 = inputCurrentOf(2, codes[2]);
  return 0;
}

}  // extern "C"
