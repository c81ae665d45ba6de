// AD7788 16-bit sigma-delta ADC (thermocouple front end) on spidev.
#include <stdio.h>

#include "devnode.h"
#include "norvane.h"
#include "spidev.h"

namespace {

// Communications register: bits 5-4 register, bit 3 read, bits 1-0 channel.
const uint8_t kReadStatus = 0x08;
const uint8_t kWriteMode = 0x10;
const uint8_t kReadMode = 0x18;
const uint8_t kReadData = 0x38;
// Mode register: single conversion, unipolar coding (bit 1 must be 1).
const uint8_t kSingleConversion = 0x86;
const uint8_t kStatusNotReady = 0x80;
// Status bits 5-3 of the 16-bit part: always 001.
const uint8_t kStatusIdMask = 0x38;
const uint8_t kStatusId = 0x08;

const char kNoStatus[] = "Error initializing SPI: Can't read status from ADC";

}  // namespace

AD7788::~AD7788() { close(); }

int AD7788::open(const char *path) {
  if (devnode::open(fd, path)) return 2;
  bool configured = spidev::configure(fd, mode, bitsPerWord, speedHz);
  uint8_t status = 0;
  if (readStatus(0, status)) {
    puts(kNoStatus);
    return 5;
  }
  if ((status & kStatusIdMask) != kStatusId) {
    // Out of step with the chip: one access on the other channel, then again.
    uint8_t ignored = 0;
    (void)readStatus(3, ignored);
    if (readStatus(0, status) || !(status & kStatusId)) {
      puts(kNoStatus);
      return 5;
    }
  }
  return configured ? 0 : 5;
}

void AD7788::close() { devnode::close(fd); }

int AD7788::setSingleConversionMode(uint8_t ch) {
  uint8_t tx[2] = {static_cast<uint8_t>((ch & 3) | kWriteMode), kSingleConversion};
  uint8_t rx[2];
  return spidev::transfer(fd, tx, rx, sizeof tx, speedHz, bitsPerWord);
}

namespace {

// A read of an 8-bit register: command byte, then the register clocked out.
int readRegister(const AD7788 &adc, uint8_t command, uint8_t ch, uint8_t &value) {
  uint8_t tx[2] = {static_cast<uint8_t>((ch & 3) | command), 0};
  uint8_t rx[2];
  int result = spidev::transfer(adc.fd, tx, rx, sizeof tx, adc.speedHz, adc.bitsPerWord);
  if (result == 0) value = rx[1];
  return result;
}

}  // namespace

int AD7788::readMode(uint8_t ch, uint8_t &value) { return readRegister(*this, kReadMode, ch, value); }

int AD7788::readStatus(uint8_t ch, uint8_t &status) { return readRegister(*this, kReadStatus, ch, status); }

int AD7788::checkEndOfConv(uint8_t ch, bool &done) {
  done = false;
  uint8_t status = 0;
  int result = readStatus(ch, status);
  if (result == 0 && !(status & kStatusNotReady)) done = true;
  return result;
}

int AD7788::readData(uint8_t ch, uint16_t &value) {
  uint8_t tx[3] = {static_cast<uint8_t>((ch & 3) | kReadData), 0, 0};
  uint8_t rx[3];
  int result = spidev::transfer(fd, tx, rx, sizeof tx, speedHz, bitsPerWord);
  if (result == 0) value = static_cast<uint16_t>(rx[1] << 8 | rx[2]);
  return result;
}
