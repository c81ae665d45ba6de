// Oil temperature and the three 4-20 mA inputs in engineering units.
#include <errno.h>
#include <unistd.h>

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
  // Each frame returns the conversion that the frame before selected.
  uint16_t code = 0;
  int result = input420.readChannel(code, 0);
  if (result) return result;
  result = input420.readChannel(code, 1);
  *in0 = inputCurrentOf(0, code);
  if (result) return result;
  result = input420.readChannel(code, 2);
  *in1 = inputCurrentOf(1, code);
  if (result) return result;
  result = input420.readChannel(code, 0);
  *in2 = inputCurrentOf(2, code);
  return result;
}

}  // extern "C"
