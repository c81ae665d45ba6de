// TLC59108 8-channel I2C LED driver. Every transfer starts with the control
// byte: register number in bits 4-0, auto-increment (0x80) on blocks only.
#include "drivers/tlc59108.h"

#include <stdio.h>
#include <string.h>

#include "bus/devnode.h"
#include "bus/i2cdev.h"
#include "drivers/tlc59108_regs.h"
#include "norvane.h"

using namespace tlc59108;

namespace {

// Turns register operations on the LED chip into I2C messages and hands them to the bus as
// combined transfers. The class methods move one register or an auto-incremented block, and the
// LEDOUT, PWM and dump operations are built on those. The free functions in the second half bundle
// registers that are not adjacent, or are written twice, into one transfer of several messages. A
// successful open must come first, because the register calls return ENODEV while fd is negative.
// Sequences that read a register, change it and write it back hold the device lock throughout,
// since other processes may use the same chip.
const uint8_t kMaxBlock = 20;

int bit(uint8_t v, int n) { return (v >> n) & 1; }

}  // namespace

TLC59108::~TLC59108() { close(); }

int TLC59108::open(const char *path) { return devnode::open(fd, path); }

void TLC59108::close() { devnode::close(fd); }

int TLC59108::reset() {
  if (fd < 0) return ENODEV;
  uint8_t bytes[2] = {RESET_BYTE1, RESET_BYTE2};
  // Goes to the software-reset call address, so the address field of this object plays no part.
  i2c_msg msg = i2cdev::writeMsg(RESET_ADDRESS, bytes, 2);
  return i2cdev::transfer(fd, &msg, 1);
}

int TLC59108::writeControlRegister(uint8_t reg, uint8_t value) {
  if (fd < 0) return ENODEV;
  uint8_t bytes[2] = {static_cast<uint8_t>(reg & REGISTER_MASK), value};
  i2c_msg msg = i2cdev::writeMsg(address, bytes, 2);
  return i2cdev::transfer(fd, &msg, 1);
}

int TLC59108::writeControlRegisterArray(uint8_t reg, uint8_t *data, uint8_t len) {
  if (fd < 0) return ENODEV;
  // 20 equals REGISTER_COUNT, so a block starting at MODE1 can cover the whole register map. The
  // buffer has one byte more for the control byte.
  if (len > kMaxBlock) return E2BIG;
  uint8_t bytes[kMaxBlock + 1];
  bytes[0] = static_cast<uint8_t>((reg & REGISTER_MASK) | AUTO_INCREMENT);
  if (len) memcpy(bytes + 1, data, len);
  i2c_msg msg = i2cdev::writeMsg(address, bytes, static_cast<uint16_t>(len + 1));
  return i2cdev::transfer(fd, &msg, 1);
}

int TLC59108::readControlRegister(uint8_t reg, uint8_t &value) {
  if (fd < 0) return ENODEV;
  uint8_t control = reg & REGISTER_MASK;
  uint8_t byte = 0;
  // Two messages in one transfer: the write selects the register, then the read fetches it. Sent
  // as separate transfers, another bus user could select a different register in between.
  i2c_msg msgs[2] = {i2cdev::writeMsg(address, &control, 1), i2cdev::readMsg(address, &byte, 1)};
  int result = i2cdev::transfer(fd, msgs, 2);
  if (result == 0) value = byte;
  return result;
}

int TLC59108::readControlRegisterArray(uint8_t reg, uint8_t *data, uint8_t len) {
  if (fd < 0) return ENODEV;
  uint8_t control = static_cast<uint8_t>((reg & REGISTER_MASK) | AUTO_INCREMENT);
  // Read into our own buffer so that a failed transfer leaves data alone.
  uint8_t bytes[256];
  // len is at most 255, so the 256-byte buffer holds whatever length is asked for.
  i2c_msg msgs[2] = {i2cdev::writeMsg(address, &control, 1), i2cdev::readMsg(address, bytes, len)};
  int result = i2cdev::transfer(fd, msgs, 2);
  if (result == 0 && len) memcpy(data, bytes, len);
  return result;
}

int TLC59108::setLedOut(uint16_t value) {
  // Low byte first: auto-increment puts it in LEDOUT0 (channels 0-3) and the high byte in LEDOUT1
  // (channels 4-7).
  uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  return writeControlRegisterArray(LEDOUT0, bytes, 2);
}

int TLC59108::setLedOut(uint8_t channel, uint8_t mode) {
  if (fd < 0) return ENODEV;
  // Another process's read-modify-write between ours would be lost.
  devnode::Hold hold(fd);
  if (hold.code()) return hold.code();
  uint16_t value = 0;
  if (int result = getLedOut(value)) return result;
  // Channels above 7 have no bits: the value goes back unchanged.
  if (channel < 8) {
    unsigned shift = 2u * channel;
    // Clears the channel's two bits, then inserts the new mode. Channel 5 with mode 2 gives shift
    // 10, so 0xFFFF becomes 0xFBFF: bits 11-10 go from 3 to 2 and the rest stay.
    value = static_cast<uint16_t>((value & ~(3u << shift)) | ((mode & 3u) << shift));
  }
  return setLedOut(value);
}

int TLC59108::getLedOut(uint16_t &value) {
  uint8_t bytes[2];
  int result = readControlRegisterArray(LEDOUT0, bytes, 2);
  if (result == 0) value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return result;
}

int TLC59108::getAllPWM(pwmReg &reg) { return readControlRegisterArray(PWM0, reg, 8); }

int TLC59108::setPWMOutput(uint8_t channel, uint8_t value) {
  // Channel 8 would land on 0x0A, which is GRPPWM and dims or blinks the whole group.
  if (channel > 7) return E2BIG;
  return writeControlRegister(static_cast<uint8_t>(PWM0 + channel), value);
}

int TLC59108::readErrorFlags(uint8_t &flags) { return readControlRegister(EFLAG, flags); }

int TLC59108::dumpControlRegister() {
  printf("Dump\n");
  uint8_t r[REGISTER_COUNT];
  // A failed read leaves r untouched, so the dump then shows zeros and only the return value tells
  // the difference.
  memset(r, 0, sizeof r);
  int result = readControlRegisterArray(MODE1, r, REGISTER_COUNT);
  printf("MODE1: %02X=%02X\n", MODE1, r[MODE1]);
  printf("\tAI2=%d, AI1=%d, AI0=%d, OSC=%d, ", bit(r[MODE1], 7), bit(r[MODE1], 6), bit(r[MODE1], 5), bit(r[MODE1], 4));
  printf("SUB1=%d, SUB2=%d, SUB3=%d, ALLCALL=%d\n", bit(r[MODE1], 3), bit(r[MODE1], 2), bit(r[MODE1], 1), bit(r[MODE1], 0));
  printf("MODE2: %02X=%02X\n", MODE2, r[MODE2]);
  printf("\tEFCLR=%d, DMBLNK=%d, OCH=%d\n", bit(r[MODE2], 7), bit(r[MODE2], 5), bit(r[MODE2], 3));
  for (int i = 0; i < 8; ++i) {
    uint8_t v = r[PWM0 + i];
    printf("PWM%d: %02X=%02X, (Duty cycle: %0.3f)\n", i, PWM0 + i, v, static_cast<double>(v / 256.0f));
  }
  printf("GRPPWM: %02X=%02X, (Duty cycle: %0.3f)\n", GRPPWM, r[GRPPWM], static_cast<double>(r[GRPPWM] / 256.0f));
  printf("GRPFREQ: %02X=%02X, (Duty cycle: %0.3f)\n", GRPFREQ, r[GRPFREQ],
         static_cast<double>((r[GRPFREQ] + 1) / 24.0f));
  // Highest channel first, matching the shifts below: bits 7-6 of LEDOUT0 belong to LDR3, bits 1-0
  // to LDR0.
  static const char *const kLedOutNames[2][4] = {{"LDR3", "LDR2", "LDR1", "LDR0"},
                                                 {"LDR7", "LDR6", "LDR5", "LDR4"}};
  for (int n = 0; n < 2; ++n) {
    uint8_t v = r[LEDOUT0 + n];
    printf("LEDOUT%d: %02X=%02X\n", n, LEDOUT0 + n, v);
    printf("\t%s=%01X, %s=%01X, %s=%01X, %s=%01X\n", kLedOutNames[n][0], (v >> 6) & 3, kLedOutNames[n][1],
           (v >> 4) & 3, kLedOutNames[n][2], (v >> 2) & 3, kLedOutNames[n][3], v & 3);
  }
  // Sub- and all-call address registers hold the 7-bit address in bits 7-1.
  for (int i = 0; i < 3; ++i) printf("SUBADR%d: %02X=%02X\n", i + 1, SUBADR1 + i, r[SUBADR1 + i] >> 1);
  printf("ALLCALLADR: %02X=%02X\n", ALLCALLADR, r[ALLCALLADR] >> 1);
  printf("IREF: %02X=%02X\n", IREF, r[IREF]);
  printf("\tCM=%d, HC=%d, CC=%d\n", bit(r[IREF], 7), bit(r[IREF], 6), r[IREF] & 0x3F);
  printf("EFLAG: %02X=%02X\n", EFLAG, r[EFLAG]);
  return result;
}

namespace tlc59108 {

namespace {

// One register write per message, all in one I2C_RDWR.
int writeRegisters(TLC59108 &chip, const uint8_t *regs, const uint8_t *values, unsigned count) {
  if (chip.fd < 0) return ENODEV;
  const unsigned kMax = 5;
  if (count == 0 || count > kMax) return EINVAL;
  // Each message points at its own pair of bytes, so the pairs must all stay alive until the
  // transfer returns.
  uint8_t bytes[kMax][2];
  i2c_msg msgs[kMax];
  for (unsigned i = 0; i < count; ++i) {
    bytes[i][0] = static_cast<uint8_t>(regs[i] & REGISTER_MASK);
    bytes[i][1] = values[i];
    msgs[i] = i2cdev::writeMsg(chip.address, bytes[i], 2);
  }
  return i2cdev::transfer(chip.fd, msgs, count);
}

}  // namespace

uint8_t modeBits(LedMode mode) { return mode == LedMode::Blink ? LED_PWM_GROUP : LED_PWM; }

// For channel 5 the image is shifted right by 10, so 0x0C00 yields 3 and counts as blinking, while
// 0x0800 yields 2 and does not.
bool blinks(uint16_t ledOut, uint8_t channel) { return ((ledOut >> (2 * channel)) & 3) == LED_PWM_GROUP; }

int startUp(TLC59108 &chip) {
  // 50 % duty is 0x80 / 256, 1 s period (0x17 + 1) / 24 s.
  const uint8_t regs[5] = {MODE1, MODE2, IREF, GRPPWM, GRPFREQ};
  // These replace whole registers. MODE1_ALLCALL alone leaves the OSC bit clear, which keeps the
  // oscillator running.
  const uint8_t values[5] = {MODE1_ALLCALL, MODE2_DMBLNK, IREF_MAXIMUM, 0x80, 0x17};
  return writeRegisters(chip, regs, values, 5);
}

int setBlinkPeriod(TLC59108 &chip, float seconds) {
  // Written so that a NaN is out of range too.
  if (!(seconds >= 0.042f && seconds <= 10.67f)) return EBADF;
  // The register holds ticks minus one, and fractions are dropped. 1 s gives 24 ticks and stores
  // 0x17; the limits give 1 and 256 ticks, stored as 0 and 255, so the subtraction cannot wrap.
  unsigned ticks = static_cast<unsigned>(seconds * 24.0f);
  return chip.writeControlRegister(GRPFREQ, static_cast<uint8_t>(ticks - 1));
}

int setGroupDuty(TLC59108 &chip, float percent) {
  if (!(percent >= 0.0f && percent <= 99.6f)) return EBADF;
  // Truncates to 256ths: 50 % gives 128, and the upper limit of 99.6 % gives 254, which still fits
  // the byte.
  unsigned duty = static_cast<unsigned>(percent * 256.0f / 100.0f);
  return chip.writeControlRegister(GRPPWM, static_cast<uint8_t>(duty));
}

int clearErrorFlags(TLC59108 &chip) {
  if (chip.fd < 0) return ENODEV;
  // Taken before the read, so that no other lock holder can change MODE2 between the read and the
  // write-back.
  devnode::Hold hold(chip.fd);
  if (hold.code()) return hold.code();
  uint8_t mode2 = 0;
  if (int result = chip.readControlRegister(MODE2, mode2)) return result;
  // EFCLR set, then cleared again.
  const uint8_t regs[2] = {MODE2, MODE2};
  // A MODE2 of 0x20 is written as 0xA0, then as 0x20, so the blink setting survives the pulse.
  const uint8_t values[2] = {static_cast<uint8_t>(mode2 | MODE2_EFCLR), static_cast<uint8_t>(mode2 & ~MODE2_EFCLR)};
  return writeRegisters(chip, regs, values, 2);
}

int writePwm(TLC59108 &chip, const uint8_t *channels, const uint8_t *values, unsigned count) {
  uint8_t regs[3];
  // Checked before the loop because regs has room for three. A count of zero passes here and is
  // refused with EINVAL by writeRegisters.
  if (count > 3) return EINVAL;
  for (unsigned i = 0; i < count; ++i) {
    // One bad channel rejects the whole call before anything is sent.
    if (channels[i] > 7) return E2BIG;
    regs[i] = static_cast<uint8_t>(PWM0 + channels[i]);
  }
  return writeRegisters(chip, regs, values, count);
}

int readOutputs(TLC59108 &chip, pwmReg &pwm, uint16_t &ledOut) {
  if (chip.fd < 0) return ENODEV;
  // Two separate starting points, 0x82 and 0x8C, skip the group registers that lie between the PWM
  // and LEDOUT blocks.
  uint8_t controls[2] = {static_cast<uint8_t>(PWM0 | AUTO_INCREMENT), static_cast<uint8_t>(LEDOUT0 | AUTO_INCREMENT)};
  uint8_t values[8], modes[2];
  i2c_msg msgs[4] = {i2cdev::writeMsg(chip.address, &controls[0], 1), i2cdev::readMsg(chip.address, values, 8),
                     i2cdev::writeMsg(chip.address, &controls[1], 1), i2cdev::readMsg(chip.address, modes, 2)};
  int result = i2cdev::transfer(chip.fd, msgs, 4);
  if (result) return result;
  // Both outputs are stored only after the whole transfer succeeded, so a caller never gets new
  // PWM values with an old LEDOUT image.
  memcpy(pwm, values, sizeof values);
  ledOut = static_cast<uint16_t>(modes[0] | (modes[1] << 8));
  return 0;
}

}  // namespace tlc59108
