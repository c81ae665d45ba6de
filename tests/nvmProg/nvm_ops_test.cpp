// NVM operation sets against the controller register model: bounds, chunked
// reads under ownership, checksum rule, flash commit, the 82574 flag.
#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "PciEeprom.h"
#include "board.h"
#include "regmodel.h"

namespace {

using nicsim::FAMILY_82574;
using nicsim::FAMILY_I210;
using nicsim::FAMILY_I211;
using regmodel::out;

// Each test runs the NVM operations of one controller family against the register model, then
// checks return codes, printed text, the model's state and the recorded register accesses. Open
// has to come first: it resets the model, installs the family's operations in rec and empties the
// access list. A second open within a test starts again from power-on state. The tests reach the
// operations mostly through rec.ops, as the installed table selects them by family, and set fault
// fields of the model to make waits fail.
class NvmOps : public testing::Test {
protected:
  // Virtual time: the 2 s and microsecond pauses return at once.
  NvmOps() : board({"--vtime"}) {}

  void open(nicsim::Family family, bool flash = false) { regmodel::open(rec, family, flash); }
  // NVM words 0 to 63 with the given sum modulo 0x10000 plus carries.
  void fillSum(uint32_t sum, uint32_t words) {
    // The 82574 tests seed the flash words themselves, the other families the shadow RAM, which
    // reaches the flash only after a commit.
    uint16_t *w = regmodel::state().family == FAMILY_82574 ? regmodel::state().nvm : regmodel::state().shadow;
    for (uint32_t i = 0; i < 64; ++i) w[i] = 0;
    // The sum is spread greedily, at most 0xFFFF a word. 0x1BABA gives word 0 = 0xFFFF and word 1
    // = 0xBABB with the rest zero, which adds up to 0xBABA once the carry is dropped.
    for (uint32_t i = 0; i < words && sum; ++i) {
      uint32_t v = sum > 0xFFFF ? 0xFFFF : sum;
      w[i] = static_cast<uint16_t>(v);
      sum -= v;
    }
  }
  testing_board::Board board;
  NicRecord rec;
};

TEST_F(NvmOps, DirectReadEndsExactlyAtWordSize) {
  open(FAMILY_82574);
  regmodel::state().nvm[2047] = 0xBEEF;
  uint32_t w[2] = {0, 0};
  EXPECT_EQ(readWordsDirect(rec, 2047, 1, w), 0);
  EXPECT_EQ(w[0], 0xBEEFu);
  // The last valid word is 2047 (0x7ff), so two words from there would end one past the word size
  // of 0x800.
  std::string o = out([&] { EXPECT_EQ(readWordsDirect(rec, 2047, 2, w), -1); });
  EXPECT_EQ(o, "nvm parameter(s) out of bounds offset 7ff wordsize 800 numwords 2\n");
  // A count of zero is an error for the 82574, while the I210 accepts it.
  o = out([&] { EXPECT_EQ(rec.ops.readWords(rec, 0, 0, w), -1); });
  EXPECT_EQ(o, "nvm parameter(s) out of bounds offset 0 wordsize 800 numwords 0\n");
  o = out([&] { EXPECT_EQ(rec.ops.writeWords(rec, 2048, 1, w), -1); });
  EXPECT_EQ(o, "nvm parameter(s) out of bounds offset 800 wordsize 800 numwords 1\n");
}

TEST_F(NvmOps, I210ZeroCountTouchesNothing) {
  open(FAMILY_I210, true);
  uint32_t w = 0x1234;
  // The count is zero, so success must come without any register access and with the caller's
  // buffer untouched.
  EXPECT_EQ(rec.ops.readWords(rec, 5, 0, &w), 0);
  EXPECT_EQ(w, 0x1234u);
  EXPECT_TRUE(regmodel::accesses().empty());
}

TEST_F(NvmOps, I210ReadsInChunksTakingOwnershipPerChunk) {
  open(FAMILY_I210, true);
  // The factor 7 gives all 2048 words different values, so a read shifted by a word or a chunk
  // joined wrongly shows up.
  for (uint32_t i = 0; i < 2048; ++i) regmodel::state().shadow[i] = static_cast<uint16_t>(i * 7 + 1);
  std::vector<uint32_t> w(1000, 0);
  // 1000 words split into chunks of 512 and 488, hence two rounds of taking and giving back
  // ownership.
  EXPECT_EQ(rec.ops.readWords(rec, 100, 1000, w.data()), 0);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(w[i], static_cast<uint16_t>((100 + i) * 7 + 1)) << i;
  // Taken (bit 0 set) and given back (cleared) once per chunk of 512 words.
  EXPECT_EQ(regmodel::writesTo(reg::SW_FW_SYNC), (std::vector<uint32_t>{1, 0, 1, 0}));
  EXPECT_EQ(regmodel::state().swsm & reg::SWSM_SWESMBI, 0u);
  EXPECT_EQ(regmodel::state().nvmReads, 1000u);
}

TEST_F(NvmOps, I210WaitsForFirmwareToGiveUpTheNvm) {
  open(FAMILY_I210, true);
  // Firmware lets go in time here, so acquire succeeds and sets the software bit.
  regmodel::state().firmwareHoldsNvm = 5;
  EXPECT_EQ(rec.ops.acquire(rec), 0);
  EXPECT_EQ(regmodel::state().swFwSync & reg::SW_FW_SYNC_SW_NVM, 1u);
  rec.ops.release(rec);
  EXPECT_EQ(regmodel::state().swFwSync, 0u);

  open(FAMILY_I210, true);
  // With -1 firmware keeps the NVM. Acquire must then fail without claiming SW_FW_SYNC and must
  // still leave the semaphore bit clear for others.
  regmodel::state().firmwareHoldsNvm = -1;
  EXPECT_EQ(rec.ops.acquire(rec), -1);
  EXPECT_TRUE(regmodel::writesTo(reg::SW_FW_SYNC).empty());
  EXPECT_EQ(regmodel::state().swsm & reg::SWSM_SWESMBI, 0u);
}

TEST_F(NvmOps, SemaphoreNeverFreeGivesUpAndClearsIt) {
  open(FAMILY_I211);
  regmodel::state().semaphoreNeverFree = 1;
  EXPECT_EQ(rec.ops.acquire(rec), -1);
  // wordSize + 1 attempts, then the bit is cleared.
  std::vector<uint32_t> w = regmodel::writesTo(reg::SWSM);
  // A word size of 2048 gives 2049 attempts, and the clearing write makes 2050.
  ASSERT_EQ(w.size(), 2050u);
  EXPECT_EQ(w.back(), 0u);
}

// One checksum trial: the words' sum before the carry is dropped, the expected return code and the
// exact printed text.
struct SumCase {
  nicsim::Family family;
  uint32_t sum;
  int result;
  const char *out;
};

class Checksum : public NvmOps, public testing::WithParamInterface<SumCase> {};

TEST_P(Checksum, ValidWhenWordsAddUpToBaba) {
  open(GetParam().family, true);
  fillSum(GetParam().sum, 64);
  EXPECT_EQ(out([&] { EXPECT_EQ(rec.ops.validateChecksum(rec), GetParam().result); }), GetParam().out);
}

// The sum 0x1BABA shows that only the low 16 bits count. The I211 accepts even the wrong sum
// 0xBABC and prints nothing, so its validation does not depend on these words.
INSTANTIATE_TEST_SUITE_P(Families, Checksum,
                         testing::Values(SumCase{FAMILY_82574, 0x1BABA, 0, ""},
                                         SumCase{FAMILY_82574, 0xBABC, -1, "NVM Checksum Invalid\n"},
                                         SumCase{FAMILY_I210, 0x1BABA, 0, ""},
                                         SumCase{FAMILY_I210, 0xBABC, -1, "NVM Checksum Invalid\n"},
                                         SumCase{FAMILY_I211, 0xBABC, 0, ""}));

TEST_F(NvmOps, ChecksumUpdateWritesWord63) {
  open(FAMILY_82574);
  // Filling 63 words leaves word 63 zero for the update to set. The others add up to 0x2345 in 16
  // bits, and 0xBABA - 0x2345 = 0x9775.
  fillSum(0x12345, 63);
  EXPECT_EQ(out([&] { EXPECT_EQ(rec.ops.updateChecksum(rec), 0); }), "Updating the checksum.  Seriously!\n");
  EXPECT_EQ(regmodel::state().nvm[63], 0x9775);

  open(FAMILY_I210, true);
  fillSum(0x12345, 63);
  EXPECT_EQ(out([&] { EXPECT_EQ(rec.ops.updateChecksum(rec), 0); }), "Flash update complete\n");
  EXPECT_EQ(regmodel::state().shadow[63], 0x9775);
  // Committed: the flash holds the shadow RAM now.
  EXPECT_EQ(regmodel::state().nvm[63], 0x9775);
  EXPECT_EQ(regmodel::state().flashCommits, 1u);
  // Ownership is given back once the update and commit are through.
  EXPECT_EQ(regmodel::state().swFwSync, 0u);
}

TEST_F(NvmOps, FailedShadowWriteAndFlashCommitAreReported) {
  open(FAMILY_I210, true);
  regmodel::state().doneNeverComes = 4;
  EXPECT_EQ(out([&] { EXPECT_EQ(rec.ops.updateChecksum(rec), -1); }),
            "Shadow RAM write of word 3f timed out\nNVM Write Error while updating checksum.\n");
  // A failed write must release ownership too, or the next acquire would find it still taken.
  EXPECT_EQ(regmodel::state().swFwSync, 0u);

  open(FAMILY_I210, true);
  // The commit is called directly here, so its own timeout message is seen without the checksum
  // update around it.
  regmodel::state().flashUpdateNeverDone = 1;
  EXPECT_EQ(out([&] { EXPECT_EQ(commitFlashUpdate(rec), -1); }), "Flash update time out\n");
}

TEST_F(NvmOps, DirectReadGivesUpWhenDoneNeverComes) {
  open(FAMILY_82574);
  regmodel::state().doneNeverComes = 1;
  // Nonzero starting values show that a failed read stores nothing in the first word.
  uint32_t w[2] = {0x1111, 0x2222};
  EXPECT_EQ(readWordsDirect(rec, 0, 2, w), -1);
  EXPECT_EQ(w[0], 0x1111u);
  // The done bit is read for 0.5 s (100000 pauses of 5 us, as time; the
  // last read comes within one pause and a clock read of the end).
  const auto &a = regmodel::accesses();
  ASSERT_GE(a.size(), 3u);
  EXPECT_TRUE(a[0].write);
  // Timing starts at the first access after the write that begins the read, so it covers the
  // polling alone.
  EXPECT_GE(a.back().ns - a[1].ns, 490000000LL);
}

TEST_F(NvmOps, I211HasNothingToRead) {
  open(FAMILY_I211);
  std::vector<uint32_t> w(16, 0x1234);
  // These operations report success without touching a register, and the buffer keeps its 0x1234
  // pattern, so a caller cannot tell from the return code that nothing was read.
  EXPECT_EQ(rec.ops.readWords(rec, 0, 16, w.data()), 0);
  EXPECT_EQ(rec.ops.writeWords(rec, 0, 16, w.data()), 0);
  EXPECT_EQ(rec.ops.updateChecksum(rec), 0);
  EXPECT_EQ(w, std::vector<uint32_t>(16, 0x1234));
  EXPECT_TRUE(regmodel::accesses().empty());
}

// Reads the same monotonic clock as the register model, so under --vtime the 20 seconds measured
// below pass virtually.
int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST_F(NvmOps, SoftwareFlagThatNeverLatchesIsGivenUpAfterTenAttempts) {
  open(FAMILY_82574);
  // Another bit is set beforehand to show that taking and dropping the flag preserves the rest of
  // the register: 0x120 with the flag, 0x100 without.
  regmodel::state().extcnf = 0x100;
  regmodel::state().swFlagNeverLatches = 1;
  int64_t start = nowNs();
  EXPECT_EQ(rec.ops.acquire(rec), -1);
  int64_t waited = nowNs() - start;
  // Ten attempts of 2 s each make 20 s, and the upper bound rules out an eleventh.
  EXPECT_GE(waited, 20LL * 1000000000);
  EXPECT_LT(waited, 21LL * 1000000000);
  std::vector<uint32_t> w = regmodel::writesTo(reg::EXTCNF_CTRL);
  // Ten writes try to set the flag and one final write withdraws it.
  ASSERT_EQ(w.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w[i], 0x120u);
  EXPECT_EQ(w[10], 0x100u);
  EXPECT_EQ(regmodel::state().extcnf, 0x100u);

  // On a fresh model the flag latches, so this is the normal pair of acquire and release.
  open(FAMILY_82574);
  EXPECT_EQ(rec.ops.acquire(rec), 0);
  EXPECT_EQ(regmodel::state().extcnf & reg::EXTCNF_SWFLAG, reg::EXTCNF_SWFLAG);
  rec.ops.release(rec);
  EXPECT_EQ(regmodel::state().extcnf & reg::EXTCNF_SWFLAG, 0u);
}

}  // namespace
