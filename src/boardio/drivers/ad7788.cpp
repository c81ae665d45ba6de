// AD7788 16-bit sigma-delta ADC (thermocouple front end) on spidev.
#include <errno.h>
#include <stdio.h>

#include "bus/devnode.h"
#include "bus/spidev.h"
#include "drivers/ad7788_regs.h"
#include "norvane.h"

using namespace ad7788;

namespace {

// Single conversion of the thermocouple input, straight binary.
const uint8_t kSingleConversion = MODE_SINGLE_CONVERSION | MODE_UNIPOLAR | MODE_MUST_BE_ONE;
// The commands come to 0x08 for status, 0x18 for reading the mode and 0x38 for data. The channel
// is ORed into the two low bits, so data on channel 3 is 0x3B.
const uint8_t kReadStatus = REG_STATUS | READ;
const uint8_t kWriteMode = REG_MODE;
const uint8_t kReadMode = REG_MODE | READ;
const uint8_t kReadData = REG_DATA | READ;

const char kNoStatus[] = "Error initializing SPI: Can't read status from ADC";

}  // namespace

AD7788::~AD7788() { close(); }

int AD7788::open(const char *path) {
  if (devnode::open(fd, path)) return ENOENT;
  bool configured = spidev::configure(fd, mode, bitsPerWord, speedHz);
  // Another process's conversion must not run between our status reads.
  devnode::Hold hold(fd);
  if (hold.code()) return hold.code();
  uint8_t status = 0;
  if (readStatus(0, status)) {
    puts(kNoStatus);
    return EIO;
  }
  if ((status & STATUS_ID_MASK) != STATUS_ID) {
    // Out of step with the chip: one access on the other channel, then again.
    uint8_t ignored = 0;
    (void)readStatus(CHANNEL_SUPPLY_MONITOR, ignored);
    if (readStatus(0, status) || !(status & STATUS_ID)) {
      puts(kNoStatus);
      return EIO;
    }
  }
  return configured ? 0 : EIO;
}

void AD7788::close() { devnode::close(fd); }

// Writes 0x86 to the mode register, which starts one conversion. The caller then polls
// checkEndOfConv and fetches the result with readData.
int AD7788::setSingleConversionMode(uint8_t ch) {
  uint8_t tx[2] = {static_cast<uint8_t>((ch & CHANNEL_MASK) | kWriteMode), kSingleConversion};
  uint8_t rx[2];
  return spidev::transfer(fd, tx, rx, sizeof tx, speedHz, bitsPerWord);
}

namespace {

// A read of an 8-bit register: command byte, then the register clocked out.
int readRegister(const AD7788 &adc, uint8_t command, uint8_t ch, uint8_t &value) {
  uint8_t tx[2] = {static_cast<uint8_t>((ch & CHANNEL_MASK) | command), 0};
  uint8_t rx[2];
  int result = spidev::transfer(adc.fd, tx, rx, sizeof tx, adc.speedHz, adc.bitsPerWord);
  // The chip answers only after the command byte, so rx[0] is dropped. On failure value keeps its
  // old content.
  if (result == 0) value = rx[1];
  return result;
}

}  // namespace

int AD7788::readMode(uint8_t ch, uint8_t &value) { return readRegister(*this, kReadMode, ch, value); }

int AD7788::readStatus(uint8_t ch, uint8_t &status) { return readRegister(*this, kReadStatus, ch, status); }

// On a failed read done is false as well, so only the return code tells an error from a conversion
// still running.
int AD7788::checkEndOfConv(uint8_t ch, bool &done) {
  done = false;
  uint8_t status = 0;
  int result = readStatus(ch, status);
  if (result == 0 && !(status & STATUS_NOT_READY)) done = true;
  return result;
}

int AD7788::readData(uint8_t ch, uint16_t &value) {
  uint8_t tx[3] = {static_cast<uint8_t>((ch & CHANNEL_MASK) | kReadData), 0, 0};
  uint8_t rx[3];
  int result = spidev::transfer(fd, tx, rx, sizeof tx, speedHz, bitsPerWord);
  // The result arrives high byte first: 0x12 then 0x34 gives 0x1234.
  if (result == 0) value = static_cast<uint16_t>(rx[1] << 8 | rx[2]);
  return result;
}
