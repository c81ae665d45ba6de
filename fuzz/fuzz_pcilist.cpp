// Lines of the PCI device list as nvmProg reads them: a line of at most
// 510 characters (its read buffer), parsed into a controller record.
#include <ctype.h>
#include <string.h>

#include <string>

#include "PciEeprom.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 510) size = 510;
  std::string line(reinterpret_cast<const char *>(data), size);
  // As the line reader hands it on: up to the first line end, NUL-terminated.
  size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end + 1);
  NicRecord rec;
  clearRecord(rec);
  rec.requestedNic = 7;
  NicRecord before = rec;
  bool parsed = parseDeviceLine(line.c_str(), rec);
  if (!parsed) {
    FUZZ_CHECK(memcmp(&rec, &before, sizeof rec) == 0);  // record unchanged
    return 0;
  }
  // The vendor/device field had at most eight hexadecimal digits.
  {
    int start = -1;
    sscanf(line.c_str(), "%*x %n", &start);
    FUZZ_CHECK(start > 0);
    size_t i = static_cast<size_t>(start), digits = 0;
    while (i + digits < line.size() && isxdigit(static_cast<unsigned char>(line[i + digits]))) ++digits;
    FUZZ_CHECK(digits >= 1 && digits <= 8);
  }
  // The fields come from the first one, split as the kernel packs them.
  FUZZ_CHECK(rec.bus == rec.busDevFn >> 8 && rec.dev == ((rec.busDevFn >> 3) & 0x1F) && rec.fun == (rec.busDevFn & 7));
  FUZZ_CHECK(rec.vendorId <= 0xFFFF && rec.deviceId <= 0xFFFF);
  FUZZ_CHECK(rec.barBase == (rec.bars[0] & ~0xFULL));
  FUZZ_CHECK(rec.regs == nullptr && rec.memFd == -1 && rec.requestedNic == 7);
  if (isSupported(rec)) FUZZ_CHECK(rec.vendorId == 0x8086 && siliconIndex(rec.deviceId) < 3);
  // The bound driver goes into a message: terminated, and only what a module name is made of.
  size_t n = strnlen(rec.driver, sizeof rec.driver);
  FUZZ_CHECK(n < sizeof rec.driver);
  for (size_t i = 0; i < n; ++i) FUZZ_CHECK(isalnum(static_cast<unsigned char>(rec.driver[i])) || strchr("_-?", rec.driver[i]));
  return 0;
}
