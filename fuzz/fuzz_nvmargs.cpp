// nvmProg's command line: the arguments (split at NUL bytes) go through the
// program's own argument parser, with its output buffers at their real sizes.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "nvmProgCli.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> args{"nvmProg"};
  std::string cur;
  for (size_t i = 0; i < size && args.size() < 32; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (args.size() < 32) args.push_back(cur);
  std::vector<std::string> typed = args;
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  // Exactly the sizes the program gives them: a byte beyond is a finding.
  std::unique_ptr<char[]> fileName(new char[kFileNameSize]());
  std::unique_ptr<unsigned char[]> mac(new unsigned char[kMacDigits]());
  int nic = -7;
  ParseNotes notes;
  int action = parseArguments(static_cast<int>(args.size()), argv.data(), fileName.get(), &nic, mac.get(), &notes);

  FUZZ_CHECK(action >= ACTION_NONE && action <= ACTION_LIST);
  FUZZ_CHECK(args == typed);  // the arguments themselves are left as typed
  FUZZ_CHECK(nic >= 0 && nic <= 32);
  FUZZ_CHECK(memchr(fileName.get(), 0, kFileNameSize) != nullptr);
  if (action == ACTION_DUMP || action == ACTION_IMAGE || action == ACTION_TEST || action == ACTION_MAC)
    FUZZ_CHECK(nic >= 1);
  if (action == ACTION_IMAGE || action == ACTION_TEST) FUZZ_CHECK(fileName[0] != '-');
  // Writing actions only from a whole, unambiguous command line.
  if (action == ACTION_IMAGE || action == ACTION_MAC) {
    FUZZ_CHECK(!notes.error && !notes.nicNotDigits && notes.repeated == nullptr && notes.empty == nullptr &&
               notes.unknown == nullptr);
    // Read apart from the parser: every argument is -nic= with digits,
    // -f= or -mac= with a value.
    for (size_t i = 1; i < typed.size(); ++i) {
      std::string up = typed[i];
      for (char &c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      bool nic = up.compare(0, 5, "-NIC=") == 0 && up.size() > 5 &&
                 up.find_first_not_of("0123456789", 5) == std::string::npos;
      bool file = up.compare(0, 3, "-F=") == 0 && up.size() > 3;
      bool macArg = up.compare(0, 5, "-MAC=") == 0 && up.size() > 5;
      FUZZ_CHECK(nic || file || macArg);
    }
  }
  if (action == ACTION_MAC) {
    FUZZ_CHECK((mac[1] & 1) == 0);  // no group address
    bool allZero = true, allF = true;
    for (int i = 0; i < kMacDigits; ++i) {
      FUZZ_CHECK(mac[i] < 16);
      allZero = allZero && mac[i] == 0;
      allF = allF && mac[i] == 15;
    }
    FUZZ_CHECK(!allZero && !allF);
  }
  return 0;
}
