// Register model of the board's PCI Ethernet controllers (82574, I210, I211):
// the NVM read/write registers with start and done bits, the ownership
// registers shared with the firmware, the flash update, and the iNVM as
// one-time-programmable memory. Pure logic; the simulator serves a mapped
// /dev/mem window with it (pcimem.cpp), unit tests link it in place of the
// register window.
#pragma once

#include <cstdint>
#include <string>

namespace nicsim {

enum Family : uint32_t { FAMILY_I210 = 0, FAMILY_I211 = 1, FAMILY_82574 = 2 };

// Register offsets and bits the controllers define.
const uint32_t CTRL = 0x0000, STATUS = 0x0008, EECD = 0x10, EERD = 0x14, EXTCNF_CTRL = 0xF00, EEWR = 0x102C, SWSM = 0x5B50, SW_FW_SYNC = 0x5B5C,
               SRWR = 0x12018, INVM_DATA = 0x12120, INVM_PROTECT = 0x12324;
const uint32_t EECD_PRES = 1u << 8, EECD_AUTO_RD = 1u << 9, EECD_FLASH_DETECTED = 1u << 19, EECD_FLUPD = 1u << 23, EECD_FLUDONE = 1u << 26;
const uint32_t NVM_START = 0x1, NVM_DONE = 0x2;
const uint32_t SWFLAG = 0x20, SWESMBI = 0x2, SW_NVM = 0x1, FW_NVM = 0x10000;
// iNVM protect register: bit 0 opens programming, bit 1 closes it again
// (self-clearing). Programming only sets bits: OTP cells never return to 0.
// No public document gives these two values: they are the model's own.
const uint32_t INVM_WRITE_ENABLE = 0x1, INVM_WRITE_LOCK = 0x2;
const uint32_t kNvmWords = 2048, kInvmDwords = 64;

// Device control after reset: FD (bit 0, full duplex) and SPEED (bits 9:8,
// 10b = 1000 Mb/s) as the NVM's initialisation words load them, SLU (bit 6)
// set by the same words, ADVD3WUC (bit 20, advertise D3cold wake-up) 1.
// RST (bit 26) and PHY_RST (bit 31) clear themselves.
const uint32_t kCtrlPowerOn = 0x00100241, CTRL_SELF_CLEARING = (1u << 26) | (1u << 31);
// Device status after reset, no link: FD (bit 0), SPEED (bits 7:6, 10b) and
// GIO_MASTER_ENABLE (bit 19, the function's bus mastering enabled); the
// I210 and I211 also show LAN_INIT_DONE (bit 9, the NVM/iNVM autoload
// ended) and PHYRA (bit 10, the PHY was reset, until software clears it).
const uint32_t kStatus82574 = 0x00080081, kStatusI210 = 0x00080681;

// What answers at the controller's BAR, set by tests.
enum BehindBar : uint32_t {
  BAR_CONTROLLER = 0,  // the controller
  BAR_PLAIN_MEMORY = 1,  // nothing decodes it: memory keeps what is stored (reads 0 at first)
  BAR_NO_DEVICE = 2,     // no device answers: every read is all ones, stores are lost
};

// The whole controller, kept in the board root between processes.
struct NicState {
  uint32_t magic;
  uint32_t family;
  uint32_t flashPresent;  // I210: a flash behind the shadow RAM
  uint16_t nvm[kNvmWords];     // 82574 EEPROM/flash, I210 flash
  uint16_t shadow[kNvmWords];  // I210/I211 shadow RAM (what EERD reads)
  uint32_t invm[kInvmDwords];
  uint32_t ctrl, eerd, eewr, srwr, extcnf, swsm, swFwSync, invmProtect;
  uint32_t behindBar;  // BehindBar
  uint32_t pendingRead, pendingEeWrite, pendingSrWrite, pendingFlashUpdate;
  // The other side and stuck hardware, set by tests:
  int32_t firmwareHoldsNvm;    // ticks the firmware keeps the NVM; -1 for ever
  uint32_t swFlagNeverLatches;  // 82574 software flag is never granted
  uint32_t semaphoreNeverFree;  // SWSM.SWESMBI is never granted
  uint32_t doneNeverComes;      // 1 EERD, 2 EEWR, 4 SRWR
  uint32_t flashUpdateNeverDone;
  uint32_t stuckReadWord;  // word number + 1 whose read never completes; 0 none
  // What the controller served.
  uint32_t nvmReads, nvmWrites, flashCommits, invmBurns, invmRefused;
};

const uint32_t kStateMagic = 0x4E494332;

// A controller after power-on: blank iNVM; NVM words with a MAC address in
// words 0 to 2, 0xFFFF elsewhere, and a valid checksum in word 0x3F.
NicState powerOnState(Family family, bool flashPresent);
// Applies the iNVM word-autoload records to the shadow RAM (reset of an
// iNVM-only part).
void autoloadShadow(NicState &s);

class NicController {
public:
  explicit NicController(NicState &state) : s_(state) {}
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);
  // Time passes: started operations complete.
  void tick();
  // True when NVM, flash or iNVM contents changed since the last call.
  bool takeDirty();

private:
  void completeWrite(uint32_t &reg, uint32_t &pending, uint16_t *words);
  NicState &s_;
  bool dirty_ = false;
};

// Raw state files (tests and the simulator use the same layout).
bool loadStateFile(const std::string &path, NicState &s);
bool saveStateFile(const std::string &path, const NicState &s);

}  // namespace nicsim
