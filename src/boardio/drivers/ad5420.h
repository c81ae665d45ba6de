// What the current-output API needs to know of the AD5420 chain beyond the
// driver class: ranges, enable bits and the read-modify-writes of the
// control words (internal to the library).
#pragma once

#include <stdint.h>

#include "norvane.h"

namespace ad5420chain {

// Output mode of a control word's range: 1 4-20 mA, 2 0-20 mA, 3 0-24 mA,
// 0 none of them.
uint8_t modeOf(uint16_t control);
bool enabledIn(uint16_t control);

// The code of a current for output (1 or 2) in the range read back from
// the chain: 0, the read-back's code, or 9 (code 0) when the output has no
// valid range (a fresh board), whose code 0 would be no current at all.
// Codes are truncated toward zero and saturated.
int codeFor(AD5420DaisyChain &chain, int output, float current, uint16_t &code);
// The current of a code for output in the range read back (0 mA with no
// valid range): 0 or the read-back's code.
int currentFor(AD5420DaisyChain &chain, int output, uint16_t code, float &current);

// Each holds the chain's lock across its read-backs and writes: 0, EBUSY,
// or the code of the failed step.
// Sets output's (1 or 2) range to mode (an unknown mode clears the range);
// any other output rewrites both words unchanged.
int setMode(AD5420DaisyChain &chain, int output, int mode);
// Sets or clears output's enable bit; any other output: 9 after the read-back.
int setEnable(AD5420DaisyChain &chain, int output, bool on);
// Writes the codes of the currents of the outputs asked for (codeFor each,
// output 1 first), both in one frame; nothing written when a code fails.
int writeCurrents(AD5420DaisyChain &chain, bool write1, float current1, bool write2, float current2);
// The currents of both outputs: the data read-back, then currentFor each.
int readCurrents(AD5420DaisyChain &chain, float &current1, float &current2);
// Resets both converters and sets converter 1's daisy-chain enable again.
int reset(AD5420DaisyChain &chain);

}  // namespace ad5420chain
