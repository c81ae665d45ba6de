// Two AD5420 current-output DACs in a daisy chain on spidev.
//
// A frame is six bytes: the word for output 2 first (it is pushed on
// through converter 1 into converter 2), then the word for output 1.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "bus/devnode.h"
#include "bus/spidev.h"
#include "drivers/ad5420_regs.h"
#include "norvane.h"

namespace {

const size_t kFrame = 6;

void putWord(uint8_t *at, bool send, uint8_t address, uint16_t data) {
  if (!send) return;  // the buffer is zeroed: a no-operation word
  at[0] = address;
  at[1] = static_cast<uint8_t>(data >> 8);
  at[2] = static_cast<uint8_t>(data);
}

}  // namespace

AD5420DaisyChain::~AD5420DaisyChain() { close(); }

int AD5420DaisyChain::open(const char *path) {
  if (devnode::open(fd, path)) return ENOENT;
  bool configured = spidev::configure(fd, mode, bitsPerWord, speedHz);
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

// One frame of words (output 2's, output 1's); 0 or errno.
int exchange(const AD5420DaisyChain &chain, const uint8_t (&tx)[kFrame], uint8_t (&rx)[kFrame]) {
  return spidev::transfer(chain.fd, tx, rx, kFrame, chain.speedHz, chain.bitsPerWord);
}

int writeWords(const AD5420DaisyChain &chain, uint8_t address, bool send1, uint16_t data1, bool send2,
               uint16_t data2) {
  uint8_t tx[kFrame], rx[kFrame];
  memset(tx, 0, sizeof tx);
  putWord(tx, send2, address, data2);
  putWord(tx + 3, send1, address, data1);
  return exchange(chain, tx, rx);
}

// Read-back select to both converters, then a no-operation frame that
// clocks the selected registers out.
int readBack(const AD5420DaisyChain &chain, uint16_t select, uint16_t &value1, uint16_t &value2) {
  uint8_t tx[kFrame], rx[kFrame];
  memset(tx, 0, sizeof tx);
  putWord(tx, true, ad5420::READ_BACK_SELECT, select);
  putWord(tx + 3, true, ad5420::READ_BACK_SELECT, select);
  int result = exchange(chain, tx, rx);
  if (result == 0) {
    memset(tx, 0, sizeof tx);
    result = exchange(chain, tx, rx);
  }
  if (result) {
    printf("Error on sending data to SPI: %d", result);
    return result;
  }
  value1 = static_cast<uint16_t>(rx[4] << 8 | rx[5]);
  value2 = static_cast<uint16_t>(rx[1] << 8 | rx[2]);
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
