// The two 4-20 mA current outputs in milliamperes and output numbers.
#include <errno.h>
#include <math.h>
#include <unistd.h>

#include "drivers/ad5420_regs.h"
#include "norvane.h"

namespace {

const char kChain[] = "/dev/spidev1.0";
using ad5420::RANGE_0_20MA;
using ad5420::RANGE_0_24MA;
using ad5420::RANGE_4_20MA;
using ad5420::RANGE_MASK;
const uint16_t kBadOutput = 0xFFFE;
const uint16_t kFullScale = 0xFFFF;

bool validOutput(int output) { return output == 1 || output == 2; }

// Range bits of one output's control word, read back from the chain: 0,
// or the read-back's code.
int readRange(int output, uint16_t &range) {
  uint16_t control1 = 0, control2 = 0;
  int result = Output420Driver.readControl(control1, control2);
  if (result == 0) range = (output == 1 ? control1 : control2) & RANGE_MASK;
  return result;
}

// Truncates toward zero and saturates, never converting a float that does
// not fit (a current far out of range is no undefined conversion).
uint16_t saturatedCode(float code) {
  if (isnan(code)) return 0;
  if (code >= 65536.0f) return kFullScale;
  if (code < 0.0f) return 0;
  return static_cast<uint16_t>(code);
}

uint8_t modeOf(uint16_t control) {
  switch (control & RANGE_MASK) {
    case RANGE_4_20MA:
      return 1;
    case RANGE_0_20MA:
      return 2;
    case RANGE_0_24MA:
      return 3;
    default:
      return 0;
  }
}

// The conversion, handing back the control read-back's code in readError.
uint16_t iout2Adc(int output, float current, int &readError, uint16_t &range) {
  readError = 0;
  range = 0;
  if (!validOutput(output)) return kBadOutput;
  readError = readRange(output, range);
  if (readError) return kFullScale;
  switch (range) {
    case RANGE_4_20MA:
      return saturatedCode((current - 4.0f) * 4096.0f);
    case RANGE_0_20MA:
      return saturatedCode(current * 3276.8f);
    case RANGE_0_24MA:
      return saturatedCode(current * 2730.6667f);
    default:
      return 0;
  }
}

// The code of a current for an output whose range is set: 0, the
// read-back's code, or 9 when the output has no valid range (a fresh
// board), whose code 0 would be no current at all.
int codeFor(int output, float current, uint16_t &code) {
  int readError = 0;
  uint16_t range = 0;
  code = iout2Adc(output, current, readError, range);
  if (readError) return readError;
  return modeOf(range) ? 0 : EBADF;
}

// The current of a code, handing back the read-back's code in readError.
float adc2Iout(int output, uint16_t code, int &readError) {
  readError = 0;
  if (!validOutput(output)) return -1001.0f;
  uint16_t range = 0;
  readError = readRange(output, range);
  if (readError) return -1000.0f;
  switch (range) {
    case RANGE_4_20MA:
      return code / 4096.0f + 4.0f;
    case RANGE_0_20MA:
      return code * 0.00030517578125f;
    case RANGE_0_24MA:
      return code * 0.0003662109375f;
    default:
      return 0.0f;
  }
}

uint16_t rangeOf(int mode) {
  switch (mode) {
    case 1:
      return RANGE_4_20MA;
    case 2:
      return RANGE_0_20MA;
    case 3:
      return RANGE_0_24MA;
    default:
      return 0;
  }
}

}  // namespace

uint16_t convert_Iout2Adc(int output, float current) {
  int readError = 0;
  uint16_t range = 0;
  return iout2Adc(output, current, readError, range);
}

float convert_Adc2Iout(int output, uint16_t code) {
  int readError = 0;
  return adc2Iout(output, code, readError);
}

extern "C" {

int output420_open(void) {
  int result = Output420Driver.open(kChain);
  if (result == 0) (void)GPIOKontron::setValue(GPIO_OUT420_CLEAR, GPIO_LOW);
  return result;
}

void output420_close(void) { Output420Driver.close(); }

int output420_reset(void) {
  int result = Output420Driver.writeReset(true, true);
  if (result) return result;
  // The reset clears converter 1's daisy-chain enable too, and without it
  // converter 2 hears nothing: set it again as open does (output 2's word
  // a no-operation).
  return Output420Driver.writeControl(true, 0x0000, false, 0x0000);
}

int output420_clear(void) {
  (void)GPIOKontron::setValue(GPIO_OUT420_CLEAR, GPIO_HIGH);
  usleep(1);
  return GPIOKontron::setValue(GPIO_OUT420_CLEAR, GPIO_LOW);
}

int output420_setMode(int output, int mode) {
  uint16_t control1 = 0, control2 = 0;
  if (int result = Output420Driver.readControl(control1, control2)) return result;
  uint16_t range = rangeOf(mode);
  if (output == 1) control1 = static_cast<uint16_t>((control1 & ~RANGE_MASK) | range);
  if (output == 2) control2 = static_cast<uint16_t>((control2 & ~RANGE_MASK) | range);
  return Output420Driver.writeControl(true, control1, true, control2);
}

int output420_getMode(unsigned char *mode1, unsigned char *mode2) {
  if (!mode1 || !mode2) return EBADF;
  uint16_t control1 = 0, control2 = 0;
  if (int result = Output420Driver.readControl(control1, control2)) return result;
  *mode1 = modeOf(control1);
  *mode2 = modeOf(control2);
  return 0;
}

int output420_getStatus(unsigned char *status1, unsigned char *status2) {
  if (!status1 || !status2) return EBADF;
  return Output420Driver.readStatus(*status1, *status2);
}

int output420_set(int output, float current) {
  if (!validOutput(output) || isnan(current)) return EBADF;
  uint16_t code = 0;
  // A failed read-back must not drive full scale.
  if (int result = codeFor(output, current, code)) return result;
  return Output420Driver.writeData(output == 1, code, output == 2, code);
}

int output420_setAll(float current1, float current2) {
  if (isnan(current1) || isnan(current2)) return EBADF;
  uint16_t code1 = 0, code2 = 0;
  if (int result = codeFor(1, current1, code1)) return result;
  if (int result = codeFor(2, current2, code2)) return result;
  return Output420Driver.writeData(true, code1, true, code2);
}

int output420_getAll(float *current1, float *current2) {
  if (!current1 || !current2) return EBADF;
  uint16_t code1 = 0, code2 = 0;
  if (int result = Output420Driver.readData(code1, code2)) return result;
  int readError = 0;
  const float mA1 = adc2Iout(1, code1, readError);
  if (readError) return readError;
  const float mA2 = adc2Iout(2, code2, readError);
  if (readError) return readError;
  *current1 = mA1;
  *current2 = mA2;
  return 0;
}

int output420_setOuputEnable(int output, int enable) {
  uint16_t control1 = 0, control2 = 0;
  if (int result = Output420Driver.readControl(control1, control2)) return result;
  if (!validOutput(output)) return EBADF;
  uint16_t &control = output == 1 ? control1 : control2;
  control = static_cast<uint16_t>(enable ? control | ad5420::OUTPUT_ENABLE : control & ~ad5420::OUTPUT_ENABLE);
  return Output420Driver.writeControl(true, control1, true, control2);
}

int output420_getOuputEnable(unsigned char *enable1, unsigned char *enable2) {
  if (!enable1 || !enable2) return EBADF;
  uint16_t control1 = 0, control2 = 0;
  if (int result = Output420Driver.readControl(control1, control2)) return result;
  *enable1 = (control1 & ad5420::OUTPUT_ENABLE) ? 1 : 0;
  *enable2 = (control2 & ad5420::OUTPUT_ENABLE) ? 1 : 0;
  return 0;
}

}  // extern "C"
