// The two 4-20 mA current outputs in milliamperes and output numbers.
#include <errno.h>
#include <math.h>
#include <unistd.h>

#include "drivers/ad5420.h"
#include "norvane.h"

namespace {

const char kChain[] = "/dev/spidev1.0";
const uint16_t kBadOutput = 0xFFFE;
// Stands in for a code when the conversion fails with anything but EBADF.
const uint16_t kFullScale = 0xFFFF;

bool validOutput(int output) { return output == 1 || output == 2; }

}  // namespace

uint16_t convert_Iout2Adc(int output, float current) {
  if (!validOutput(output)) return kBadOutput;
  uint16_t code = 0;
  int result = ad5420chain::codeFor(Output420Driver, output, current, code);
  // On EBADF the caller gets whatever codeFor left in code, which is 0 if it stored nothing; other
  // errors give 0xFFFF.
  return result == 0 || result == EBADF ? code : kFullScale;
}

// Failures come back as negative values no real current can have: -1001 for an output number other
// than 1 or 2, -1000 when the conversion itself fails.
float convert_Adc2Iout(int output, uint16_t code) {
  if (!validOutput(output)) return -1001.0f;
  float current = 0;
  return ad5420chain::currentFor(Output420Driver, output, code, current) ? -1000.0f : current;
}

extern "C" {

int output420_open(void) {
  int result = Output420Driver.open(kChain);
  // The clear line goes low only once the chain is open, and a GPIO failure here does not change
  // the returned code.
  if (result == 0) (void)GPIOKontron::setValue(GPIO_OUT420_CLEAR, GPIO_LOW);
  return result;
}

void output420_close(void) { Output420Driver.close(); }

int output420_reset(void) { return ad5420chain::reset(Output420Driver); }

int output420_clear(void) {
  (void)GPIOKontron::setValue(GPIO_OUT420_CLEAR, GPIO_HIGH);
  // Holds the clear line high for at least 1 microsecond before it drops.
  usleep(1);
  // Only this write's code is returned, as it tells whether the line was released.
  return GPIOKontron::setValue(GPIO_OUT420_CLEAR, GPIO_LOW);
}

int output420_setMode(int output, int mode) { return ad5420chain::setMode(Output420Driver, output, mode); }

int output420_getMode(unsigned char *mode1, unsigned char *mode2) {
  if (!mode1 || !mode2) return EBADF;
  uint16_t control1 = 0, control2 = 0;
  // Both control words are read before either result is stored, so a failed read leaves the
  // caller's bytes untouched.
  if (int result = Output420Driver.readControl(control1, control2)) return result;
  *mode1 = ad5420chain::modeOf(control1);
  *mode2 = ad5420chain::modeOf(control2);
  return 0;
}

int output420_getStatus(unsigned char *status1, unsigned char *status2) {
  if (!status1 || !status2) return EBADF;
  return Output420Driver.readStatus(*status1, *status2);
}

int output420_set(int output, float current) {
  // NaN compares false with every limit, so a range check alone could miss it.
  if (!validOutput(output) || isnan(current)) return EBADF;
  // The flags pick the output: output 2 passes false, then true, with the same current in both
  // places.
  return ad5420chain::writeCurrents(Output420Driver, output == 1, current, output == 2, current);
}

int output420_setAll(float current1, float current2) {
  if (isnan(current1) || isnan(current2)) return EBADF;
  return ad5420chain::writeCurrents(Output420Driver, true, current1, true, current2);
}

int output420_getAll(float *current1, float *current2) {
  if (!current1 || !current2) return EBADF;
  return ad5420chain::readCurrents(Output420Driver, *current1, *current2);
}

int output420_setOuputEnable(int output, int enable) {
  // Any nonzero enable, such as 2 or -1, counts as on.
  return ad5420chain::setEnable(Output420Driver, output, enable != 0);
}

int output420_getOuputEnable(unsigned char *enable1, unsigned char *enable2) {
  if (!enable1 || !enable2) return EBADF;
  uint16_t control1 = 0, control2 = 0;
  if (int result = Output420Driver.readControl(control1, control2)) return result;
  *enable1 = ad5420chain::enabledIn(control1) ? 1 : 0;
  *enable2 = ad5420chain::enabledIn(control2) ? 1 : 0;
  return 0;
}

}  // extern "C"
