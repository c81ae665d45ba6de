// Modbus RTU frames: CRC-16, requests and reply checks, with published vectors.
#include "mbframe.h"

#include <gtest/gtest.h>

#include <vector>

using mbframe::Reply;
using Bytes = std::vector<uint8_t>;

TEST(Crc16, CheckValueOfTheModbusCrc) {
  const char *text = "123456789";
  EXPECT_EQ(mbframe::crc16(reinterpret_cast<const uint8_t *>(text), 9), 0x4B37);
}

struct RequestCase {
  uint8_t slave, function;
  uint16_t a, b;
  Bytes frame;
};

TEST(Request, FramesAreAddressPduAndCrcLowByteFirst) {
  const RequestCase cases[] = {
      {0x01, 0x03, 0x0000, 0x0001, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}},
      {0x11, 0x03, 0x006B, 0x0003, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}},
      {0x01, 0x06, 0x0001, 0x0003, {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}},
  };
  for (const auto &c : cases) {
    Bytes out(mbframe::kRequestSize);
    EXPECT_EQ(mbframe::buildRequest(out.data(), c.slave, c.function, c.a, c.b), mbframe::kRequestSize);
    EXPECT_EQ(out, c.frame);
  }
}

namespace {
Bytes withCrc(Bytes b) {
  uint16_t crc = mbframe::crc16(b.data(), b.size());
  b.push_back(static_cast<uint8_t>(crc));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  return b;
}
}  // namespace

TEST(Reply, OnlyTheAnswerToTheRequestIsTaken) {
  const Bytes read = {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87};
  const Bytes good = {0x11, 0x03, 0x06, 0xAE, 0x41, 0x56, 0x52, 0x43, 0x40, 0x49, 0xAD};
  Bytes badCrc = good;
  badCrc.back() ^= 1;
  Bytes noise = good;
  noise.insert(noise.begin(), 0xFF);
  Bytes extra = good;
  extra.push_back(0x00);
  struct Case {
    const char *what;
    Bytes frame;
    Reply expected;
    size_t pduLen;
  };
  const Case cases[] = {
      {"valid reply", good, Reply::Valid, 8},
      {"exception reply", withCrc({0x11, 0x83, 0x02}), Reply::Exception, 2},
      {"bad CRC", badCrc, Reply::Invalid, 0},
      {"other slave", withCrc({0x12, 0x03, 0x06, 0xAE, 0x41, 0x56, 0x52, 0x43, 0x40}), Reply::Invalid, 0},
      {"other function", withCrc({0x11, 0x04, 0x06, 0xAE, 0x41, 0x56, 0x52, 0x43, 0x40}), Reply::Invalid, 0},
      {"byte count of two registers", withCrc({0x11, 0x03, 0x04, 0xAE, 0x41, 0x56, 0x52}), Reply::Invalid, 0},
      {"truncated", Bytes(good.begin(), good.end() - 2), Reply::Incomplete, 0},
      {"noise before the frame", noise, Reply::Invalid, 0},
      {"byte after the frame", extra, Reply::Invalid, 0},
      {"nothing", {}, Reply::Incomplete, 0},
  };
  for (const auto &c : cases) {
    size_t pduLen = 0;
    EXPECT_EQ(mbframe::checkReply(read.data(), c.frame.data(), c.frame.size(), &pduLen), c.expected) << c.what;
    EXPECT_EQ(pduLen, c.pduLen) << c.what;
  }
}

TEST(Reply, AWriteIsAnsweredByItsEcho) {
  const Bytes write = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
  size_t pduLen = 0;
  EXPECT_EQ(mbframe::checkReply(write.data(), write.data(), write.size(), &pduLen), Reply::Valid);
  EXPECT_EQ(pduLen, 5u);
  Bytes otherValue = withCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x04});
  EXPECT_EQ(mbframe::checkReply(write.data(), otherValue.data(), otherValue.size(), &pduLen), Reply::Invalid);
  // The published exception example: slave 1, function 03, code 02.
  const Bytes read = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
  const Bytes exception = {0x01, 0x83, 0x02, 0xC0, 0xF1};
  EXPECT_EQ(mbframe::checkReply(read.data(), exception.data(), exception.size(), &pduLen), Reply::Exception);
}
