// Register model of the 82574, I210 and I211 Ethernet controllers.
#include "nic_controller.h"

#include <cstdio>
#include <cstring>

namespace nicsim {

namespace {
const uint32_t kAddrMask = 0x3FFF;  // word number, bits 15:2 of the NVM registers
// Words 0 to 0x3F must add up to this, modulo 65536.
const uint16_t kChecksumTarget = 0xBABA;
const uint32_t kChecksumWord = 0x3F;
// The low byte of each word comes first in the address, so 0x1B00 holds 00 and then 1B.
const uint16_t kDefaultMac[3] = {0x1B00, 0x0021, 0x0100};  // 00:1B:21:00:00:01

// Drops the start and done bits below and the data above: 0xFD, a start for word 0x3F, gives 0x3F.
uint32_t addrOf(uint32_t v) { return (v >> 2) & kAddrMask; }
}  // namespace

NicState powerOnState(Family family, bool flashPresent) {
  NicState s;
  std::memset(&s, 0, sizeof s);
  s.magic = kStateMagic;
  s.family = family;
  // The 82574 is given its NVM whatever the caller passes.
  s.flashPresent = family == FAMILY_82574 ? 1 : (flashPresent ? 1 : 0);
  for (uint32_t i = 0; i < kNvmWords; ++i) s.nvm[i] = 0xFFFF;
  for (int i = 0; i < 3; ++i) s.nvm[i] = kDefaultMac[i];
  uint16_t sum = 0;
  for (uint32_t i = 0; i < kChecksumWord; ++i) sum = static_cast<uint16_t>(sum + s.nvm[i]);
  // The MAC words add up to 0x1C21 and the sixty words of 0xFFFF take off 0x3C, giving 0x1BE5; the
  // checksum word is therefore 0x9ED5.
  s.nvm[kChecksumWord] = static_cast<uint16_t>(kChecksumTarget - sum);
  std::memcpy(s.shadow, s.nvm, sizeof s.nvm);
  if (!s.flashPresent) autoloadShadow(s);
  s.ctrl = kCtrlPowerOn;
  // Done is set from the start, so a program that polls before its first operation finds the
  // registers idle.
  s.eerd = NVM_DONE;
  s.eewr = NVM_DONE;
  s.srwr = NVM_DONE;
  return s;
}

void autoloadShadow(NicState &s) {
  for (uint32_t i = 0; i < kInvmDwords; ++i) {
    // For example, 0x12340201 puts 0x1234 in word 1. Blank records have type 0 and are skipped,
    // and a later record for the same word wins.
    uint32_t rec = s.invm[i];
    // Word-autoload record: type 1 in bits 2:0, word in 15:9, data in 31:16.
    if ((rec & 0x7) == 1) s.shadow[(rec >> 9) & 0x7F] = static_cast<uint16_t>(rec >> 16);
  }
}


// Has no side effects and does not advance time: a polled done bit changes only through tick().
// Registers the family lacks read as 0.
uint32_t NicController::read(uint32_t offset) {
  switch (offset) {
    case CTRL:
      return s_.ctrl;
    case STATUS:
      return s_.family == FAMILY_82574 ? kStatus82574 : kStatusI210;
    case EECD: {
      // PRES (bit 8): an NVM (EEPROM, flash or iNVM) is there; AUTO_RD
      // (bit 9): its autoload after reset is done. Both stay set.
      uint32_t v = EECD_PRES | EECD_AUTO_RD;
      if (s_.family != FAMILY_82574 && s_.flashPresent) v |= EECD_FLASH_DETECTED;
      if (s_.pendingFlashUpdate)
        v |= EECD_FLUPD;
      else
        v |= EECD_FLUDONE;
      return v;
    }
    case EERD:
      return s_.eerd;
    case EEWR:
      return s_.family == FAMILY_82574 ? s_.eewr : 0;
    case SRWR:
      return s_.family == FAMILY_82574 ? 0 : s_.srwr;
    case EXTCNF_CTRL:
      return s_.extcnf;
    case SWSM:
      return s_.swsm;
    case SW_FW_SYNC:
      // Any nonzero count shows the firmware as owner, including the endless -1.
      return s_.swFwSync | (s_.firmwareHoldsNvm != 0 ? FW_NVM : 0);
    case INVM_PROTECT:
      return s_.family == FAMILY_82574 ? 0 : s_.invmProtect;
    default:
      if (offset >= INVM_DATA && offset < INVM_DATA + 4 * kInvmDwords && s_.family != FAMILY_82574)
        return s_.invm[(offset - INVM_DATA) / 4];
      return 0;
  }
}

void NicController::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case CTRL:
      s_.ctrl = value & ~CTRL_SELF_CLEARING;
      return;
    case EECD:
      // Only the update request is taken from this register; tick() does the copy.
      if (s_.family != FAMILY_82574 && (value & EECD_FLUPD) && s_.flashPresent) s_.pendingFlashUpdate = 1;
      return;
    case EERD:
      if (value & NVM_START) {
        // Clears the done bit and the old data but keeps the address, which tick() needs to find
        // the word.
        s_.eerd = value & ~(NVM_DONE | 0xFFFF0000u);
        s_.pendingRead = 1;
      }
      return;
    case EEWR:
      if (s_.family == FAMILY_82574 && (value & NVM_START)) {
        // The data stays in the upper half of the register until completeWrite() stores it.
        s_.eewr = value & ~NVM_DONE;
        s_.pendingEeWrite = 1;
      }
      return;
    case SRWR:
      if (s_.family != FAMILY_82574 && (value & NVM_START)) {
        s_.srwr = value & ~NVM_DONE;
        s_.pendingSrWrite = 1;
      }
      return;
    case EXTCNF_CTRL:
      s_.extcnf = value & ~SWFLAG;
      // Software learns whether it got the flag by reading it back, so a refused request must
      // leave the bit clear.
      if ((value & SWFLAG) && !s_.swFlagNeverLatches) s_.extcnf |= SWFLAG;
      return;
    case SWSM:
      s_.swsm = value & ~SWESMBI;
      if ((value & SWESMBI) && !s_.semaphoreNeverFree) s_.swsm |= SWESMBI;
      return;
    case SW_FW_SYNC:
      // The firmware's bits are the firmware's: software cannot write them.
      s_.swFwSync = value & ~FW_NVM;
      return;
    case INVM_PROTECT:
      if (s_.family == FAMILY_82574) return;
      // Lock wins when both bits are written; a value with neither leaves the register as it was.
      if (value & INVM_WRITE_LOCK)
        s_.invmProtect = 0;
      else if (value & INVM_WRITE_ENABLE)
        s_.invmProtect = INVM_WRITE_ENABLE;
      return;
    default:
      if (offset >= INVM_DATA && offset < INVM_DATA + 4 * kInvmDwords && s_.family != FAMILY_82574) {
        uint32_t &cell = s_.invm[(offset - INVM_DATA) / 4];
        if (!(s_.invmProtect & INVM_WRITE_ENABLE)) {
          // A refused burn changes no cell and is only counted.
          ++s_.invmRefused;
          return;
        }
        // Burning only sets bits; a 0 written over a burnt 1 stays 1.
        if ((cell | value) != cell) dirty_ = true;
        // A cell of 0x0F written with 0xF0 becomes 0xFF. Repeating that write still counts as a
        // burn but does not mark the state dirty.
        cell |= value;
        ++s_.invmBurns;
      }
      return;
  }
}

// Shared end of EEWR and SRWR writes; the caller picks the array. A word number past its end
// stores nothing, yet the operation still finishes.
void NicController::completeWrite(uint32_t &reg, uint32_t &pending, uint16_t *words) {
  uint32_t addr = addrOf(reg);
  if (addr < kNvmWords) words[addr] = static_cast<uint16_t>(reg >> 16);
  reg |= NVM_DONE;
  pending = 0;
  ++s_.nvmWrites;
  dirty_ = true;
}

// Completes whatever is pending, in a fixed order. The read comes before the writes, so it returns
// a word's old value, and the flash update comes last, so it includes a shadow write finished in
// the same call.
void NicController::tick() {
  // The stuck word is stored plus one: 5 blocks word 4, and 0 can never match.
  if (s_.pendingRead && !(s_.doneNeverComes & 1) && s_.stuckReadWord != addrOf(s_.eerd) + 1) {
    uint32_t addr = addrOf(s_.eerd);
    uint16_t word = 0xFFFF;
    if (addr < kNvmWords) word = s_.family == FAMILY_82574 ? s_.nvm[addr] : s_.shadow[addr];
    // Rebuilt without the start bit: 0x1234 read from word 1 gives 0x12340006.
    s_.eerd = (static_cast<uint32_t>(word) << 16) | (addr << 2) | NVM_DONE;
    s_.pendingRead = 0;
    ++s_.nvmReads;
  }
  // 82574 EEPROM writes go to the NVM itself, I210 ones to the shadow RAM.
  if (s_.pendingEeWrite && !(s_.doneNeverComes & 2)) completeWrite(s_.eewr, s_.pendingEeWrite, s_.nvm);
  if (s_.pendingSrWrite && !(s_.doneNeverComes & 4)) completeWrite(s_.srwr, s_.pendingSrWrite, s_.shadow);
  if (s_.pendingFlashUpdate && !s_.flashUpdateNeverDone) {
    std::memcpy(s_.nvm, s_.shadow, sizeof s_.nvm);
    s_.pendingFlashUpdate = 0;
    ++s_.flashCommits;
    dirty_ = true;
  }
  // Counts down to 0, which frees the NVM; -1 is left alone and so never ends.
  if (s_.firmwareHoldsNvm > 0) --s_.firmwareHoldsNvm;
}

// Reading clears the mark, so a caller that gets true has to save the state then.
bool NicController::takeDirty() {
  bool d = dirty_;
  dirty_ = false;
  return d;
}

bool loadStateFile(const std::string &path, NicState &s) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // A file shorter than the structure or with another magic is refused, but s may already be
  // overwritten by then.
  bool ok = std::fread(&s, sizeof s, 1, f) == 1 && s.magic == kStateMagic;
  std::fclose(f);
  return ok;
}

bool saveStateFile(const std::string &path, const NicState &s) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(&s, sizeof s, 1, f) == 1;
  // fclose comes first so that the file is closed even after a failed write, and an error while
  // flushing counts as failure too.
  return std::fclose(f) == 0 && ok;
}

}  // namespace nicsim
