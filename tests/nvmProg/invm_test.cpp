// iNVM programming, the MAC records, image files and the dump against the
// controller register model (one-time-programmable cells: bits only burn to 1).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "PciEeprom.h"
#include "badimages.h"
#include "board.h"
#include "dumpfiles.h"
#include "regmodel.h"

namespace {

using nicsim::FAMILY_82574;
using nicsim::FAMILY_I210;
using regmodel::out;

const unsigned char kMac[12] = {0, 0, 0, 2, 2, 0xC, 0, 5, 0, 0, 0, 2};  // 00022C050002
// A programmed dword that loads no word (type 2 in bits 2:0).
const uint32_t kNoRecord = 0x2;

class Invm : public testing::Test {
protected:
  Invm() : board({"--vtime"}) {
    board.write("/proc/bus/pci/devices",
                "0100\t80861533\t10\tf7e00000\t0\t0\t0\t0\t0\t0\t100000\t0\t0\t0\t0\t0\t0\n");
    regmodel::open(rec, FAMILY_I210);
  }
  std::vector<uint32_t> invm() const {
    return std::vector<uint32_t>(regmodel::state().invm, regmodel::state().invm + 64);
  }
  // iNVM dwords written, in order of their position.
  std::vector<uint32_t> invmWrites() const {
    std::vector<uint32_t> pos;
    for (auto &a : regmodel::accesses())
      if (a.write && a.offset >= reg::INVM_DATA && a.offset < reg::INVM_DATA + 256)
        pos.push_back((a.offset - reg::INVM_DATA) / 4);
    return pos;
  }
  std::string image(const std::string &text) {
    std::string path = board.root() + "/image.txt";
    board.write("/image.txt", text);
    return path;
  }
  testing_board::Board board;
  NicRecord rec;
};

// An image file as the program takes it: read and checked whole, then burnt.
int programFile(NicRecord &rec, const char *path) {
  static InvmImage image;
  loadImage(path, image);
  return programInvmImage(rec, image);
}

// Positions 0 to n - 1. Compared with invmWrites() it demands ascending order with no gap and no
// dword stored twice.
std::vector<uint32_t> upTo(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST_F(Invm, MacOnBlankInvmBurnsThreeRecords) {
  EXPECT_EQ(writeMacToInvm(rec, kMac), 0);
  std::vector<uint32_t> expected(64, 0);
  // Each record carries two address bytes in its upper half, the earlier one lower: 00 02 gives
  // 0200, 2C 05 gives 052C. The lower half rises by 0x200 from record to record: 0019, 0219, 0419.
  expected[0] = 0x02000019;
  expected[1] = 0x052C0219;
  expected[2] = 0x02000419;
  EXPECT_EQ(invm(), expected);
  EXPECT_EQ(invmWrites(), upTo(3));
  // Programming opened before the data and closed after it.
  EXPECT_EQ(regmodel::writesTo(reg::INVM_PROTECT), (std::vector<uint32_t>{0x1, 0x1 | 0x2}));
  // The last store was 0x3, yet the register state ends at 0: the lock also takes the enable bit
  // away.
  EXPECT_EQ(regmodel::state().invmProtect, 0u);
  EXPECT_EQ(rec.wordSize, 64u);
}

TEST_F(Invm, EachBurnWaits320MicrosecondsAfterTheStoreBeforeIt) {
  EXPECT_EQ(writeMacToInvm(rec, kMac), 0);
  // Stores of the programming sequence: enable, dwords 0 to 2, lock.
  std::vector<regmodel::Access> stores;
  // Reads are left out, so the gaps below run from store to store even if the code polls a
  // register in between.
  for (const regmodel::Access &a : regmodel::accesses())
    if (a.write && (a.offset == reg::INVM_PROTECT || (a.offset >= reg::INVM_DATA && a.offset < reg::INVM_DATA + 256)))
      stores.push_back(a);
  ASSERT_EQ(stores.size(), 5u);
  EXPECT_EQ(stores.front().offset, reg::INVM_PROTECT);
  EXPECT_EQ(stores.back().offset, reg::INVM_PROTECT);
  // Times are in nanoseconds. Starting at 1 covers four gaps, including the one between the last
  // dword and the lock, which must not cut the final burn short.
  for (size_t i = 1; i < stores.size(); ++i) EXPECT_GE(stores[i].ns - stores[i - 1].ns, 320000) << i;
}

TEST_F(Invm, MacGoesBehindProgrammedDwords) {
  for (int i = 0; i < 10; ++i) regmodel::state().invm[i] = 0x100 + 8 * i;  // programmed, no word-load record
  EXPECT_EQ(writeMacToInvm(rec, kMac), 0);
  EXPECT_EQ(invmWrites(), upTo(13));
  EXPECT_EQ(regmodel::state().invm[9], 0x148u);
  EXPECT_EQ(regmodel::state().invm[10], 0x02000019u);
  EXPECT_EQ(regmodel::state().invm[11], 0x052C0219u);
  EXPECT_EQ(regmodel::state().invm[12], 0x02000419u);
}

TEST_F(Invm, MacNeedsThreeFreeDwordsBelow63) {
  for (int i = 0; i < 64; ++i) regmodel::state().invm[i] = kNoRecord;
  for (int i : {60, 61, 62}) regmodel::state().invm[i] = 0;
  EXPECT_EQ(writeMacToInvm(rec, kMac), 0);
  EXPECT_EQ(invmWrites(), upTo(63));

  regmodel::reset(FAMILY_I210);
  for (int i = 0; i < 64; ++i) regmodel::state().invm[i] = kNoRecord;
  for (int i : {61, 62, 63}) regmodel::state().invm[i] = 0;
  std::vector<uint32_t> before = invm();
  EXPECT_EQ(writeMacToInvm(rec, kMac), 255);
  EXPECT_EQ(invm(), before);
  EXPECT_TRUE(regmodel::writesTo(reg::INVM_PROTECT).empty());
  EXPECT_TRUE(invmWrites().empty());
}

// A store is possible only if no burnt bit is missing from the new value: 0x19 & ~0x18 leaves bit
// 0, so dword 5 is refused. Dword 0 alone would be fine, but it must stay 0 because the whole
// image is checked before the first store.
TEST_F(Invm, WriteThatWouldClearBurntBitsIsRefusedWhole) {
  regmodel::state().invm[5] = 0x00000019;
  std::vector<uint32_t> img(8, 0);
  img[0] = 0x11;
  img[5] = 0x00000018;  // would need bit 0 cleared
  uint32_t held[64];
  readInvm(rec, held);
  // Drops the reads made by readInvm, so that the log shows only what burnInvm does.
  regmodel::accesses().clear();
  // The check works on the dwords already read: no register is read again.
  std::string o = out([&] { EXPECT_NE(burnInvm(rec, held, img.data(), 8), 0); });
  EXPECT_TRUE(regmodel::accesses().empty());
  EXPECT_EQ(o, "iNVM dword 5 holds 00000019: 00000018 would need burnt bits cleared, nothing written\n");
  EXPECT_TRUE(regmodel::writesTo(reg::INVM_PROTECT).empty());
  EXPECT_TRUE(invmWrites().empty());
  EXPECT_EQ(regmodel::state().invm[0], 0u);
  // Adding bits to a burnt dword is what OTP allows.
  img[5] = 0x00000119;
  // 0x19 & ~0x119 is 0, so this change only adds bit 8 and passes.
  EXPECT_EQ(burnInvm(rec, held, img.data(), 8), 0);
  EXPECT_EQ(verifyInvm(rec, img.data(), 8), 0);
}

TEST_F(Invm, ModelKeepsBurntBitsAndIgnoresWritesOutsideTheWindow) {
  // What the cells do, whatever a program stores.
  nicsim::NicController c(regmodel::state());
  // Programming has not been enabled yet, so this store must leave the cell at 0.
  c.write(reg::INVM_DATA, 0xFF);
  EXPECT_EQ(regmodel::state().invm[0], 0u);
  c.write(reg::INVM_PROTECT, reg::INVM_WRITE_ENABLE);
  c.write(reg::INVM_DATA, 0xF0);
  c.write(reg::INVM_DATA, 0x0F);
  // The two stores combine by OR: 0xF0 | 0x0F is 0xFF, where ordinary memory would hold 0x0F.
  EXPECT_EQ(regmodel::state().invm[0], 0xFFu);
  c.write(reg::INVM_PROTECT, reg::INVM_WRITE_ENABLE | reg::INVM_WRITE_LOCK);
  c.write(reg::INVM_DATA + 4, 0x1);
  EXPECT_EQ(regmodel::state().invm[1], 0u);
  uint32_t img[2] = {0xFF, 0x2};
  EXPECT_EQ(verifyInvm(rec, img, 1), 0);
  // Only the count differs from the check above: dword 1 still holds 0 because its store came
  // after the lock, so comparing two dwords fails.
  EXPECT_EQ(verifyInvm(rec, img, 2), 255);
}

// One image file and its effect. dwords may be shorter than the image, as the rest is expected to
// be 0. written counts whole lines of 8, so one value on one line gives 8.
struct ImageCase {
  std::string name, text;
  int result;
  std::vector<uint32_t> dwords;  // expected image, from dword 0
  uint32_t written;              // dwords written
};

// Takes the parameter through WithParamInterface, since TestWithParam would bring in testing::Test
// a second time beside the one from Invm.
class ImageFiles : public Invm, public testing::WithParamInterface<ImageCase> {};

// Gives every position its own nonzero value, so a shifted or swapped dword shows up: line index
// 1, column 3 is 00020003.
std::string fullLines(int n) {
  std::string t;
  for (int l = 0; l < n; ++l) {
    for (int i = 0; i < 8; ++i) {
      char v[16];
      std::snprintf(v, sizeof v, "%08X%s", 0x10000 * (l + 1) + i, i == 7 ? "\n" : " ");
      t += v;
    }
  }
  return t;
}

// The same values as numbers; the formula must stay equal to the one in fullLines.
std::vector<uint32_t> fullDwords(int n) {
  std::vector<uint32_t> v;
  for (int l = 0; l < n; ++l)
    for (int i = 0; i < 8; ++i) v.push_back(0x10000u * (l + 1) + i);
  return v;
}

TEST_P(ImageFiles, ProgramsWhatTheFileSays) {
  const ImageCase &c = GetParam();
  int r = programFile(rec, image(c.text).c_str());
  EXPECT_EQ(r, c.result);
  std::vector<uint32_t> expected(64, 0);
  for (size_t i = 0; i < c.dwords.size(); ++i) expected[i] = c.dwords[i];
  EXPECT_EQ(invm(), expected);
  EXPECT_EQ(invmWrites(), upTo(c.written));
  // A refused image leaves even the protect register alone.
  EXPECT_EQ(regmodel::writesTo(reg::INVM_PROTECT).size(), c.result == 0 ? 2u : 0u);
}

// An empty line is a data line of eight zeros and moves the next value to dword 8, while a line
// holding only a comment takes no place. Seven lines fill 56 dwords, the most an image may have;
// the eighth makes the file refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFiles,
    testing::Values(
        ImageCase{"SevenLines", fullLines(7), 0, fullDwords(7), 56},
        ImageCase{"EightLines", fullLines(8), 255, {}, 0},
        ImageCase{"Comment", "00000019 ; first record\n", 0, {0x19}, 8},
        ImageCase{"CommentLineGivesNone", "; header\n00000019\n", 0, {0x19}, 8},
        ImageCase{"EmptyLineGivesZeros", "\n00000019\n", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0x19}, 16},
        ImageCase{"NineDigitsRefused", "123456789\n", 255, {}, 0},
        ImageCase{"CommentsOnlyIsNoData", "; nothing\n;\n", 255, {}, 0},
        ImageCase{"ZerosOnlyIsNoData", "0 0 0\n\n", 255, {}, 0},
        ImageCase{"PrefixTabsAndNoLastLineEnd", "\t0x19\t0X219  00000419", 0, {0x19, 0x219, 0x419}, 8},
        ImageCase{"CrLf", "00000019 00000219\r\n", 0, {0x19, 0x219}, 8},
        ImageCase{"LongCommentLine", "00000019 ;" + std::string(300, 'x') + "\n00000219\n", 0,
                  {0x19, 0, 0, 0, 0, 0, 0, 0, 0x219}, 16},
        ImageCase{"LongCommentCrLf", "00000019 ;" + std::string(300, 'x') + "\r\n00000219\r\n", 0,
                  {0x19, 0, 0, 0, 0, 0, 0, 0, 0x219}, 16}),
    [](const testing::TestParamInfo<ImageCase> &i) { return i.param.name; });

TEST_F(Invm, MissingImageFileIsNamed) {
  EXPECT_EQ(out([&] { EXPECT_EQ(programFile(rec, "/nonexistent/img.txt"), 255); }),
            "Unable to open specified file:  /nonexistent/img.txt\n");
  EXPECT_EQ(programFile(rec, nullptr), 255);
  EXPECT_TRUE(regmodel::accesses().empty());
}

// Every refusal names the line and the reason; nothing is left to store.
class BadImages : public testing::TestWithParam<BadImage> {};

TEST_P(BadImages, RefusedWithLineAndReason) {
  const BadImage &c = GetParam();
  // Left unset, with n preset to 99, so the zeros checked below can only come from the parser.
  uint32_t image[64];
  uint32_t n = 99;
  char why[kImageReasonSize];
  EXPECT_EQ(parseImage(c.text.data(), c.text.size(), image, &n, why, sizeof why), 255);
  EXPECT_EQ(std::string(why), c.why);
  EXPECT_EQ(n, 0u);
  for (uint32_t v : image) EXPECT_EQ(v, 0u);
}

// The name becomes part of the test's name, so entries need distinct names made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadImages, testing::ValuesIn(badImages()),
                         [](const testing::TestParamInfo<BadImage> &i) { return i.param.name; });

// The middle line is only a comment and yields no dwords, so 0x219 lands at dword 8 and the count
// is 16, not 24.
TEST(ImageFile, LongCommentAllowedAndLastLineWithoutEnd) {
  std::string text = "00000019 ;" + std::string(500, 'c') + "\r\n;\n00000219";
  uint32_t image[64];
  uint32_t n = 0;
  char why[kImageReasonSize];
  ASSERT_EQ(parseImage(text.data(), text.size(), image, &n, why, sizeof why), 0) << why;
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(image[0], 0x19u);
  EXPECT_EQ(image[8], 0x219u);
}

// --- the dump, through openNic on the simulated device list -----------------

class Dump : public Invm {
protected:
  // The dump is written to the current directory, so the test moves to the board's root, where
  // board.read() finds the file.
  Dump() {
    char cwd[4096];
    saved = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(board.root().c_str()), 0);
  }
  // Runs before the base class destroys the board, so the process has left that directory by then.
  ~Dump() override { (void)!chdir(saved.c_str()); }
  std::string saved;
};

TEST_F(Dump, BlankInvmByItsFirstFourDwords) {
  regmodel::state().invm[9] = 0x19;
  std::string o = out([] { EXPECT_EQ(dumpNvm(1), 0); });
  EXPECT_EQ(o, "Device is BLANK!\niNVM of NIC 1 (I210 at 01:00.0) dumped to ./I210NIC.otp\n");
  std::string expected;
  for (int i = 0; i < 64; ++i)
    expected += std::string(i == 9 ? "00000019" : "00000000") + (i == 63 ? "" : i % 8 == 7 ? "\n" : " ");
  EXPECT_EQ(board.read("/I210NIC.otp"), expected + "\nOTP is BLANK!\n");
}

TEST_F(Dump, FlashControllerDumpsTheFlashWords) {
  regmodel::reset(FAMILY_I210, true);
  for (uint32_t i = 0; i < 2048; ++i) regmodel::state().shadow[i] = static_cast<uint16_t>(0xA000 + i);
  EXPECT_EQ(out([] { EXPECT_EQ(dumpNvm(1), 0); }), "Flash of NIC 1 (I210 at 01:00.0) dumped to ./I210NIC.otp\n");
  std::string text = board.read("/I210NIC.otp");
  ASSERT_EQ(text.size(), 2048u * 5 - 1);
  EXPECT_EQ(text.substr(0, 40), "A000 A001 A002 A003 A004 A005 A006 A007\n");
  EXPECT_EQ(text.substr(text.size() - 39), "A7F8 A7F9 A7FA A7FB A7FC A7FD A7FE A7FF");
}

TEST_F(Dump, FailedFlashWordIsReportedAndKeepsTheEarlierDump) {
  regmodel::reset(FAMILY_I210, true);
  for (uint32_t i = 0; i < 2048; ++i) regmodel::state().shadow[i] = 0x1111;
  // The model takes the word number plus one: 0x11 makes word 0x10 fail, which the message prints
  // in hexadecimal as 10.
  regmodel::state().stuckReadWord = 0x10 + 1;
  board.write("/I210NIC.otp", "earlier dump");
  EXPECT_EQ(out([] { EXPECT_EQ(dumpNvm(1), -1); }),
            "NVM read of word 10 failed\n1 NVM words could not be read\nNothing dumped: ./I210NIC.otp is left as it was\n");
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
  // The failed dump must also remove its partly written temporary file, not just spare the old
  // one.
  EXPECT_FALSE(dumpfiles::temporaryLeft(board.root(), "I210NIC.otp."));
}

// A controller that leaves the bus while it is dumped: all ones from then on.
TEST_F(Dump, ControllerGoneMidFlashDumpFailsAndKeepsTheEarlierDump) {
  regmodel::reset(FAMILY_I210, true);
  board.write("/I210NIC.otp", "earlier dump");
  // The open's checks, then a few hundred words.
  regmodel::dropOffAfter(3000);
  std::string o = out([] { EXPECT_EQ(dumpNvm(1), -1); });
  // The read register's all ones echo no word asked for.
  EXPECT_NE(o.find("failed\nNVM dump stopped: 8 words in a row could not be read, the controller does not "
                   "answer\nNothing dumped: ./I210NIC.otp is left as it was\n"),
            std::string::npos)
      << o;
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
  EXPECT_FALSE(dumpfiles::temporaryLeft(board.root(), "I210NIC.otp."));
}

TEST_F(Dump, ControllerGoneMidInvmDumpFailsAndKeepsTheEarlierDump) {
  regmodel::reset(FAMILY_I210);
  board.write("/I210NIC.otp", "earlier dump");
  // The open's checks and detection (4 reads), then half the iNVM.
  regmodel::dropOffAfter(4 + 32);
  EXPECT_EQ(out([] { EXPECT_EQ(dumpNvm(1), -1); }),
            "NIC 1 stopped answering during the dump (control, status and NVM control registers read FFFFFFFF)\n"
            "Nothing dumped: ./I210NIC.otp is left as it was\n");
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
  EXPECT_FALSE(dumpfiles::temporaryLeft(board.root(), "I210NIC.otp."));
}

// The I211 has no flash: a part whose EECD says otherwise still dumps its iNVM.
TEST_F(Dump, I211ReportingFlashDumpsItsInvm) {
  board.write("/proc/bus/pci/devices", "0100\t80861539\t10\tf7e00000\t0\t0\t0\t0\t0\t0\t100000\t0\t0\t0\t0\t0\t0\n");
  regmodel::reset(nicsim::FAMILY_I211, true);
  regmodel::state().invm[0] = 0x02000019;
  regmodel::state().invm[63] = 0x12345678;
  EXPECT_EQ(out([] { EXPECT_EQ(dumpNvm(1), 0); }), "iNVM of NIC 1 (I211 at 01:00.0) dumped to ./I211NIC.otp\n");
  std::string text = board.read("/I211NIC.otp");
  ASSERT_EQ(text.size(), 64u * 9 - 1);
  EXPECT_EQ(text.substr(0, 18), "02000019 00000000 ");
  EXPECT_EQ(text.substr(text.size() - 8), "12345678");
}

// The number is looked up before any file is opened, so the earlier dump survives unchanged.
TEST_F(Dump, NoControllerWithThatNumberCreatesNoFile) {
  board.write("/I210NIC.otp", "earlier dump");
  EXPECT_EQ(out([] { EXPECT_EQ(dumpNvm(2), -1); }), "No controller with NIC number 2, nothing done.\n");
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
}

}  // namespace
