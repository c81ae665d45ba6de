// PciEeprom: the device record of a supported Ethernet controller, its
// family's NVM operation table, the PCI device list and NIC numbering, the
// checks of the target before anything is stored, and memory detection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct NicRecord;

// One controller family's NVM operations; buffers hold one word per slot.
struct NvmOps {
  int (*acquire)(NicRecord &rec);
  void (*release)(NicRecord &rec);
  int (*readWords)(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words);
  int (*writeWords)(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words);
  int (*updateChecksum)(NicRecord &rec);
  int (*validateChecksum)(NicRecord &rec);
};

struct NicRecord {
  uint8_t hasInvm;
  uint8_t hasFlash;
  int memFd;  // -1 when /dev/mem is not open
  int memoryType;
  uint32_t requestedNic;
  uint32_t mapped;
  uint32_t deviceId;
  uint32_t vendorId;
  uint32_t busDevFn;
  uint32_t bus;
  uint32_t dev;
  uint32_t fun;
  uint32_t irq;
  uint32_t wordSize;
  uint64_t barBase;
  void *regs;
  uint64_t bars[6];
  FILE *devicesFile;
  NvmOps ops;
  // The kernel driver bound to the controller (the list's last column),
  // empty when none is.
  char driver[32];
};

// Controller families; the value indexes the silicon names.
enum NicFamily : uint8_t { FAMILY_I210 = 0, FAMILY_I211 = 1, FAMILY_82574 = 2, FAMILY_NONE = 255 };

// Registers (byte offsets in the window) and their bits.
namespace reg {
const uint32_t CTRL = 0x0000;    // device control
const uint32_t STATUS = 0x0008;  // device status
const uint32_t EECD = 0x10;
const uint32_t EECD_AUTO_RD = 0x00000200;  // the NVM or iNVM autoload after reset is done
const uint32_t EECD_FLASH_DETECTED = 0x00080000;
const uint32_t EECD_FLUPD = 0x00800000;
const uint32_t EECD_FLUDONE = 0x04000000;
const uint32_t EERD = 0x14;
const uint32_t EXTCNF_CTRL = 0xF00;
const uint32_t EXTCNF_SWFLAG = 0x20;
const uint32_t EEWR = 0x102C;
const uint32_t SWSM = 0x5B50;
const uint32_t SWSM_SWESMBI = 0x2;
const uint32_t SW_FW_SYNC = 0x5B5C;
const uint32_t SW_FW_SYNC_SW_NVM = 0x1;
const uint32_t SW_FW_SYNC_FW_NVM = 0x10000;
const uint32_t SRWR = 0x12018;
const uint32_t INVM_DATA = 0x12120;  // + 4 * dword
const uint32_t INVM_PROTECT = 0x12324;
// Protect-register values: OR-ed in before the iNVM data writes (opens
// programming) and after them (closes it again).
const uint32_t INVM_WRITE_ENABLE = 0x00000001;
const uint32_t INVM_WRITE_LOCK = 0x00000002;
// NVM read/write registers: start, done, word number from bit 2, data from bit 16.
const uint32_t NVM_START = 0x1;
const uint32_t NVM_DONE = 0x2;
const unsigned NVM_ADDR_SHIFT = 2;
const unsigned NVM_DATA_SHIFT = 16;
}  // namespace reg

const uint32_t kWindowSize = 0x20000;
const uint32_t kInvmDwords = 64;
const uint32_t kNvmWords = 2048;

extern const char *const kSiliconNames[3];
extern const char *const kMemoryTypeNames[3];

// Device-ID table lookup: family index, or 255 outside the table.
uint8_t siliconIndex(uint32_t deviceId);
// A record with nothing found: all zero, no window, no /dev/mem descriptor.
void clearRecord(NicRecord &rec);
// Parses one line of the PCI device list into rec; false when the line does
// not carry the fields or its vendor/device field is wider than 8 digits
// (rec unchanged then).
bool parseDeviceLine(const char *line, NicRecord &rec);
bool isSupported(const NicRecord &rec);
// "BB:DD.F" of the record's controller, as lspci shows it.
const char *pciAddress(const NicRecord &rec, char *buf, size_t size);
const size_t kPciAddressSize = 16;
// "NIC 1 (I210 at 01:00.0)": the controller as the output names it.
const char *nicName(const NicRecord &rec, char *buf, size_t size);
const size_t kNicNameSize = 48;

// What openNic found.
enum NicOpen {
  NIC_NOT_FOUND,  // no controller has the number, or the device list is unreadable
  NIC_REFUSED,    // bound to a kernel driver, in use by another run, or its BAR (or what answers behind
                  // it) is no controller's: said why, nothing left mapped
  NIC_NO_WINDOW,  // the window could not be mapped (the error is printed)
  NIC_OPEN,       // mapped, checked, operations installed
};
NicOpen openNic(NicRecord &rec);
void closeNic(NicRecord &rec);
void detectMemoryType(NicRecord &rec);
void installNvmOps(NicRecord &rec);
// Prints the device-list rows; false when the list cannot be read (message 10).
bool listControllers();
