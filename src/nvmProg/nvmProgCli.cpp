// nvmProg's front: option table, argument parser, banners, help, messages.
#include "nvmProgCli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PciEeprom.h"

namespace {

const char kToolName[] = "nvmProg";

const char *const kMessages[] = {
    "Program terminated successfully",
    "Unknown error encountered.",
    "Unknown parameter used.",
    "Invalid NIC specified.",
    "Invalid filename length specified.",
    "Failure to allocate space for filename.",
    "Required parameter missing - make sure a filename and nic are both specified.",
    "Unknown parameter encountered, exiting now.",
    "Filename cannot begin with a '-'.",
    "Device proc location too long, could not parse device list.",
    "Unable to read devices, could not open devices file.",
};

const char kMacLengthMessage[] = "Invalid MAC address length given, must be 12 characters!";
const char kMacValueMessage[] = "Invalid MAC address value!";

enum Flag : unsigned {
  FLAG_HELP = 0x01,
  FLAG_VERSION = 0x02,
  FLAG_TEST = 0x04,
  FLAG_DUMP = 0x08,
  FLAG_NIC = 0x10,
  FLAG_FILE = 0x20,
  FLAG_MAC = 0x40,
};

struct OptionRow {
  const char *option;
  unsigned flag;
  size_t comparedLength;
};

// Compared with the upper-cased argument in this order.
const OptionRow kOptions[] = {
    {"-H", FLAG_HELP, 2},     {"-VER", FLAG_VERSION, 4}, {"-TEST", FLAG_TEST, 5}, {"-DUMP", FLAG_DUMP, 5},
    {"-NIC=", FLAG_NIC, 5},   {"-F=", FLAG_FILE, 3},     {"-MAC=", FLAG_MAC, 5},
};

const size_t kMaxUpperCase = 65535;
const size_t kMaxFileName = kFileNameSize - 1;
const long kMaxNic = 32;

void upperCase(char *s) {
  for (size_t i = 0; s[i] && i < kMaxUpperCase; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How one argument ends the scan.
enum Scan { SCAN_GO_ON, SCAN_STOP, SCAN_END_NONE };

Scan parseNic(const char *rest, unsigned &flags, int *nicNumber) {
  // strtol saturates instead of overflowing: huge values are simply out of range.
  errno = 0;
  long value = std::strtol(rest, nullptr, 10);
  if (errno == ERANGE || value < 1 || value > kMaxNic) {
    printMessage(3);
    return SCAN_STOP;
  }
  *nicNumber = static_cast<int>(value);
  flags |= FLAG_NIC;
  return SCAN_GO_ON;
}

Scan parseFile(const char *rest, unsigned &flags, char *fileName) {
  if (rest[0] == '-') {
    printMessage(8);
    return SCAN_STOP;
  }
  size_t len = std::strlen(rest);
  if (len > kMaxFileName) {
    printMessage(4);
    return SCAN_STOP;
  }
  std::memcpy(fileName, rest, len + 1);
  flags |= FLAG_FILE;
  return SCAN_GO_ON;
}

Scan parseMac(char *rest, unsigned &flags, unsigned char *macDigits) {
  if (std::strlen(rest) != static_cast<size_t>(kMacDigits)) {
    std::printf("%s\n", kMacLengthMessage);
    return SCAN_STOP;
  }
  upperCase(rest);
  bool valid = std::strcmp(rest, "000000000000") != 0 && std::strcmp(rest, "FFFFFFFFFFFF") != 0;
  unsigned char digits[kMacDigits];
  for (int i = 0; valid && i < kMacDigits; ++i) {
    int v = hexValue(rest[i]);
    valid = v >= 0;
    digits[i] = static_cast<unsigned char>(v);
  }
  if (!valid) {
    std::printf("%s\n", kMacValueMessage);
    return SCAN_STOP;
  }
  std::memcpy(macDigits, digits, sizeof digits);
  flags |= FLAG_MAC;
  return SCAN_GO_ON;
}

// One argument against the option table; `typed` is the copy as typed.
Scan parseOne(const char *upper, char *typed, unsigned &flags, int &immediate, char *fileName, int *nicNumber,
              unsigned char *macDigits) {
  for (const OptionRow &row : kOptions) {
    bool equal = std::strcmp(upper, row.option) == 0;
    if (!equal && std::strncmp(upper, row.option, row.comparedLength) != 0) continue;
    switch (row.flag) {
      case FLAG_HELP:
      case FLAG_VERSION:
        if (equal) {
          immediate = row.flag == FLAG_HELP ? ACTION_HELP : ACTION_VERSION;
          return SCAN_STOP;
        }
        printMessage(7);
        return SCAN_END_NONE;
      case FLAG_TEST:
      case FLAG_DUMP:
        flags |= row.flag;
        return SCAN_GO_ON;
      case FLAG_NIC:
        return equal ? SCAN_GO_ON : parseNic(upper + row.comparedLength, flags, nicNumber);
      case FLAG_FILE:
        return equal ? SCAN_GO_ON : parseFile(typed + row.comparedLength, flags, fileName);
      default:
        return equal ? SCAN_GO_ON : parseMac(typed + row.comparedLength, flags, macDigits);
    }
  }
  return SCAN_GO_ON;
}

}  // namespace

void printMessage(int code) {
  if (code >= 0 && code < static_cast<int>(sizeof kMessages / sizeof kMessages[0])) std::printf("%s\n", kMessages[code]);
}

int parseArguments(int argc, char **argv, char *fileName, int *nicNumber, unsigned char *macDigits) {
  unsigned flags = 0;
  int immediate = ACTION_NONE;
  *nicNumber = 0;
  for (int i = 1; i < argc; ++i) {
    // The file name and the MAC digits come from the argument as typed.
    char *typed = strdup(argv[i]);
    char *upper = strdup(argv[i]);
    if (!typed || !upper) {
      std::printf("malloc error\n");
      std::free(typed);
      std::free(upper);
      continue;
    }
    upperCase(upper);
    Scan scan = parseOne(upper, typed, flags, immediate, fileName, nicNumber, macDigits);
    std::free(typed);
    std::free(upper);
    if (immediate != ACTION_NONE) return immediate;
    if (scan == SCAN_END_NONE) return ACTION_NONE;
    if (scan == SCAN_STOP) break;
  }
  switch (flags) {
    case FLAG_DUMP | FLAG_NIC:
      return ACTION_DUMP;
    case FLAG_NIC | FLAG_FILE:
      return ACTION_IMAGE;
    case FLAG_TEST | FLAG_NIC | FLAG_FILE:
      return ACTION_TEST;
    case FLAG_NIC | FLAG_MAC:
      return ACTION_MAC;
    case FLAG_NIC:
    case FLAG_FILE:
      printMessage(6);
      return ACTION_NONE;
    default:
      return ACTION_NONE;
  }
}

void printListBanner() {
  std::printf("%s - Ethernet controller OTP programming tool\n", kToolName);
  std::printf("Lists the supported Ethernet controllers and the NVM each one carries.\n");
  std::printf("Run with -h for the options.\n");
}

void printVersionBanner() {
  std::printf("%s - Ethernet controller NVM/OTP programming tool\n", kToolName);
  std::printf("OTP bits cannot be cleared once burnt: check an image before programming it.\n");
  std::printf("The controller's kernel driver must not be loaded while the tool runs.\n");
  std::printf("Version %d.%d.%d\n", 0, 7, 2);
}

void printHelp() {
  printVersionBanner();
  std::printf("\n");
  std::printf("Usage:  %s (optional parameters) \xEF\xBF\xBDNIC=X  <image file name>\n", kToolName);
  std::printf("When called without any parameters,  %s will display the I210/I211 devices in the system.\n", kToolName);
  static const char *const kLines[] = {
      "The following commands will execute and terminate the program",
      "-h",
      "    Displays command line help",
      "-dump",
      "\tDumps the NVM contents without programming the image.  ",
      "-mac",
      "    Set MAC address into INVM only (To write 00:02:2C:05:00:02 do -mac=00022C050002",
      "-ver",
      "    Displays build information",
      "",
      "The following optional commands will be used to modify the program behavior",
      "Required parameters for programming:",
      "",
      "\t-nic=X ",
      "\tWhere X is the device you want to program.\n\tTo see what the choices are run the tool without any parameters.",
      "",
      "\t-f=<image filename>",
      "\tThe file name of the image to be programmed/written into the NVM.\n\tThe file must be in the same directory as the tool.",
  };
  for (const char *line : kLines) std::printf("%s\n", line);
}

namespace {
void listAll() {
  printListBanner();
  std::printf("NIC\tBUS\tDEV\tFUN\tSilicon\tMemory Type Present\n");
  std::printf("===\t===\t===\t===\t=====\t======================\n");
  listControllers();
}
}  // namespace

int nvmProgMain(int argc, char **argv) {
  if (argc < 2) {
    listAll();
    return 0;
  }
  char fileName[kFileNameSize] = {0};
  int nicNumber = 0;
  unsigned char macDigits[kMacDigits] = {0};
  switch (parseArguments(argc, argv, fileName, &nicNumber, macDigits)) {
    case ACTION_HELP:
      printHelp();
      break;
    case ACTION_VERSION:
      printVersionBanner();
      break;
    case ACTION_TEST:
      std::printf("Test run...\nNot Implemented\n");
      break;
    case ACTION_DUMP:
      printVersionBanner();
      dumpNvm(nicNumber);
      break;
    case ACTION_IMAGE:
      printVersionBanner();
      programImage(nicNumber, fileName);
      break;
    case ACTION_MAC: {
      printVersionBanner();
      const unsigned char *d = macDigits;
      std::printf("Writing MAC=%X%X:%X%X:%X%X:%X%X:%X%X:%X%X\n", d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8],
                  d[9], d[10], d[11]);
      programMac(nicNumber, macDigits);
      break;
    }
    case ACTION_LIST:
      listAll();
      break;
    default:
      break;
  }
  std::fflush(stdout);
  return 0;
}
