// PciEeprom NVM operation sets: word reads and writes through the NVM
// registers, ownership shared with the controller's firmware, checksum and
// the I210 flash commit. All register accesses go through readReg/writeReg.
#include "PciEepromNvm.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "PciEepromRegs.h"
#include "nvmProcess.h"

namespace {

const uint32_t kChecksumWord = 0x3F;
const uint16_t kChecksumTarget = 0xBABA;
const uint32_t kChunkWords = 0x200;
// How long a done bit may take: 100000 and 20000 pauses of 5 us, as time.
// A pause of usleep(5) really lasts 60 us or more, so a count of pauses
// would stretch a stuck controller's wait more than tenfold.
const int64_t kDoneWaitNs = 100000LL * 5000;
const int64_t kFlashDoneWaitNs = 20000LL * 5000;
const int kOwnershipAttempts = 200;
const int kSwFlagAttempts = 10;
const int kReleaseSemaphoreAttempts = 10;
const useconds_t kPollPauseUs = 5;
const useconds_t kSemaphorePauseUs = 50;
const unsigned kSwFlagPauseS = 2;
const uint32_t kAddressField = 0xFFFC;  // bits 15:2 of the NVM read register

int64_t monotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Reads `offset` until `bit` is set: 0 when it came, -1 once waiting another
// pause would pass `limitNs` since the start. The clock is read before the
// register, so the last read is always made after the time ran out (a
// process held up between the two does not give up on a bit set meanwhile).
int waitForBit(NicRecord &rec, uint32_t offset, uint32_t bit, int64_t limitNs) {
  const int64_t start = monotonicNs();
  for (;;) {
    bool last = monotonicNs() - start + static_cast<int64_t>(kPollPauseUs) * 1000 >= limitNs;
    if (readReg(rec, offset) & bit) return 0;
    if (last) return -1;
    usleep(kPollPauseUs);
  }
}

bool outOfBounds(const NicRecord &rec, uint32_t offset, uint32_t count) {
  return offset >= rec.wordSize || count == 0 || count > rec.wordSize - offset;
}

// The direct read and the 82574 write say why they refuse a request.
bool reportOutOfBounds(const NicRecord &rec, uint32_t offset, uint32_t count) {
  if (!outOfBounds(rec, offset, count)) return false;
  std::printf("nvm parameter(s) out of bounds offset %x wordsize %x numwords %x\n", offset, rec.wordSize, count);
  return true;
}

// Polls the done bit of an NVM register: 0 when it came, -1 after the last poll.
int pollDone(NicRecord &rec, uint32_t offset) { return waitForBit(rec, offset, reg::NVM_DONE, kDoneWaitNs); }

uint32_t nvmCommand(uint32_t word, uint32_t data) {
  return (data << reg::NVM_DATA_SHIFT) | (word << reg::NVM_ADDR_SHIFT) | reg::NVM_START;
}

void setBits(NicRecord &rec, uint32_t offset, uint32_t bits) { writeReg(rec, offset, readReg(rec, offset) | bits); }
void clearBits(NicRecord &rec, uint32_t offset, uint32_t bits) { writeReg(rec, offset, readReg(rec, offset) & ~bits); }

// --- 82574: software flag, direct reads, EEPROM-register writes -----------

int acquire82574(NicRecord &rec) {
  uint32_t v = readReg(rec, reg::EXTCNF_CTRL);
  for (int attempt = 0; attempt < kSwFlagAttempts; ++attempt) {
    writeReg(rec, reg::EXTCNF_CTRL, v | reg::EXTCNF_SWFLAG);
    v = readReg(rec, reg::EXTCNF_CTRL);
    if (v & reg::EXTCNF_SWFLAG) return 0;
    // A stop signal is not kept waiting for the rest of the 20 s.
    if (pendingStopSignal()) break;
    sleep(kSwFlagPauseS);
  }
  rec.ops.release(rec);
  return -1;
}

void release82574(NicRecord &rec) { clearBits(rec, reg::EXTCNF_CTRL, reg::EXTCNF_SWFLAG); }

int write82574(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words) {
  if (reportOutOfBounds(rec, offset, count)) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (pollDone(rec, reg::EEWR) != 0) return -1;
    writeReg(rec, reg::EEWR, nvmCommand(offset + i, words[i] & 0xFFFF));
    if (pollDone(rec, reg::EEWR) != 0) return -1;
  }
  return 0;
}

// Words 0 to count - 1 read one at a time through the record's readWords and
// added modulo 0x10000; 0, or the failing read's code.
int sumWords(NicRecord &rec, uint32_t count, uint16_t &sum) {
  sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t w = 0;
    int r = rec.ops.readWords(rec, i, 1, &w);
    if (r != 0) return r;
    sum = static_cast<uint16_t>(sum + w);
  }
  return 0;
}

int checkSum(NicRecord &rec) {
  uint16_t sum = 0;
  int r = sumWords(rec, kChecksumWord + 1, sum);
  if (r != 0) {
    std::printf("NVM Read Error\n");
    return r;
  }
  if (sum == kChecksumTarget) return 0;
  std::printf("NVM Checksum Invalid\n");
  return -1;
}

int update82574(NicRecord &rec) {
  std::printf("Updating the checksum.  Seriously!\n");
  uint16_t sum = 0;
  int r = sumWords(rec, kChecksumWord, sum);
  if (r != 0) {
    std::printf("NVM Read Error while updating checksum.\n");
    return r;
  }
  uint32_t checksum = static_cast<uint16_t>(kChecksumTarget - sum);
  r = rec.ops.writeWords(rec, kChecksumWord, 1, &checksum);
  if (r != 0) {
    std::printf("NVM Write Error while updating checksum.\n");
    return r;
  }
  return 0;
}

// --- I210 and I211: ownership through the semaphore and sync register -----

int acquireI210(NicRecord &rec) {
  for (int attempt = 0; attempt < kOwnershipAttempts; ++attempt) {
    if (getSoftwareSemaphore(rec) != 0) return -1;
    uint32_t sync = readReg(rec, reg::SW_FW_SYNC);
    if (!(sync & reg::SW_FW_SYNC_FW_NVM)) {
      writeReg(rec, reg::SW_FW_SYNC, sync | reg::SW_FW_SYNC_SW_NVM);
      putSoftwareSemaphore(rec);
      return 0;
    }
    putSoftwareSemaphore(rec);
    usleep(kPollPauseUs);
  }
  return -1;
}

void releaseI210(NicRecord &rec) {
  // Without the semaphore the sync register is left alone: a read-modify-write
  // then could undo a bit the firmware sets at the same time.
  for (int attempt = 0; attempt < kReleaseSemaphoreAttempts; ++attempt) {
    if (getSoftwareSemaphore(rec) == 0) {
      clearBits(rec, reg::SW_FW_SYNC, reg::SW_FW_SYNC_SW_NVM);
      putSoftwareSemaphore(rec);
      return;
    }
  }
}

using WordOp = int (*)(NicRecord &, uint32_t, uint32_t, uint32_t *);

// Ownership is held for one chunk at a time.
int chunked(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words, WordOp op) {
  for (uint32_t done = 0; done < count;) {
    uint32_t n = count - done < kChunkWords ? count - done : kChunkWords;
    if (rec.ops.acquire(rec) != 0) return -1;
    int r = op(rec, offset + done, n, words + done);
    rec.ops.release(rec);
    if (r != 0) return r;
    done += n;
  }
  return 0;
}

int readI210(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words) {
  return chunked(rec, offset, count, words, readWordsDirect);
}

int writeI210(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words) {
  return chunked(rec, offset, count, words, writeShadowWords);
}

int validateI210(NicRecord &rec) {
  if (rec.ops.acquire(rec) != 0) return -1;
  WordOp saved = rec.ops.readWords;
  rec.ops.readWords = readWordsDirect;
  int r = checkSum(rec);
  rec.ops.readWords = saved;
  rec.ops.release(rec);
  return r;
}

int updateI210(NicRecord &rec) {
  uint32_t w = 0;
  int r = readWordsDirect(rec, 0, 1, &w);
  if (r != 0) {
    std::printf("EEPROM read failed\n");
    return r;
  }
  if (rec.ops.acquire(rec) != 0) return -1;
  uint32_t words[kChecksumWord];
  if (readWordsDirect(rec, 0, kChecksumWord, words) != 0) {
    rec.ops.release(rec);
    std::printf("NVM Read Error while updating checksum.\n");
    return -1;
  }
  uint16_t sum = 0;
  for (uint32_t i = 0; i < kChecksumWord; ++i) sum = static_cast<uint16_t>(sum + words[i]);
  uint32_t checksum = static_cast<uint16_t>(kChecksumTarget - sum);
  r = writeShadowWords(rec, kChecksumWord, 1, &checksum);
  if (r != 0) {
    rec.ops.release(rec);
    std::printf("NVM Write Error while updating checksum.\n");
    return r;
  }
  rec.ops.release(rec);
  return commitFlashUpdate(rec);
}

// --- I211: no NVM behind the shadow RAM to work on --------------------------

int inert(NicRecord &) { return 0; }
int inertWords(NicRecord &, uint32_t, uint32_t, uint32_t *) { return 0; }

}  // namespace

int readWordsDirect(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words) {
  if (reportOutOfBounds(rec, offset, count)) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    writeReg(rec, reg::EERD, nvmCommand(offset + i, 0));
    if (pollDone(rec, reg::EERD) != 0) return -1;
    uint32_t v = readReg(rec, reg::EERD);
    // The register echoes the word it read: another word's answer, or the
    // all ones of a controller gone from the bus, is no value of this word.
    if (((v & kAddressField) >> reg::NVM_ADDR_SHIFT) != offset + i) return -1;
    words[i] = v >> reg::NVM_DATA_SHIFT;
  }
  return 0;
}

int writeShadowWords(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words) {
  if (outOfBounds(rec, offset, count)) return -1;
  int result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    writeReg(rec, reg::SRWR, nvmCommand(offset + i, words[i] & 0xFFFF));
    if (pollDone(rec, reg::SRWR) != 0) {
      // Go on with the next word, but do not call the write a success.
      std::printf("Shadow RAM write of word %x timed out\n", offset + i);
      result = -1;
    }
  }
  return result;
}

int getSoftwareSemaphore(NicRecord &rec) {
  for (uint32_t attempt = 0; attempt <= rec.wordSize; ++attempt) {
    setBits(rec, reg::SWSM, reg::SWSM_SWESMBI);
    if (readReg(rec, reg::SWSM) & reg::SWSM_SWESMBI) return 0;
    usleep(kSemaphorePauseUs);
  }
  putSoftwareSemaphore(rec);
  return -1;
}

void putSoftwareSemaphore(NicRecord &rec) { clearBits(rec, reg::SWSM, reg::SWSM_SWESMBI); }

int waitFlashUpdateDone(NicRecord &rec) { return waitForBit(rec, reg::EECD, reg::EECD_FLUDONE, kFlashDoneWaitNs); }

int commitFlashUpdate(NicRecord &rec) {
  waitFlashUpdateDone(rec);
  setBits(rec, reg::EECD, reg::EECD_FLUPD);
  waitFlashUpdateDone(rec);
  int r = waitFlashUpdateDone(rec);
  std::printf(r == 0 ? "Flash update complete\n" : "Flash update time out\n");
  return r;
}

const NvmOps kOps82574 = {acquire82574, release82574, readWordsDirect, write82574, update82574, checkSum};
const NvmOps kOpsI210 = {acquireI210, releaseI210, readI210, writeI210, updateI210, validateI210};
const NvmOps kOpsI211 = {acquireI210, releaseI210, inertWords, inertWords, inert, inert};
