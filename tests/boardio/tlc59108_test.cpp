// The TLC59108 driver against the simulated chip: frames, register masking,
// auto-increment, reset call, error flags, the dump and every result code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "board.h"
#include "i2ctest.h"
#include "norvane.h"

using i2ctest::captured;
using i2ctest::RawBus;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing_board::Board;

namespace {

using Regs = std::vector<uint8_t>;

// All twenty registers as an auto-increment read shows them (MODE1 bit 7
// then reads back the auto-increment flag of that read).
const Regs kPowerOn = {0x91, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0, 0, 0x92, 0x94, 0x98, 0x90, 0xFF, 0x00};

// Opens the driver directly, without the library's bring-up, so tests start from the chip's
// power-on registers. The address has to be set by hand, since a new driver holds 0xFF. The board
// is declared before the driver and so outlives it.
struct RevB {
  explicit RevB(const std::vector<std::string> &extra = {}) : board(i2ctest::revision("B", extra)) {
    EXPECT_EQ(tlc.open("/dev/i2c-3"), 0);
    tlc.address = 0x40;
  }
  // Reads all registers in one transfer. That adds a log entry, so tests that compare the log call
  // this afterwards or clear the log. MODE1 comes back with 0x80 added by the read itself.
  Regs registers() {
    uint8_t r[20] = {};
    EXPECT_EQ(tlc.readControlRegisterArray(0x00, r, 20), 0);
    return Regs(r, r + 20);
  }
  Board board;
  TLC59108 tlc;
};

TEST(Tlc59108, ComesUpWithThePowerOnRegisters) {
  RevB b;
  EXPECT_EQ(b.registers(), kPowerOn);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 80 | r40 91 00 00 00 00 00 00 00 00 00 FF 00 00 00 92 94 98 "
                                         "90 FF 00"));
}

// The upper three bits of the control byte are the auto-increment flags. Left unmasked, 0x25 would
// set one of them; masked with 0x1F it is plain register 0x05.
TEST(Tlc59108, SingleWritesMaskTheRegisterToFiveBitsWithoutAutoIncrement) {
  RevB b;
  EXPECT_EQ(b.tlc.writeControlRegister(0x25, 0x3C), 0);
  uint8_t v = 0;
  EXPECT_EQ(b.tlc.readControlRegister(0x05, v), 0);
  EXPECT_EQ(v, 0x3C);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 05 3C", "i2c-3 w40 05 | r40 3C"));
}

// The register is masked first and the flag added then: 0x22 becomes 0x02, then 0x82. The limit is
// on the length alone, so 20 bytes from 0x02 are accepted although they run past the last
// register, 0x13. One byte more is refused before any transfer.
TEST(Tlc59108, BlockWritesSetTheAutoIncrementFlagAndStopAboveTwentyBytes) {
  RevB b;
  uint8_t data[21];
  for (int i = 0; i < 21; ++i) data[i] = static_cast<uint8_t>(0x10 + i);
  EXPECT_EQ(b.tlc.writeControlRegisterArray(0x22, data, 21), E2BIG);
  EXPECT_TRUE(b.board.log().empty());
  EXPECT_EQ(b.tlc.writeControlRegisterArray(0x22, data, 20), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 82 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 "
                                         "22 23"));
}

// Every channel gets a value of its own, 0x01 to 0x71, so swapped or shifted channels would show
// in the block read.
TEST(Tlc59108, ReadsBackWhatWasWrittenInChannelOrder) {
  RevB b;
  pwmReg pwm;
  for (uint8_t ch = 0; ch < 8; ++ch) ASSERT_EQ(b.tlc.setPWMOutput(ch, static_cast<uint8_t>(ch * 16 + 1)), 0);
  ASSERT_EQ(b.tlc.getAllPWM(pwm), 0);
  EXPECT_THAT(pwm, ElementsAre(0x01, 0x11, 0x21, 0x31, 0x41, 0x51, 0x61, 0x71));
  ASSERT_EQ(b.tlc.writeControlRegister(0x01, 0x20), 0);
  uint8_t mode2 = 0;
  EXPECT_EQ(b.tlc.readControlRegister(0x01, mode2), 0);
  EXPECT_EQ(mode2, 0x20);
}

// Channels 0 to 3 sit in the low byte and go to LEDOUT0, channels 4 to 7 in the high byte: 0x1234
// is sent as 34 12.
TEST(Tlc59108, LedOutIsOneSixteenBitValueLowRegisterFirst) {
  RevB b;
  EXPECT_EQ(b.tlc.setLedOut(uint16_t{0x1234}), 0);
  uint16_t v = 0;
  EXPECT_EQ(b.tlc.getLedOut(v), 0);
  EXPECT_EQ(v, 0x1234);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 8C 34 12", "i2c-3 w40 8C | r40 34 12"));
}

TEST(Tlc59108, ChannelModeUpdateLeavesTheOtherChannelsAlone) {
  RevB b;
  // Channel 5 has its mode at bits 10 and 11: 2 << 10 = 0x0800, sent as 00 08 after reading the
  // current value.
  EXPECT_EQ(b.tlc.setLedOut(5, 2), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 8C | r40 00 00", "i2c-3 w40 8C 00 08"));
  // 7 & 3 = 3, so channel 0 becomes group-controlled and channel 1's bits stay untouched.
  EXPECT_EQ(b.tlc.setLedOut(0, 7), 0);  // only the two low bits of the mode count
  b.board.clearLog();
  EXPECT_EQ(b.tlc.setLedOut(9, 3), 0);  // no such channel: rewritten unchanged
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w40 8C | r40 03 08", "i2c-3 w40 8C 03 08"));
}

// A channel's bits are cleared before its new mode goes in: modes 2 and 3
// come down to 1 and 0, every other channel keeping its own.
TEST(Tlc59108, ChannelModeComesDownFromGroupAndPwmModes) {
  RevB b;
  // These are the first and last channels of each LEDOUT register, where a wrong shift would spill
  // into a neighbour or the other byte.
  for (uint8_t channel : {0, 3, 4, 7}) {
    for (uint8_t from : {2, 3}) {
      for (uint8_t to : {0, 1}) {
        SCOPED_TRACE(testing::Message() << int(channel) << ": " << int(from) << " to " << int(to));
        // Every other channel in a mode of its own.
        const uint16_t others = 0x6C9B;
        const unsigned shift = 2u * channel;
        // Writes the whole value directly, so the starting point does not depend on the channel
        // update under test. For channel 3 going from 3 to 1 the shift is 6: 0x6CDB must become
        // 0x6C5B. Merely OR-ing in the new mode would leave 0x6CDB.
        ASSERT_EQ(b.tlc.setLedOut(static_cast<uint16_t>((others & ~(3u << shift)) | (from << shift))), 0);
        EXPECT_EQ(b.tlc.setLedOut(channel, to), 0);
        uint16_t value = 0;
        ASSERT_EQ(b.tlc.getLedOut(value), 0);
        EXPECT_EQ(value, static_cast<uint16_t>((others & ~(3u << shift)) | (to << shift)));
      }
    }
  }
}

// The closed driver would give ENODEV for a valid channel. Getting E2BIG from it shows that the
// channel is checked first.
TEST(Tlc59108, PwmChannelAboveSevenGivesSevenBeforeAnythingElse) {
  RevB b;
  EXPECT_EQ(b.tlc.setPWMOutput(8, 1), E2BIG);
  TLC59108 closed;
  EXPECT_EQ(closed.setPWMOutput(8, 1), E2BIG);
  EXPECT_TRUE(b.board.log().empty());
}

// The chip's auto-increment options, written through the bus directly.
struct AutoIncrement {
  const char *name;
  // The first byte of the write: auto-increment flags in the top three bits, start register in the
  // low five.
  uint8_t control;
  Regs changes;  // pairs register, value over the power-on contents
};

class Tlc59108AutoIncrement : public testing::TestWithParam<AutoIncrement> {};

TEST_P(Tlc59108AutoIncrement, WritesFollowTheChosenRegisterRange) {
  RevB b;
  RawBus bus;
  // The result of the raw bus is the number of messages carried out: 1 for a write, 2 for a read,
  // which first sends the control byte.
  ASSERT_EQ(bus.write(0x40, {GetParam().control, 0x01, 0x02, 0x03}), 1);
  Regs expected = kPowerOn;
  // The list is applied pair by pair over the power-on registers, so a register that should not
  // have changed is checked as well.
  for (size_t i = 0; i < GetParam().changes.size(); i += 2) expected[GetParam().changes[i]] = GetParam().changes[i + 1];
  EXPECT_EQ(b.registers(), expected);
}

// The data is always 1, 2, 3. Without auto-increment all three land in 0x02 and the last stays.
// From 0x12 the second byte meets the read-only 0x13 and the third rolls over to MODE1, read back
// as 0x83. The PWM range wraps from 0x09 to 0x02, the group range from 0x0B to 0x0A, so there 0x0B
// is written twice and keeps 3. The combined range wraps from 0x0B to 0x02.
INSTANTIATE_TEST_SUITE_P(
    Options, Tlc59108AutoIncrement,
    testing::Values(AutoIncrement{"none", 0x02, {0x02, 0x03}},
                    AutoIncrement{"all", 0x89, {0x09, 0x01, 0x0A, 0x02, 0x0B, 0x03}},
                    AutoIncrement{"allRollsOverAfterEflag", 0x92, {0x12, 0x01, 0x00, 0x83}},
                    AutoIncrement{"pwmOnly", 0xA9, {0x09, 0x01, 0x02, 0x02, 0x03, 0x03}},
                    AutoIncrement{"groupOnly", 0xCB, {0x0B, 0x03, 0x0A, 0x02}},
                    AutoIncrement{"pwmAndGroup", 0xEB, {0x0B, 0x01, 0x02, 0x02, 0x03, 0x03}}),
    [](const testing::TestParamInfo<AutoIncrement> &i) { return std::string(i.param.name); });

TEST(Tlc59108, ReadsFollowTheSameRuleAndModeOneShowsTheFlags) {
  RevB b;
  RawBus bus;
  ASSERT_EQ(bus.write(0x40, {0x82, 1, 2, 3, 4, 5, 6, 7, 8}), 1);
  Regs got;
  ASSERT_EQ(bus.read(0x40, 0xA8, got, 4), 2);
  // The PWM registers hold 1 to 8. Starting at 0x08 with the PWM-only option, the read gives 7 and
  // 8 and wraps to 1 and 2.
  EXPECT_THAT(got, ElementsAre(7, 8, 1, 2));
  ASSERT_EQ(bus.read(0x40, 0x00, got, 2), 2);  // no auto-increment: MODE1 twice
  EXPECT_THAT(got, ElementsAre(0x11, 0x11));
  // Of the 0xFF only the low five bits are stored, as 0x1F. The top three show the flags of the
  // current control byte: 0xE0 gives 0xFF, 0x00 gives 0x1F.
  ASSERT_EQ(bus.write(0x40, {0x00, 0xFF}), 1);  // flags are not writable
  ASSERT_EQ(bus.read(0x40, 0xE0, got, 1), 2);
  EXPECT_THAT(got, ElementsAre(0xFF));
  ASSERT_EQ(bus.read(0x40, 0x00, got, 1), 2);
  EXPECT_THAT(got, ElementsAre(0x1F));
}

// In these registers bits 7 to 5 stay at 100 and bit 0 at 0. Writing 0x00 therefore reads back as
// 0x80, and 0xFF as 0x9E.
TEST(Tlc59108, AddressRegistersKeepBitsOtherThanFourToOne) {
  RevB b;
  RawBus bus;
  ASSERT_EQ(bus.write(0x40, {0x8E, 0x00, 0xFF, 0x00, 0xFF}), 1);
  Regs r = b.registers();
  EXPECT_THAT(Regs(r.begin() + 0x0E, r.begin() + 0x12), ElementsAre(0x80, 0x9E, 0x80, 0x9E));
}

TEST(Tlc59108, ResetSendsTheTwoBytesAndRestoresThePowerOnRegisters) {
  RevB b;
  // Changes registers first, so that the comparison with the power-on contents proves the reset.
  ASSERT_EQ(b.tlc.writeControlRegister(0x00, 0x01), 0);
  ASSERT_EQ(b.tlc.setLedOut(uint16_t{0xFFFF}), 0);
  b.board.clearLog();
  EXPECT_EQ(b.tlc.reset(), 0);
  EXPECT_THAT(b.board.log(), ElementsAre("i2c-3 w4B A5 5A"));
  EXPECT_EQ(b.registers(), kPowerOn);
}

// An empty write and a lone A5 are acknowledged without effect. A wrong byte or a third byte is
// refused, even if the message begins with the right pair. The register changed beforehand would
// return to 0 if any of them caused a reset.
TEST(Tlc59108, ResetAddressResetsOnlyOnExactlyA55A) {
  RevB b;
  RawBus bus;
  ASSERT_EQ(b.tlc.writeControlRegister(0x02, 0x77), 0);
  Regs changed = b.registers();
  EXPECT_EQ(bus.write(0x4B, {}), 1);  // acknowledged, does nothing
  EXPECT_EQ(bus.write(0x4B, {0x5A, 0xA5}), -ENXIO);
  EXPECT_EQ(bus.write(0x4B, {0xA5, 0x00}), -ENXIO);
  EXPECT_EQ(bus.write(0x4B, {0xA5}), 1);
  EXPECT_EQ(bus.write(0x4B, {0xA5, 0x5A, 0x00}), -ENXIO);
  EXPECT_EQ(b.registers(), changed);
}

// Writing 0 to the flag register has no effect. The flags go away through bit 7 of MODE2, which is
// why clearing them needs a MODE2 write.
TEST(Tlc59108, ErrorFlagsAreReadOnlyAndClearedByEfclr) {
  RevB b({"--set", "tlc59108.eflag=0x05"});
  uint8_t flags = 0;
  EXPECT_EQ(b.tlc.readErrorFlags(flags), 0);
  EXPECT_EQ(flags, 0x05);
  ASSERT_EQ(b.tlc.writeControlRegister(0x13, 0x00), 0);
  EXPECT_EQ(b.tlc.readErrorFlags(flags), 0);
  EXPECT_EQ(flags, 0x05);
  ASSERT_EQ(b.tlc.writeControlRegister(0x01, 0x80), 0);
  EXPECT_EQ(b.tlc.readErrorFlags(flags), 0);
  EXPECT_EQ(flags, 0x00);
  EXPECT_THAT(b.board.log().front(), "i2c-3 w40 13 | r40 05");
}

// What channel 3 (hydrogen red) shows for its LEDOUT mode, MODE1 and the group control.
TEST(Tlc59108Outputs, EachModeShowsWhatTheChipDrives) {
  // Channel 3 has the top two bits of LEDOUT0: 0x40 is fully on, 0x80 its own PWM, 0xC0 PWM with
  // group control. MODE1 bit 4 (0x10) stops the oscillator, and MODE2 bit 5 (0x20) turns group
  // dimming into blinking. For the blinking row, (0x2F + 1) / 24 is 2 s and 0x40 / 256 is 25 %.
  const struct {
    uint8_t mode1, mode2, ledOut0, pwm3, grpPwm, grpFreq;
    const char *shown;
  } cases[] = {
      {0x11, 0x00, 0x40, 0x80, 0xFF, 0x00, "255 steady"},  // fully on needs no oscillator
      {0x11, 0x00, 0x80, 0x80, 0xFF, 0x00, "dark"},        // PWM with the oscillator off
      {0x01, 0x00, 0x80, 0x80, 0xFF, 0x00, "128 steady"},
      {0x01, 0x00, 0x00, 0x80, 0xFF, 0x00, "dark"},
      {0x01, 0x00, 0xC0, 0xC8, 0x80, 0x00, "100 steady"},  // group dimming: 200 * 128 / 256
      {0x01, 0x20, 0xC0, 0xC8, 0x40, 0x2F, "200 blinking 2000 ms 25.0 %"},
      {0x01, 0x20, 0xC0, 0xC8, 0x00, 0x2F, "dark"},        // blinking, never lit
      {0x11, 0x20, 0xC0, 0xC8, 0x40, 0x2F, "dark"},
  };
  for (const auto &c : cases) {
    // A new board for each case, so nothing of the previous row's registers remains.
    RevB b;
    for (auto [reg, v] : {std::pair<uint8_t, uint8_t>{0x00, c.mode1}, {0x01, c.mode2}, {0x0C, c.ledOut0},
                          {0x05, c.pwm3}, {0x0A, c.grpPwm}, {0x0B, c.grpFreq}})
      ASSERT_EQ(b.tlc.writeControlRegister(reg, v), 0);
    EXPECT_THAT(b.board.boardsim({"show", b.board.root()}).out,
                HasSubstr(std::string("tlc59108 out3 hydrogen red: ") + c.shown + "\n"))
        << std::hex << int(c.mode1) << " " << int(c.mode2) << " " << int(c.ledOut0);
  }
}

// The show command is given just the board's root, so what the driver wrote must be stored there.
// It prints the stored MODE1, 0x11, without the flag that a block read adds.
TEST(Tlc59108, RegistersSurviveTheProcess) {
  RevB b;
  ASSERT_EQ(b.tlc.writeControlRegister(0x0B, 0x17), 0);
  auto r = b.board.boardsim({"show", b.board.root()});
  EXPECT_THAT(r.out, HasSubstr("tlc59108: 11 00 00 00 00 00 00 00 00 00 FF 17 00 00 92 94 98 90 FF 00\n"));
}

// PWM duty cycles are value / 256, so 0xFF gives 0.996. For GRPFREQ the bracket holds the period
// in seconds: (0x17 + 1) / 24 = 1.000. The four address registers are printed shifted right by one
// bit, as seven-bit addresses: 0x92 becomes 49 and 0x90 becomes 48.
const char kDumpAfterBringUp[] =
    "Dump\n"
    "MODE1: 00=81\n"
    "\tAI2=1, AI1=0, AI0=0, OSC=0, SUB1=0, SUB2=0, SUB3=0, ALLCALL=1\n"
    "MODE2: 01=20\n"
    "\tEFCLR=0, DMBLNK=1, OCH=0\n"
    "PWM0: 02=40, (Duty cycle: 0.250)\n"
    "PWM1: 03=00, (Duty cycle: 0.000)\n"
    "PWM2: 04=00, (Duty cycle: 0.000)\n"
    "PWM3: 05=00, (Duty cycle: 0.000)\n"
    "PWM4: 06=00, (Duty cycle: 0.000)\n"
    "PWM5: 07=00, (Duty cycle: 0.000)\n"
    "PWM6: 08=00, (Duty cycle: 0.000)\n"
    "PWM7: 09=FF, (Duty cycle: 0.996)\n"
    "GRPPWM: 0A=80, (Duty cycle: 0.500)\n"
    "GRPFREQ: 0B=17, (Duty cycle: 1.000)\n"
    "LEDOUT0: 0C=1B\n"
    "\tLDR3=0, LDR2=1, LDR1=2, LDR0=3\n"
    "LEDOUT1: 0D=C0\n"
    "\tLDR7=3, LDR6=0, LDR5=0, LDR4=0\n"
    "SUBADR1: 0E=49\n"
    "SUBADR2: 0F=4A\n"
    "SUBADR3: 10=4C\n"
    "ALLCALLADR: 11=48\n"
    "IREF: 12=FF\n"
    "\tCM=1, HC=1, CC=63\n"
    "EFLAG: 13=00\n";

TEST(Tlc59108Dump, PrintsEveryRegisterDecoded) {
  RevB b;
  // The first five writes are the library's bring-up values. The others make the decoding visible:
  // 0x1B puts channels 3 to 0 in modes 0, 1, 2 and 3, so a reversed order would show.
  for (auto [reg, v] : {std::pair<uint8_t, uint8_t>{0x00, 0x01}, {0x01, 0x20}, {0x12, 0xFF}, {0x0A, 0x80},
                        {0x0B, 0x17}, {0x02, 0x40}, {0x09, 0xFF}, {0x0C, 0x1B}, {0x0D, 0xC0}})
    ASSERT_EQ(b.tlc.writeControlRegister(reg, v), 0);
  int r = -1;
  EXPECT_EQ(captured([&] { r = b.tlc.dumpControlRegister(); }), kDumpAfterBringUp);
  EXPECT_EQ(r, 0);
}

// The dump prints before it reports the failure, using a zeroed buffer. A GRPFREQ of 0 still shows
// (0 + 1) / 24 = 0.042.
TEST(Tlc59108Dump, ClosedDriverPrintsZerosAndGivesNineteen) {
  Board board({"--rev", "B"});
  TLC59108 tlc;
  int r = 0;
  std::string out = captured([&] { r = tlc.dumpControlRegister(); });
  EXPECT_EQ(r, ENODEV);
  EXPECT_THAT(out, HasSubstr("Dump\nMODE1: 00=00\n\tAI2=0, AI1=0, AI0=0, OSC=0, SUB1=0"));
  EXPECT_THAT(out, HasSubstr("GRPFREQ: 0B=00, (Duty cycle: 0.042)\n"));
  EXPECT_THAT(out, HasSubstr("\tCM=0, HC=0, CC=0\nEFLAG: 13=00\n"));
  EXPECT_TRUE(board.log().empty());
}

// Every operation of the driver, for the result-code tables.
struct Operation {
  const char *name;
  // Takes the driver as an argument, so the same table serves a closed driver and one whose
  // transfers fail.
  std::function<int(TLC59108 &)> run;
};

// At namespace scope, so the lambdas below can use these without capturing and the tests can
// preset them and check them afterwards. gBlock has room for the longest read, all 20 registers,
// and also serves as source of the block write.
uint8_t gByte;
uint8_t gBlock[20];
uint16_t gWord;
pwmReg gPwm;

const Operation kOperations[] = {
    {"reset", [](TLC59108 &t) { return t.reset(); }},
    {"writeControlRegister", [](TLC59108 &t) { return t.writeControlRegister(1, 2); }},
    {"writeControlRegisterArray", [](TLC59108 &t) { return t.writeControlRegisterArray(2, gBlock, 3); }},
    {"readControlRegister", [](TLC59108 &t) { return t.readControlRegister(1, gByte); }},
    {"readControlRegisterArray", [](TLC59108 &t) { return t.readControlRegisterArray(0, gBlock, 20); }},
    {"setLedOut16", [](TLC59108 &t) { return t.setLedOut(uint16_t{0x55}); }},
    {"setLedOutChannel", [](TLC59108 &t) { return t.setLedOut(1, 2); }},
    {"getLedOut", [](TLC59108 &t) { return t.getLedOut(gWord); }},
    {"getAllPWM", [](TLC59108 &t) { return t.getAllPWM(gPwm); }},
    {"setPWMOutput", [](TLC59108 &t) { return t.setPWMOutput(7, 9); }},
    {"readErrorFlags", [](TLC59108 &t) { return t.readErrorFlags(gByte); }},
};

// The arguments in the table are all valid, so ENODEV comes from the missing descriptor and not
// from a range check.
TEST(Tlc59108Errors, ClosedDriverGivesNineteenAndSendsNothing) {
  Board board({"--rev", "B"});
  TLC59108 tlc;
  EXPECT_EQ(tlc.fd, -1);
  EXPECT_EQ(tlc.address, 0xFF);
  for (const Operation &op : kOperations) EXPECT_EQ(op.run(tlc), ENODEV) << op.name;
  EXPECT_TRUE(board.log().empty());
}

TEST(Tlc59108Errors, FailedTransferGivesItsErrnoAndLeavesOutputsAlone) {
  for (const char *fault : {"/dev/i2c-3 nak 0x40", "/dev/i2c-3 ioctl EIO"}) {
    RevB b({"--fault", fault});
    // A refused address arrives as ENXIO and a failing ioctl as the errno given in the fault. The
    // driver must pass on either one unchanged.
    int expected = std::string(fault).find("EIO") != std::string::npos ? EIO : ENXIO;
    for (const Operation &op : kOperations) {
      // Reset is sent to 0x4B, which the first fault does not cover, so it would succeed there.
      if (std::string(op.name) == "reset") continue;  // another address
      // Marks every output before each operation. A driver that copied its buffer out before
      // checking the transfer would overwrite them.
      gByte = 0xAB;
      gWord = 0xABCD;
      gBlock[0] = gPwm[7] = 0xAB;
      EXPECT_EQ(op.run(b.tlc), expected) << op.name << " " << fault;
      EXPECT_EQ(gByte, 0xAB);
      EXPECT_EQ(gWord, 0xABCD);
      EXPECT_EQ(gBlock[0], 0xAB);
      EXPECT_EQ(gPwm[7], 0xAB);
    }
  }
}

// The reason for the failure is not passed on: EACCES and EBUSY become ENOENT as well. The
// descriptor stays at -1, so later calls give ENODEV.
TEST(Tlc59108Errors, OpenFailureGivesTwoWhateverTheReason) {
  for (const char *fault : {"/dev/i2c-3 missing", "/dev/i2c-3 open EACCES", "/dev/i2c-3 open EBUSY"}) {
    Board board({"--rev", "B", "--fault", fault});
    TLC59108 tlc;
    EXPECT_EQ(tlc.open("/dev/i2c-3"), ENOENT) << fault;
    EXPECT_EQ(tlc.fd, -1);
  }
}

TEST(Tlc59108, CloseAndDestructionReleaseTheBus) {
  Board board({"--rev", "B"});
  TLC59108 tlc;
  ASSERT_EQ(tlc.open("/dev/i2c-3"), 0);
  ASSERT_EQ(tlc.open("/dev/i2c-3"), 0);  // reopening replaces the descriptor
  tlc.close();
  EXPECT_EQ(tlc.fd, -1);
  // Closing twice must do no harm, since the destructor may also run on a driver that was closed
  // by hand, as happens at the end of this test.
  tlc.close();
  EXPECT_EQ(tlc.writeControlRegister(1, 1), ENODEV);
}

}  // namespace
