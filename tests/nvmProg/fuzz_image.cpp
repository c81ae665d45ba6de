// libFuzzer target for the outside input of nvmProg: image files
// (readImageLine and the image parser) and command lines (parseArguments).
// Built with clang only (see CMakeLists.txt); run it by hand:
//   build/<clang build>/tests/nvmProg/nvmprog_fuzz_image -close_fd_mask=1
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PciEeprom.h"
#include "nvmProgCli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // First byte chooses the input kind; the rest is the input.
  std::vector<char> text(data + 1, data + size);
  if (data[0] & 1) {
    FILE *f = fmemopen(text.data(), text.size(), "r");
    if (!f) return 0;
    uint32_t image[kInvmDwords];
    uint32_t n = 0;
    parseImageFile(f, image, &n);
    std::fclose(f);
    if (n % 8 != 0 || n > kInvmDwords) std::abort();
  } else {
    std::vector<std::string> args = {"nvmProg"};
    std::string cur;
    for (char c : text) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    args.push_back(cur);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    char fileName[kFileNameSize];
    unsigned char mac[kMacDigits];
    int nic = 0;
    int action = parseArguments(static_cast<int>(args.size()), argv.data(), fileName, &nic, mac);
    if (action < ACTION_NONE || action > ACTION_LIST) std::abort();
    if ((action == ACTION_DUMP || action == ACTION_IMAGE || action == ACTION_MAC || action == ACTION_TEST) &&
        (nic < 1 || nic > 32))
      std::abort();
    if (action == ACTION_IMAGE && std::strlen(fileName) >= static_cast<size_t>(kFileNameSize)) std::abort();
  }
  return 0;
}
