// Two AD5420 current-output DACs in a daisy chain on spidev.
//
// A frame is six bytes: the word for output 2 first (it is pushed on
// through converter 1 into converter 2), then the word for output 1.
#include "drivers/ad5420.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "bus/devnode.h"
#include "bus/spidev.h"
#include "drivers/ad5420_regs.h"
#include "norvane.h"

namespace {

const size_t kFrame = 6;

// The ranges: output mode, control bits, and the scale of the 16-bit code.
struct Range {
  uint8_t mode;
  uint16_t bits;
  float offsetMa;
  float codesPerMa;
  float maPerCode;
};
const Range kRanges[] = {{1, ad5420::RANGE_4_20MA, 4.0f, 4096.0f, 1.0f / 4096.0f},
                         {2, ad5420::RANGE_0_20MA, 0.0f, 3276.8f, 0.00030517578125f},
                         {3, ad5420::RANGE_0_24MA, 0.0f, 2730.6667f, 0.0003662109375f}};

const Range *rangeOf(uint16_t control) {
  for (const Range &r : kRanges)
    if ((control & ad5420::RANGE_MASK) == r.bits) return &r;
  return nullptr;
}

void putWord(uint8_t *at, bool send, uint8_t address, uint16_t data) {
  if (!send) return;  // the buffer is zeroed: a no-operation word
  at[0] = address;
  at[1] = static_cast<uint8_t>(data >> 8);
  at[2] = static_cast<uint8_t>(data);
}

// Truncates toward zero and saturates, never converting a float that does
// not fit (a current far out of range is no undefined conversion).
uint16_t saturatedCode(float code) {
  if (isnan(code)) return 0;
  if (code >= 65536.0f) return 0xFFFF;
  if (code < 0.0f) return 0;
  return static_cast<uint16_t>(code);
}

}  // namespace

AD5420DaisyChain::~AD5420DaisyChain() { close(); }

int AD5420DaisyChain::open(const char *path) {
  if (devnode::open(fd, path)) return ENOENT;
  bool configured = spidev::configure(fd, mode, bitsPerWord, speedHz);
  devnode::Hold hold(fd);
  if (hold.code()) return hold.code();
  uint16_t control1 = 0, control2 = 0;
  if (readControl(control1, control2)) return EIO;
  // Converter 1 must pass on what it shifts out, or converter 2 hears nothing.
  if (!(control1 & ad5420::DAISY_CHAIN_ENABLE)) {
    if (writeControl(true, control1 | ad5420::DAISY_CHAIN_ENABLE, true, control2)) return EIO;
    // A chain that is broken or silent reads back zeros, and every later
    // read-modify-write would wipe what it had just set: the bit must be
    // seen coming back, or the chain is not set up.
    if (readControl(control1, control2) || !(control1 & ad5420::DAISY_CHAIN_ENABLE)) return EIO;
  }
  return configured ? 0 : EIO;
}

void AD5420DaisyChain::close() { devnode::close(fd); }

namespace {

int writeWords(const AD5420DaisyChain &chain, uint8_t address, bool send1, uint16_t data1, bool send2,
               uint16_t data2) {
  uint8_t tx[kFrame], rx[kFrame];
  memset(tx, 0, sizeof tx);
  putWord(tx, send2, address, data2);
  putWord(tx + 3, send1, address, data1);
  return spidev::transfer(chain.fd, tx, rx, kFrame, chain.speedHz, chain.bitsPerWord);
}

// Read-back select to both converters, then a no-operation frame that
// clocks the selected registers out: one message, so that no other
// process's frame lands between and is clocked out instead.
int readBack(const AD5420DaisyChain &chain, uint16_t select, uint16_t &value1, uint16_t &value2) {
  uint8_t tx[kFrame], rx[kFrame], nop[kFrame], out[kFrame];
  memset(tx, 0, sizeof tx);
  memset(nop, 0, sizeof nop);
  putWord(tx, true, ad5420::READ_BACK_SELECT, select);
  putWord(tx + 3, true, ad5420::READ_BACK_SELECT, select);
  const spidev::Frame frames[2] = {{tx, rx, kFrame}, {nop, out, kFrame}};
  int result = spidev::transfer(chain.fd, frames, 2, chain.speedHz, chain.bitsPerWord);
  if (result) {
    printf("Error on sending data to SPI: %d", result);
    return result;
  }
  value1 = static_cast<uint16_t>(out[4] << 8 | out[5]);
  value2 = static_cast<uint16_t>(out[1] << 8 | out[2]);
  return 0;
}

}  // namespace

int AD5420DaisyChain::writeData(bool write1, uint16_t code1, bool write2, uint16_t code2) {
  int result = writeWords(*this, ad5420::DATA, write1, code1, write2, code2);
  if (result) printf("Error writing data to SPI: %s (%d)\n", strerror(result), result);
  return result;
}

int AD5420DaisyChain::writeControl(bool write1, uint16_t control1, bool write2, uint16_t control2) {
  int result = writeWords(*this, ad5420::CONTROL, write1, control1 | ad5420::DAISY_CHAIN_ENABLE, write2, control2);
  if (result) printf("Error on writing control to SPI: %d", result);
  return result;
}

int AD5420DaisyChain::writeReset(bool reset1, bool reset2) {
  int result = writeWords(*this, ad5420::RESET, reset1, ad5420::RESET_ALL, reset2, ad5420::RESET_ALL);
  if (result) printf("Error on sending reset to SPI: %d", result);
  return result;
}

int AD5420DaisyChain::readData(uint16_t &code1, uint16_t &code2) {
  return readBack(*this, ad5420::SELECT_DATA, code1, code2);
}

int AD5420DaisyChain::readControl(uint16_t &control1, uint16_t &control2) {
  return readBack(*this, ad5420::SELECT_CONTROL, control1, control2);
}

int AD5420DaisyChain::readStatus(uint8_t &status1, uint8_t &status2) {
  uint16_t value1 = 0, value2 = 0;
  int result = readBack(*this, ad5420::SELECT_STATUS, value1, value2);
  if (result == 0) {
    status1 = static_cast<uint8_t>(value1);
    status2 = static_cast<uint8_t>(value2);
  }
  return result;
}

namespace ad5420chain {

uint8_t modeOf(uint16_t control) {
  const Range *r = rangeOf(control);
  return r ? r->mode : 0;
}

bool enabledIn(uint16_t control) { return (control & ad5420::OUTPUT_ENABLE) != 0; }

namespace {

bool codeIn(uint16_t control, float current, uint16_t &code) {
  const Range *r = rangeOf(control);
  code = r ? saturatedCode((current - r->offsetMa) * r->codesPerMa) : 0;
  return r != nullptr;
}

float currentIn(uint16_t control, uint16_t code) {
  const Range *r = rangeOf(control);
  return r ? code * r->maPerCode + r->offsetMa : 0.0f;
}

int readControlOf(AD5420DaisyChain &chain, int output, uint16_t &control) {
  uint16_t control1 = 0, control2 = 0;
  int result = chain.readControl(control1, control2);
  if (result == 0) control = output == 1 ? control1 : control2;
  return result;
}

// Changes output's control word by change under the chain's lock; false
// from change: 9, nothing written.
template <typename Change>
int modifyControl(AD5420DaisyChain &chain, int output, Change change) {
  devnode::Hold hold(chain.fd);
  if (hold.code()) return hold.code();
  uint16_t control1 = 0, control2 = 0;
  if (int result = chain.readControl(control1, control2)) return result;
  if (output == 1 && !change(control1)) return EBADF;
  if (output == 2 && !change(control2)) return EBADF;
  return chain.writeControl(true, control1, true, control2);
}

}  // namespace

int codeFor(AD5420DaisyChain &chain, int output, float current, uint16_t &code) {
  code = 0;
  uint16_t control = 0;
  if (int result = readControlOf(chain, output, control)) return result;
  return codeIn(control, current, code) ? 0 : EBADF;
}

int currentFor(AD5420DaisyChain &chain, int output, uint16_t code, float &current) {
  uint16_t control = 0;
  if (int result = readControlOf(chain, output, control)) return result;
  current = currentIn(control, code);
  return 0;
}

int setMode(AD5420DaisyChain &chain, int output, int mode) {
  uint16_t bits = 0;
  for (const Range &r : kRanges)
    if (r.mode == mode) bits = r.bits;
  return modifyControl(chain, output, [bits](uint16_t &c) {
    c = static_cast<uint16_t>((c & ~ad5420::RANGE_MASK) | bits);
    return true;
  });
}

int setEnable(AD5420DaisyChain &chain, int output, bool on) {
  if (output != 1 && output != 2) return modifyControl(chain, 1, [](uint16_t &) { return false; });
  return modifyControl(chain, output, [on](uint16_t &c) {
    c = static_cast<uint16_t>(on ? c | ad5420::OUTPUT_ENABLE : c & ~ad5420::OUTPUT_ENABLE);
    return true;
  });
}

int writeCurrents(AD5420DaisyChain &chain, bool write1, float current1, bool write2, float current2) {
  devnode::Hold hold(chain.fd);
  if (hold.code()) return hold.code();
  uint16_t code1 = 0, code2 = 0;
  if (write1)
    if (int result = codeFor(chain, 1, current1, code1)) return result;
  if (write2)
    if (int result = codeFor(chain, 2, current2, code2)) return result;
  return chain.writeData(write1, code1, write2, code2);
}

int readCurrents(AD5420DaisyChain &chain, float &current1, float &current2) {
  devnode::Hold hold(chain.fd);
  if (hold.code()) return hold.code();
  uint16_t code1 = 0, code2 = 0;
  if (int result = chain.readData(code1, code2)) return result;
  float mA1 = 0, mA2 = 0;
  if (int result = currentFor(chain, 1, code1, mA1)) return result;
  if (int result = currentFor(chain, 2, code2, mA2)) return result;
  current1 = mA1;
  current2 = mA2;
  return 0;
}

int reset(AD5420DaisyChain &chain) {
  devnode::Hold hold(chain.fd);
  if (hold.code()) return hold.code();
  if (int result = chain.writeReset(true, true)) return result;
  // The reset clears converter 1's daisy-chain enable too, and without it
  // converter 2 hears nothing: set it again as open does (output 2's word
  // a no-operation).
  return chain.writeControl(true, 0x0000, false, 0x0000);
}

}  // namespace ad5420chain
