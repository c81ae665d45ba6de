// Modbus RTU frames: CRC-16, requests and reply checks, with published vectors.
#include "mbframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using mbframe::Reply;
using Bytes = std::vector<uint8_t>;

// Checks frames at three levels: the CRC and request builder against fixed bytes, checkReply on
// one exact frame, and the Receiver on a stream cut into chunks. checkReply judges the bytes it is
// given as a whole, so noise in front makes them invalid. The Receiver instead searches its buffer
// for the answer and keeps only bytes that may still begin one. Both compare against the request
// that was sent, so each test starts from a complete request frame.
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
  // The 16-bit fields go out high byte first, 0x006B as 00 6B, while the CRC goes low byte first.
  const RequestCase cases[] = {
      {0x01, 0x03, 0x0000, 0x0001, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}},
      {0x11, 0x03, 0x006B, 0x0003, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}},
      {0x01, 0x06, 0x0001, 0x0003, {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}},
  };
  for (const auto &c : cases) {
    // The builder writes into the caller's buffer, which must hold kRequestSize bytes, and returns
    // that same length.
    Bytes out(mbframe::kRequestSize);
    EXPECT_EQ(mbframe::buildRequest(out.data(), c.slave, c.function, c.a, c.b), mbframe::kRequestSize);
    EXPECT_EQ(out, c.frame);
  }
}

namespace {
// Appends the CRC low byte first, as it is sent. The wrong frames built with it therefore have a
// valid CRC and can be refused only for their contents.
Bytes withCrc(Bytes b) {
  uint16_t crc = mbframe::crc16(b.data(), b.size());
  b.push_back(static_cast<uint8_t>(crc));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  return b;
}
}  // namespace

TEST(Reply, OnlyTheAnswerToTheRequestIsTaken) {
  // Three registers are asked for, so the right reply has a byte count of 6.
  const Bytes read = {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87};
  const Bytes good = {0x11, 0x03, 0x06, 0xAE, 0x41, 0x56, 0x52, 0x43, 0x40, 0x49, 0xAD};
  Bytes badCrc = good;
  // Flipping one bit of the last byte spoils the CRC and leaves the data intact.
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
  // A PDU length leaves out the address and the two CRC bytes: the 11-byte reply gives 8 and the
  // 5-byte exception gives 2. The exception's function is the requested one with the top bit set,
  // 0x03 to 0x83. Short input is Incomplete rather than Invalid, since more bytes could still
  // complete it.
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
    // Zeroed for each case, so a length left by an earlier valid frame cannot hide a wrong result.
    size_t pduLen = 0;
    EXPECT_EQ(mbframe::checkReply(read.data(), c.frame.data(), c.frame.size(), &pduLen), c.expected) << c.what;
    EXPECT_EQ(pduLen, c.pduLen) << c.what;
  }
}

TEST(Reply, AWriteIsAnsweredByItsEcho) {
  const Bytes write = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
  size_t pduLen = 0;
  EXPECT_EQ(mbframe::checkReply(write.data(), write.data(), write.size(), &pduLen), Reply::Valid);
  // The PDU is the function byte and two 16-bit fields, 8 bytes of frame less 3.
  EXPECT_EQ(pduLen, 5u);
  // The register matches and the CRC is right, but the value differs, so this is not the echo of
  // the request.
  Bytes otherValue = withCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x04});
  EXPECT_EQ(mbframe::checkReply(write.data(), otherValue.data(), otherValue.size(), &pduLen), Reply::Invalid);
  // The published exception example: slave 1, function 03, code 02.
  const Bytes read = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
  const Bytes exception = {0x01, 0x83, 0x02, 0xC0, 0xF1};
  EXPECT_EQ(mbframe::checkReply(read.data(), exception.data(), exception.size(), &pduLen), Reply::Exception);
}

namespace {
// What received() made of each chunk: "-" nothing yet, else the frame taken.
struct Fed {
  // One entry per chunk, plus one for a frame taken before the end of its chunk.
  std::vector<std::string> results;
  size_t left;  // bytes kept in the receiver afterwards
};
// Plays the part of the serial reader: copies bytes behind those already held, then tells
// received() how many are new. A chunk larger than the free space goes in over several rounds. The
// receiver must leave some room after each call, or this loop would make no progress.
Fed feed(const Bytes &request, const std::vector<Bytes> &chunks) {
  mbframe::Receiver rx;
  mbframe::reset(rx);
  Fed fed;
  for (const Bytes &chunk : chunks) {
    for (size_t at = 0; at < chunk.size();) {
      size_t n = std::min(mbframe::room(rx), chunk.size() - at);
      std::copy(chunk.begin() + static_cast<long>(at), chunk.begin() + static_cast<long>(at + n), rx.bytes + rx.len);
      at += n;
      const uint8_t *frame = nullptr;
      size_t len = 0;
      Reply r = mbframe::received(rx, request.data(), n, &frame, &len);
      // Invalid would also show as "-", so these texts tell apart only taken and not taken.
      std::string text = r == Reply::Valid ? "valid" : r == Reply::Exception ? "exception" : "-";
      for (size_t i = 0; frame && i < len; ++i) text += " " + std::to_string(frame[i]);
      // An incomplete result in the middle of a chunk is passed over, so splitting for lack of
      // room does not add entries.
      if (at == chunk.size() || r != Reply::Incomplete) fed.results.push_back(text);
    }
  }
  fed.left = rx.len;
  return fed;
}
// Spells a frame the way feed does, in decimal: an exception starting 0x11, 0x83, 0x02 becomes
// "exception 17 131 2" followed by its CRC bytes.
std::string taken(const Bytes &frame, const char *kind = "valid") {
  std::string text = kind;
  for (uint8_t b : frame) text += " " + std::to_string(b);
  return text;
}
// Joins frames into one chunk, so that the receiver meets them back to back without a pause
// between.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
}  // namespace

TEST(Assembly, AReplyIsTakenAsSoonAsItIsWholeWhateverSurroundsIt) {
  const Bytes read = {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87};
  const Bytes good = {0x11, 0x03, 0x06, 0xAE, 0x41, 0x56, 0x52, 0x43, 0x40, 0x49, 0xAD};
  // Frames that answer nothing, with other register values than the good one.
  const Bytes other = {0x11, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03};
  Bytes badCrc = withCrc(other);
  badCrc.back() ^= 1;
  const Bytes wrongAddress = withCrc({0x12, 0x03, 0x06, 0, 1, 0, 2, 0, 3});
  const Bytes wrongFunction = withCrc({0x11, 0x04, 0x06, 0, 1, 0, 2, 0, 3});
  // The count of 8 means four registers where the request asked for three. Frame and CRC are
  // consistent in themselves.
  const Bytes wrongCount = withCrc({0x11, 0x03, 0x08, 0, 1, 0, 2, 0, 3, 0, 4});
  const Bytes exception = withCrc({0x11, 0x83, 0x02});
  struct Case {
    const char *what;
    std::vector<Bytes> chunks;
    std::vector<std::string> results;
  };
  // Where a false start precedes the reply, the receiver must give up that start and look again
  // from a later byte, not throw away the whole buffer. Two good frames in one chunk give a single
  // result, so the duplicate is not reported. Bad frames on their own yield nothing, which leaves
  // the master waiting.
  const Case cases[] = {
      {"whole reply", {good}, {taken(good)}},
      {"reply in pieces", {Bytes(good.begin(), good.begin() + 4), Bytes(good.begin() + 4, good.end())},
       {"-", taken(good)}},
      {"noise before", {cat({{0x00, 0xFF}, good})}, {taken(good)}},
      {"a start that leads nowhere before", {cat({{0x11, 0x03, 0x00}, good})}, {taken(good)}},
      {"a second frame right behind", {cat({good, good})}, {taken(good)}},
      {"bad CRC, then the reply", {badCrc, good}, {"-", taken(good)}},
      {"wrong address, then the reply", {cat({wrongAddress, good})}, {taken(good)}},
      {"wrong function, then the reply", {cat({wrongFunction, good})}, {taken(good)}},
      {"wrong byte count, then the reply", {cat({wrongCount, good})}, {taken(good)}},
      {"truncated, then the reply", {cat({Bytes(good.begin(), good.end() - 2), good})}, {taken(good)}},
      {"exception reply behind noise", {{0x7E}, exception}, {"-", taken(exception, "exception")}},
      {"bad CRC alone", {badCrc}, {"-"}},
      {"wrong address alone", {wrongAddress}, {"-"}},
      {"wrong byte count alone", {wrongCount}, {"-"}},
  };
  for (const Case &c : cases) EXPECT_EQ(feed(read, c.chunks).results, c.results) << c.what;
}

TEST(Assembly, BytesThatCannotStartAReplyAreNotKept) {
  const Bytes read = {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87};
  // Far more noise than a frame holds: the receiver never fills.
  std::vector<Bytes> noise(40, Bytes(100, 0x55));
  Fed fed = feed(read, noise);
  EXPECT_EQ(fed.results.back(), "-");
  EXPECT_EQ(fed.left, 0u);
  // The head of a possible reply waits for the rest.
  EXPECT_EQ(feed(read, {{0x00, 0x11, 0x03, 0x06, 0xAE}}).left, 4u);
}

TEST(Assembly, AWriteIsAnsweredOnlyByItsOwnEcho) {
  const Bytes write = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
  const Bytes otherValue = withCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x04});
  // The echo of another value is skipped and the true echo behind it is still found.
  EXPECT_EQ(feed(write, {cat({otherValue, write})}).results, std::vector<std::string>{taken(write)});
  EXPECT_EQ(feed(write, {otherValue}).results, std::vector<std::string>{"-"});
}
