// ADC124S021 control byte (internal to the library).
#pragma once

namespace adc124s021 {

// Bits 5-3 of the first byte of a frame choose the channel that the next
// frame returns.
const unsigned CHANNEL_SHIFT = 3;

}  // namespace adc124s021
