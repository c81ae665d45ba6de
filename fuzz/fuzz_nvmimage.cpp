// NVM image files as nvmProg reads them: lines of up to eight hexadecimal
// dwords, ';' comments, any line ends, any length, any bytes.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "PciEeprom.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;  // fmemopen wants a buffer of at least one byte
  std::vector<char> text(data, data + size);
  FILE *f = fmemopen(text.data(), text.size(), "r");
  if (!f) return 0;
  // The program's buffer size, exactly: a dword beyond is a finding.
  std::unique_ptr<uint32_t[]> image(new uint32_t[kInvmDwords]);
  uint32_t n = 12345;
  int r = parseImageFile(f, image.get(), &n);
  fclose(f);
  FUZZ_CHECK(r == 0 || r == 255);
  FUZZ_CHECK(n % 8 == 0 && n <= kInvmDwords);
  for (uint32_t i = n; i < kInvmDwords; ++i) FUZZ_CHECK(image[i] == 0);
  // Eight dwords per data line: no more lines were taken than the file has.
  size_t lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r';
  FUZZ_CHECK(n / 8 <= lines + size / 80);
  return 0;
}
