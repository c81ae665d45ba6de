// NVM image files as nvmProg checks them before anything is burnt: lines of
// up to eight hexadecimal dwords, ';' comments, any line ends, any length,
// any bytes. An accepted image re-formats to the same dwords; a refused one
// leaves nothing to store.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "PciEepromInvm.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The program's buffer sizes, exactly: a byte beyond is a finding.
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  if (size) memcpy(text.get(), data, size);
  std::unique_ptr<uint32_t[]> image(new uint32_t[kInvmDwords]);
  std::unique_ptr<char[]> why(new char[kImageReasonSize]);
  for (uint32_t i = 0; i < kInvmDwords; ++i) image[i] = 0xDEADBEEF;
  uint32_t n = 12345;
  int r = parseImage(text.get(), size, image.get(), &n, why.get(), kImageReasonSize);
  FUZZ_CHECK(r == 0 || r == 255);
  FUZZ_CHECK(memchr(why.get(), 0, kImageReasonSize) != nullptr);
  if (r != 0) {
    // Refused: nothing to store, and a reason to give.
    FUZZ_CHECK(n == 0 && why[0] != '\0');
    for (uint32_t i = 0; i < kInvmDwords; ++i) FUZZ_CHECK(image[i] == 0);
    return 0;
  }
  FUZZ_CHECK(n % 8 == 0 && n >= 8 && n <= kMaxImageDwords);
  bool any = false;
  for (uint32_t i = 0; i < kInvmDwords; ++i) {
    if (i >= n) FUZZ_CHECK(image[i] == 0);
    any = any || image[i] != 0;
  }
  FUZZ_CHECK(any);
  // Written out as eight values a line, the image reads back the same.
  std::string again;
  for (uint32_t i = 0; i < n; ++i) {
    char v[16];
    snprintf(v, sizeof v, "%08X%c", static_cast<unsigned>(image[i]), i % 8 == 7 ? '\n' : ' ');
    again += v;
  }
  std::unique_ptr<uint32_t[]> image2(new uint32_t[kInvmDwords]);
  uint32_t n2 = 0;
  FUZZ_CHECK(parseImage(again.data(), again.size(), image2.get(), &n2, why.get(), kImageReasonSize) == 0);
  FUZZ_CHECK(n2 == n && memcmp(image.get(), image2.get(), kInvmDwords * sizeof(uint32_t)) == 0);
  return 0;
}
