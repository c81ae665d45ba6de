// The ADC124S021's pipelined channel reads (internal to the library).
#pragma once

#include <stdint.h>

#include "norvane.h"

namespace adc124s021 {

// The codes of count channels (1 to 3) in one SPI message: a frame selects
// each channel, and a last frame selects the first again to clock out the
// conversion of the one before it (each frame returns the conversion that
// the frame before selected). Another process's frames cannot land between
// and shift the channels. 0, or the ioctl's errno (codes untouched).
int readChannels(ADC124S021 &adc, const uint8_t *channels, uint16_t *codes, unsigned count);

}  // namespace adc124s021
