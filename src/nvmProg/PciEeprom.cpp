// PciEeprom: supported controllers, the PCI device list, NIC numbering,
// memory detection and the device-list rows.
#include <cstdio>
#include <cstring>

#include "PciEeprom.h"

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
  FILE *list = std::fopen(kDevicesPath, "r");
  if (!list) printMessage(10);
  return list;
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
                  &bars[2], &bars[3], &bars[4], &bars[5]) != 9)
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
  return true;
}

bool isSupported(const NicRecord &rec) {
  return rec.vendorId == kIntelVendor && siliconIndex(rec.deviceId) != FAMILY_NONE;
}

void openNic(NicRecord &rec) {
  FILE *list = openDeviceList();
  if (!list) return;
  char line[kLineSize];
  uint32_t count = 0;
  while (std::fgets(line, kLineSize, list)) {
    if (!parseDeviceLine(line, rec) || !isSupported(rec)) continue;
    if (++count != rec.requestedNic) continue;
    mapRegisters(rec);
    rec.devicesFile = list;
    installNvmOps(rec);
    return;
  }
  std::fclose(list);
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

void listControllers() {
  FILE *list = openDeviceList();
  if (!list) return;
  char line[kLineSize];
  int nic = 1;
  while (std::fgets(line, kLineSize, list)) {
    NicRecord rec;
    clearRecord(rec);
    if (!parseDeviceLine(line, rec) || !isSupported(rec)) continue;
    mapRegisters(rec);
    detectMemoryType(rec);
    const char *memory = rec.mapped == 1 ? kMemoryTypeNames[rec.memoryType] : kUnknownMemory;
    std::printf(" %d\t%d\t %d\t %d\t%s\t     %s\n", nic, static_cast<int>(rec.bus), static_cast<int>(rec.dev),
                static_cast<int>(rec.fun), kSiliconNames[siliconIndex(rec.deviceId)], memory);
    ++nic;
    if (rec.mapped == 1) unmapRegisters(rec);
  }
  std::fclose(list);
}
