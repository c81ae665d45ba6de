// PciEeprom: supported controllers, the PCI device list, NIC numbering,
// the checks of the target, memory detection and the device-list rows.
#include "PciEeprom.h"

#include <cstdio>
#include <cstring>

#include "PciEepromNvm.h"
#include "PciEepromRegs.h"
#include "nvmMessages.h"
#include "nvmProcess.h"

const char *const kSiliconNames[3] = {"I210", "I211", "82574"};
const char *const kMemoryTypeNames[3] = {"FLASH", "INVM", "INVM+FLASH"};

namespace {

const char kDevicesPath[] = "/proc/bus/pci/devices";
const int kLineSize = 511;
const uint32_t kIntelVendor = 0x8086;

struct SupportedId {
  uint16_t deviceId;
  NicFamily family;
};

const SupportedId kSupported[] = {
    {0x10D3, FAMILY_82574}, {0x10D4, FAMILY_82574}, {0x10F6, FAMILY_82574}, {0x1531, FAMILY_I210},
    {0x1532, FAMILY_I211},  {0x1533, FAMILY_I210},  {0x1534, FAMILY_I210},  {0x1536, FAMILY_I210},
    {0x1537, FAMILY_I210},  {0x1538, FAMILY_I210},  {0x1539, FAMILY_I211},  {0x157B, FAMILY_I210},
    {0x157C, FAMILY_I210},
};

// A memory-type column for a controller whose window could not be mapped.
const char kUnknownMemory[] = "UNKNOWN";

// The PCI device list, or null after message 10.
FILE *openDeviceList() {
  FILE *list = std::fopen(kDevicesPath, "re");
  if (!list) printMessage(MSG_NO_DEVICE_LIST);
  return list;
}

// The kernel prints the vendor/device field as eight hexadecimal digits; a
// wider one would be cut or saturated by the conversion into a controller
// that is not there.
bool idFieldFits(const char *line) {
  int start = 0, end = 0;
  if (std::sscanf(line, "%*x %n%*x%n", &start, &end) != 0 || end <= start) return false;
  for (int i = start; i < end; ++i)
    if (!std::strchr("0123456789abcdefABCDEF", line[i])) return false;
  return end - start <= 8;
}

// BAR0 as the device list gives it, before anything is mapped: an
// unassigned BAR (0), an I/O BAR (bit 0) or one off the 128 KiB boundary
// the controllers align their register BAR to would map something else.
bool barIsRegisterWindow(const NicRecord &rec, uint32_t nic) {
  unsigned long long bar = rec.bars[0];
  if (bar & 0x1) {
    std::printf("NIC %u: BAR0 %llX is an I/O BAR, not a register window; nothing done.\n", nic, bar);
    return false;
  }
  if (rec.barBase == 0) {
    std::printf("NIC %u: BAR0 is not assigned; nothing done.\n", nic);
    return false;
  }
  if (rec.barBase % kWindowSize != 0) {
    std::printf("NIC %u: BAR0 %llX is not aligned to the 128 KiB register window; nothing done.\n", nic,
                static_cast<unsigned long long>(rec.barBase));
    return false;
  }
  return true;
}

// Reads only, before the first store. All three of CTRL (0x0000), STATUS
// (0x0008) and EECD (0x10) reading all ones is a master abort: no device
// decodes the address. Of the bits a live 82574, I210 or I211 shows after
// reset, only EECD's AUTO_RD (bit 9, set once the NVM or iNVM autoload is
// done) can be required: bus-master enable (STATUS bit 19) is off once the
// driver is unbound, and a blank iNVM loads no initialisation words into
// CTRL. It does not prove the device is the one listed, but it stops a
// stale or wrong BAR, or plain memory, before anything is burnt.
bool registersAnswer(const NicRecord &rec, uint32_t nic) {
  uint32_t ctrl = readReg(rec, reg::CTRL), status = readReg(rec, reg::STATUS), eecd = readReg(rec, reg::EECD);
  unsigned long long at = rec.barBase;
  if (ctrl == 0xFFFFFFFF && status == 0xFFFFFFFF && eecd == 0xFFFFFFFF) {
    std::printf("NIC %u: no device answers at %llX (control, status and NVM control registers read FFFFFFFF); "
                "nothing done.\n", nic, at);
    return false;
  }
  if (ctrl == 0 && status == 0 && eecd == 0) {
    std::printf("NIC %u: no controller behind BAR0 %llX (control, status and NVM control registers read 0); "
                "nothing done.\n", nic, at);
    return false;
  }
  if (!(eecd & reg::EECD_AUTO_RD)) {
    std::printf("NIC %u: no controller behind BAR0 %llX (NVM control register reads %08X, its auto-read done bit 9 "
                "is clear); nothing done.\n", nic, at, static_cast<unsigned>(eecd));
    return false;
  }
  return true;
}

// The kernel's driver works the same NVM registers and ownership bits:
// two masters of one NVM corrupt each other's reads and burns.
bool noDriverBound(const NicRecord &rec, uint32_t nic) {
  if (!rec.driver[0]) return true;
  char at[kPciAddressSize];
  pciAddress(rec, at, sizeof at);
  std::printf("NIC %u (%s) is bound to the kernel driver %s, which uses the same NVM registers; unbind it "
              "(rmmod %s, or write the device's address to /sys/bus/pci/drivers/%s/unbind) and try again; "
              "nothing done.\n", nic, at, rec.driver, rec.driver, rec.driver);
  return false;
}

// The bound driver: the column after the 17 numbers of a line. A shorter
// line whose last word cannot be a number is taken as naming one too: a
// driver missed would be worse than one refused.
void parseDriver(const char *line, NicRecord &rec) {
  const char *words[18] = {nullptr};
  size_t lengths[18] = {0};
  int n = 0;
  for (const char *p = line; *p && n < 18;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (!*p) break;
    words[n] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    lengths[n] = static_cast<size_t>(p - words[n]);
    ++n;
  }
  int at = -1;
  if (n == 18) {
    at = 17;
  } else if (n > 9) {
    for (size_t i = 0; i < lengths[n - 1]; ++i)
      if (!std::strchr("0123456789abcdefABCDEF", words[n - 1][i])) at = n - 1;
  }
  rec.driver[0] = '\0';
  if (at < 0) return;
  // Shown in a message: only what a module name is made of.
  size_t k = 0;
  for (size_t i = 0; i < lengths[at] && k + 1 < sizeof rec.driver; ++i) {
    char c = words[at][i];
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    rec.driver[k++] = plain ? c : '?';
  }
  rec.driver[k] = '\0';
}

// Checks the BAR, maps it and checks what answers there.
NicOpen openWindow(NicRecord &rec, uint32_t nic) {
  if (!barIsRegisterWindow(rec, nic)) return NIC_REFUSED;
  mapRegisters(rec);
  if (rec.mapped != 1) return NIC_NO_WINDOW;
  if (!registersAnswer(rec, nic)) {
    unmapRegisters(rec);
    return NIC_REFUSED;
  }
  return NIC_OPEN;
}

// An action's controller: no driver bound, locked for the run (two runs
// on one controller answer each other's NVM reads and burn into each
// other's records), then its window.
NicOpen openForAction(NicRecord &rec, uint32_t nic) {
  if (!noDriverBound(rec, nic)) return NIC_REFUSED;
  char at[kPciAddressSize];
  if (lockController(nic, pciAddress(rec, at, sizeof at)) != 0) return NIC_REFUSED;
  return openWindow(rec, nic);
}

}  // namespace

uint8_t siliconIndex(uint32_t deviceId) {
  for (const SupportedId &s : kSupported)
    if (s.deviceId == deviceId) return s.family;
  return FAMILY_NONE;
}

void clearRecord(NicRecord &rec) {
  std::memset(&rec, 0, sizeof rec);
  rec.regs = nullptr;
  rec.devicesFile = nullptr;
  rec.memFd = -1;
}

bool parseDeviceLine(const char *line, NicRecord &rec) {
  unsigned busDevFn = 0, ids = 0, irq = 0;
  unsigned long long bars[6] = {0};
  // A line without all its fields (e.g. the tail of an over-long line) is
  // no device: taking the previous line's values would count it twice.
  if (std::sscanf(line, "%x %x %x %llx %llx %llx %llx %llx %llx", &busDevFn, &ids, &irq, &bars[0], &bars[1],
                  &bars[2], &bars[3], &bars[4], &bars[5]) != 9 ||
      !idFieldFits(line))
    return false;
  rec.busDevFn = busDevFn;
  rec.vendorId = ids >> 16;
  rec.deviceId = ids & 0xFFFF;
  rec.irq = irq;
  for (int i = 0; i < 6; ++i) rec.bars[i] = bars[i];
  rec.bus = busDevFn >> 8;
  rec.dev = (busDevFn >> 3) & 0x1F;
  rec.fun = busDevFn & 0x7;
  // The whole BAR: a 64-bit BAR above 4 GiB must not be cut to its low half.
  rec.barBase = bars[0] & ~0xFULL;
  parseDriver(line, rec);
  return true;
}

const char *nicName(const NicRecord &rec, char *buf, size_t size) {
  uint8_t family = siliconIndex(rec.deviceId);
  char at[kPciAddressSize];
  std::snprintf(buf, size, "NIC %u (%s at %s)", static_cast<unsigned>(rec.requestedNic),
                family < 3 ? kSiliconNames[family] : "unknown", pciAddress(rec, at, sizeof at));
  return buf;
}

const char *pciAddress(const NicRecord &rec, char *buf, size_t size) {
  std::snprintf(buf, size, "%02x:%02x.%x", static_cast<unsigned>(rec.bus), static_cast<unsigned>(rec.dev),
                static_cast<unsigned>(rec.fun));
  return buf;
}

bool isSupported(const NicRecord &rec) {
  return rec.vendorId == kIntelVendor && siliconIndex(rec.deviceId) != FAMILY_NONE;
}

NicOpen openNic(NicRecord &rec) {
  FILE *list = openDeviceList();
  if (!list) return NIC_NOT_FOUND;
  char line[kLineSize];
  uint32_t count = 0;
  while (std::fgets(line, kLineSize, list)) {
    if (!parseDeviceLine(line, rec) || !isSupported(rec)) continue;
    if (++count != rec.requestedNic) continue;
    rec.devicesFile = list;
    NicOpen result = openForAction(rec, count);
    if (result == NIC_OPEN) installNvmOps(rec);
    return result;
  }
  std::fclose(list);
  return NIC_NOT_FOUND;
}

void closeNic(NicRecord &rec) {
  if (rec.mapped == 1) unmapRegisters(rec);
  if (rec.devicesFile) {
    std::fclose(rec.devicesFile);
    rec.devicesFile = nullptr;
  }
}

void detectMemoryType(NicRecord &rec) {
  if (rec.mapped != 1) return;
  switch (siliconIndex(rec.deviceId)) {
    case FAMILY_82574:
      rec.hasFlash = 1;
      rec.hasInvm = 0;
      rec.memoryType = 0;
      break;
    case FAMILY_I210:
    case FAMILY_I211:
      rec.hasInvm = 1;
      if (readReg(rec, reg::EECD) & reg::EECD_FLASH_DETECTED) {
        rec.hasFlash = 1;
        rec.memoryType = 2;
      } else {
        rec.hasFlash = 0;
        rec.memoryType = 1;
      }
      break;
    default:
      break;
  }
}

void installNvmOps(NicRecord &rec) {
  switch (siliconIndex(rec.deviceId)) {
    case FAMILY_82574:
      rec.ops = kOps82574;
      break;
    case FAMILY_I210:
      rec.ops = kOpsI210;
      break;
    default:
      rec.ops = kOpsI211;
      break;
  }
  rec.wordSize = kNvmWords;
}

bool listControllers() {
  FILE *list = openDeviceList();
  if (!list) return false;
  char line[kLineSize];
  int nic = 1;
  while (std::fgets(line, kLineSize, list)) {
    NicRecord rec;
    clearRecord(rec);
    if (!parseDeviceLine(line, rec) || !isSupported(rec)) continue;
    openWindow(rec, static_cast<uint32_t>(nic));
    detectMemoryType(rec);
    const char *memory = rec.mapped == 1 ? kMemoryTypeNames[rec.memoryType] : kUnknownMemory;
    std::printf(" %d\t%d\t %d\t %d\t%s\t     %s\n", nic, static_cast<int>(rec.bus), static_cast<int>(rec.dev),
                static_cast<int>(rec.fun), kSiliconNames[siliconIndex(rec.deviceId)], memory);
    ++nic;
    if (rec.mapped == 1) unmapRegisters(rec);
  }
  std::fclose(list);
  return true;
}
