// The simulated I2C bus 3 (i2c-dev): the kernel's I2C_RDWR rules, which chip answers
// on which board, and the bus faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"
#include "i2ctest.h"

using i2ctest::RawBus;
using testing::ElementsAre;
using testing_board::Board;

namespace {

// Probes both chip addresses on each revision with a one-byte read. rdwr returns the number of
// messages carried out, or a negated errno value, so an answering chip gives 1 and an empty
// address gives -ENXIO.
TEST(I2cBus, AnswersOnlyTheChipOfTheRevision) {
  struct Case {
    const char *rev;
    bool at20, at40;
  };
  for (const Case &c : {Case{"A", true, false}, Case{"B", false, true}, Case{"none", false, false}}) {
    Board b({"--rev", c.rev});
    // The test process opens the bus itself here, so the board has to be set up first.
    RawBus bus;
    ASSERT_GE(bus.fd(), 0);
    uint8_t byte = 0;
    EXPECT_EQ(bus.rdwr({i2c_msg{0x20, I2C_M_RD, 1, &byte}}), c.at20 ? 1 : -ENXIO) << c.rev;
    EXPECT_EQ(bus.rdwr({i2c_msg{0x40, I2C_M_RD, 1, &byte}}), c.at40 ? 1 : -ENXIO) << c.rev;
  }
}

TEST(I2cBus, RunsAtMost42MessagesOfAtMost8192Bytes) {
  Board b({"--rev", "B"});
  RawBus bus;
  // One byte over the limit, so the buffer covers even the longest length asked for below.
  std::vector<uint8_t> big(8193);
  // Messages of length 0 carry no data and need no buffer, so the null pointer is acceptable and
  // only the count is tested.
  std::vector<i2c_msg> msgs(42, i2c_msg{0x40, 0, 0, nullptr});
  EXPECT_EQ(bus.rdwr(msgs), 42);
  // The 43rd message makes the whole call fail. An empty list is refused with the same error.
  msgs.push_back(msgs.back());
  EXPECT_EQ(bus.rdwr(msgs), -EINVAL);
  EXPECT_EQ(bus.rdwr({}), -EINVAL);
  EXPECT_EQ(bus.rdwr({i2c_msg{0x40, I2C_M_RD, 8192, big.data()}}), 1);
  EXPECT_EQ(bus.rdwr({i2c_msg{0x40, I2C_M_RD, 8193, big.data()}}), -EINVAL);
}

TEST(I2cBus, NakEndsTheTransferAndNoReadDataComesBack) {
  Board b({"--rev", "B"});
  RawBus bus;
  // 0x81 selects register 1 with the auto-increment bit 0x80 set. The 0x55 in mode2 is a marker
  // that differs from the register's 0x00, so a copied-back read would show.
  uint8_t control = 0x81, mode2 = 0x55;  // MODE2 reads 0x00 at power-on
  uint8_t junk = 0x12;
  // The third message goes to 0x41, where nothing answers, and the fourth is never sent. The log
  // proves that the read took place on the wire, but since the transfer failed its byte isn't
  // handed back and mode2 keeps its marker.
  EXPECT_EQ(bus.rdwr({i2c_msg{0x40, 0, 1, &control}, i2c_msg{0x40, I2C_M_RD, 1, &mode2},
                      i2c_msg{0x41, 0, 1, &junk}, i2c_msg{0x40, 0, 1, &junk}}),
            -ENXIO);
  EXPECT_EQ(mode2, 0x55);
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w40 81 | r40 00 | w41 NAK"));
}

TEST(I2cBus, LogsEachTransferWithItsFrames) {
  Board b({"--rev", "B"});
  RawBus bus;
  std::vector<uint8_t> regs;
  // Control byte 0x82 starts at register 2 and advances, so 0x10 lands in register 2 and 0x20 in
  // register 3. The read below returns 2 because it sends two messages, the control byte and then
  // the read, which the log joins with a bar. Its third byte is register 4, still 0.
  EXPECT_EQ(bus.write(0x40, {0x82, 0x10, 0x20}), 1);
  EXPECT_EQ(bus.read(0x40, 0x82, regs, 3), 2);
  EXPECT_THAT(regs, ElementsAre(0x10, 0x20, 0x00));
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w40 82 10 20", "i2c-3 w40 82 | r40 10 20 00"));
}

TEST(I2cBus, LogsAddressAndFlagsAsTheProgramPassedThem) {
  Board b({"--rev", "B"});
  RawBus bus;
  uint8_t bytes[2] = {0x0B, 0x17};
  // 0xC0 goes out as 0x40: the chip takes it, the log shows what was asked.
  EXPECT_EQ(bus.rdwr({i2c_msg{0xC0, 0, 2, bytes}}), 1);
  // The flags show in the log as one number: 0x1000 is I2C_M_IGNORE_NAK, and 0x4001 below is
  // I2C_M_NOSTART (0x4000) plus I2C_M_RD (0x0001).
  EXPECT_EQ(bus.rdwr({i2c_msg{0x40, I2C_M_IGNORE_NAK, 2, bytes}}), 1);
  uint8_t control = 0x0B, v = 0;
  EXPECT_EQ(bus.rdwr({i2c_msg{0x40, 0, 1, &control}, i2c_msg{0x40, I2C_M_RD | I2C_M_NOSTART, 1, &v}}), 2);
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 wC0(40) 0B 17", "i2c-3 w40 flags=0x1000 0B 17",
                                   "i2c-3 w40 0B | r40 flags=0x4001 17"));
}

TEST(I2cBus, ReportsPlainI2cFunctionality) {
  Board b;
  RawBus bus;
  unsigned long funcs = 0;
  ASSERT_EQ(ioctl(bus.fd(), I2C_FUNCS, &funcs), 0);
  EXPECT_TRUE(funcs & I2C_FUNC_I2C);
  EXPECT_FALSE(funcs & I2C_FUNC_10BIT_ADDR);
}

TEST(I2cBus, PlainReadAndWriteGoToTheSlaveAddress) {
  Board b({"--rev", "A"});
  RawBus bus;
  uint8_t byte = 0xF7;  // green moisture element: couples no other pin
  EXPECT_EQ(::write(bus.fd(), &byte, 1), -1);  // no address bound: 0x00 is not acknowledged
  EXPECT_EQ(errno, ENXIO);
  // Binds the address to this descriptor; plain reads and writes carry none of their own and use
  // it from here on.
  ASSERT_EQ(ioctl(bus.fd(), I2C_SLAVE, 0x20), 0);
  EXPECT_EQ(::write(bus.fd(), &byte, 1), 1);
  EXPECT_EQ(::read(bus.fd(), &byte, 1), 1);
  EXPECT_EQ(byte, 0xF7);
}

TEST(I2cBusFaults, EachFailsTheWayTheSystemReportsIt) {
  // The errno expected at each step, with 0 where the step gets through. A row with openErrno set
  // ends there, as no descriptor is left for a transfer.
  struct Case {
    const char *fault;
    int openErrno, transferErrno;
  };
  // The last two rows name the same chip, since a fault's address may be written in hexadecimal or
  // decimal (64 is 0x40).
  for (const Case &c : {Case{"/dev/i2c-3 missing", ENOENT, 0}, Case{"/dev/i2c-3 open EACCES", EACCES, 0},
                        Case{"/dev/i2c-3 ioctl EIO", 0, EIO}, Case{"/dev/i2c-3 nak 0x40", 0, ENXIO},
                        Case{"/dev/i2c-3 nak 64", 0, ENXIO}}) {
    Board b({"--rev", "B", "--fault", c.fault});
    RawBus bus;
    if (c.openErrno) {
      EXPECT_EQ(bus.fd(), -1) << c.fault;
      EXPECT_EQ(errno, c.openErrno) << c.fault;
      continue;
    }
    ASSERT_GE(bus.fd(), 0);
    EXPECT_EQ(bus.write(0x40, {0x02, 0x7F}), -c.transferErrno) << c.fault;
  }
}

TEST(I2cBusFaults, NakOfOneFirstByteRefusesOnlyThatWrite) {
  // The second number narrows the fault to writes that begin with 0x8C. Such a write stops at that
  // byte, so 0x55 doesn't appear in the log, while one beginning with 0x8D goes through.
  Board b({"--rev", "B", "--fault", "/dev/i2c-3 nak 0x40 0x8C"});
  RawBus bus;
  EXPECT_EQ(bus.write(0x40, {0x8C, 0x55}), -ENXIO);
  EXPECT_EQ(bus.write(0x40, {0x8D, 0x55}), 1);
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w40 8C NAK", "i2c-3 w40 8D 55"));
}

TEST(I2cBus, RemovedNodeCannotBeOpened) {
  Board b;
  // Deleting the node from the board's tree gives the same ENOENT as the "missing" fault.
  b.remove("/dev/i2c-3");
  RawBus bus;
  EXPECT_EQ(bus.fd(), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
