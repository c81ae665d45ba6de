// nvmProg's front: option table, argument parser, banners, help, the
// dispatch to the actions and the exit status.
#include "nvmProgCli.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PciEeprom.h"
#include "nvmActions.h"
#include "nvmMessages.h"
#include "nvmProcess.h"

namespace {

// Turns the command line into one action on one controller and reports the outcome as the exit
// status. parseArguments hands arguments to parseOne, which fills the caller's buffers and sets a
// flag bit; chooseAction then maps the exact set of bits to an action, and checkWritingAction
// withdraws the two burning actions if ParseNotes holds any doubt. The notes are the shared state:
// parsers record errors, repeats and odd values there and scanning often goes on, so the decision
// falls only after the scan ends. nvmProgMain runs the action, and without arguments it lists the
// controllers instead.
const char kToolName[] = "nvmProg";

const char kMacLengthMessage[] = "Invalid MAC address length given, must be 12 characters!";
const char kMacValueMessage[] = "Invalid MAC address value!";
const char kMacMulticastMessage[] = "Invalid MAC address: a multicast address (bit 0 of the first octet set)!";
const char kTwoActions[] = "Nothing done: %s and %s cannot be given together, one action per run.\n";
const char kNicMissing[] = "Nothing done: %s needs -nic=X, the controller (the list without parameters shows them).\n";
const char kNicEmpty[] = "Nothing done: -nic= is given without a value, %s needs the controller's number.\n";
const char kTestWithoutFile[] = "Nothing done: -test needs -f=<image file>.\n";
const char kOnlyEmpty[] = "Nothing done: %s is given without a value.\n";

// One bit per option, so a set of options is a single number that chooseAction can switch on:
// -dump with -nic=2 gives 0x08 | 0x10 = 0x18.
enum Flag : unsigned {
  FLAG_HELP = 0x01,
  FLAG_VERSION = 0x02,
  FLAG_TEST = 0x04,
  FLAG_DUMP = 0x08,
  FLAG_NIC = 0x10,
  FLAG_FILE = 0x20,
  FLAG_MAC = 0x40,
};

// comparedLength is the length of the option text, so an argument matches a row when it merely
// begins with it, and the value of -nic=, -f= or -mac= starts right there.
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

// Knows upper-case letters only, so the text must go through upperCase first: 'B' gives 11, while
// 'b' gives -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How one argument ends the scan.
enum Scan { SCAN_GO_ON, SCAN_STOP, SCAN_END_NONE, SCAN_UNKNOWN };

// A command-line error: its message, and the scan stops.
Scan argumentError(ParseNotes &notes, int message) {
  printMessage(message);
  notes.error = true;
  return SCAN_STOP;
}

Scan macError(ParseNotes &notes, const char *text) {
  std::printf("%s\n", text);
  notes.error = true;
  return SCAN_STOP;
}

// Stricter than strtol, which also takes leading blanks, a sign and trailing text: "+3" and "3abc"
// both fail here, as does an empty string.
bool digitsOnly(const char *s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

Scan parseNic(const char *rest, unsigned &flags, int *nicNumber, ParseNotes &notes) {
  // strtol saturates instead of overflowing: huge values are simply out of range.
  errno = 0;
  long value = std::strtol(rest, nullptr, 10);
  // The range test comes before the cast to int, so nothing is stored for 0, -1, 33 or a text
  // without digits, which strtol turns into 0.
  if (errno == ERANGE || value < 1 || value > kMaxNic) return argumentError(notes, MSG_INVALID_NIC);
  // Compared before the new value replaces the old one; the flag bit shows that there is an old
  // one. Repeating the same number is no conflict.
  if ((flags & FLAG_NIC) && *nicNumber != static_cast<int>(value)) notes.repeated = "-nic=";
  *nicNumber = static_cast<int>(value);
  // "3abc" is controller 3 for a dump; a writing action wants what was meant.
  // Any -nic= of the line counts, not only the last.
  if (!digitsOnly(rest)) notes.nicNotDigits = true;
  flags |= FLAG_NIC;
  return SCAN_GO_ON;
}

Scan parseFile(const char *rest, unsigned &flags, char *fileName, ParseNotes &notes) {
  if (rest[0] == '-') return argumentError(notes, MSG_FILENAME_DASH);
  size_t len = std::strlen(rest);
  // Checked before the copy, which moves len + 1 bytes to include the terminating null and would
  // otherwise run past fileName.
  if (len > kMaxFileName) return argumentError(notes, MSG_FILENAME_LENGTH);
  if ((flags & FLAG_FILE) && std::strcmp(fileName, rest) != 0) notes.repeated = "-f=";
  std::memcpy(fileName, rest, len + 1);
  flags |= FLAG_FILE;
  return SCAN_GO_ON;
}

// Stores twelve digit values, one per byte, not six octets: 00022C050002 becomes 0, 0, 0, 2, 2,
// 12, 0, 5, 0, 0, 0, 2. They are gathered in a local array and copied out only after every test
// has passed, so a rejected address leaves an earlier one in macDigits intact.
Scan parseMac(char *rest, unsigned &flags, unsigned char *macDigits, ParseNotes &notes) {
  if (std::strlen(rest) != static_cast<size_t>(kMacDigits)) return macError(notes, kMacLengthMessage);
  upperCase(rest);
  bool valid = std::strcmp(rest, "000000000000") != 0 && std::strcmp(rest, "FFFFFFFFFFFF") != 0;
  unsigned char digits[kMacDigits];
  for (int i = 0; valid && i < kMacDigits; ++i) {
    int v = hexValue(rest[i]);
    valid = v >= 0;
    digits[i] = static_cast<unsigned char>(v);
  }
  if (!valid) return macError(notes, kMacValueMessage);
  // Bit 0 of the first octet (the low bit of its second digit) makes a
  // group address, which no station may carry.
  if (digits[1] & 0x1) return macError(notes, kMacMulticastMessage);
  if ((flags & FLAG_MAC) && std::memcmp(macDigits, digits, sizeof digits) != 0) notes.repeated = "-mac=";
  std::memcpy(macDigits, digits, sizeof digits);
  flags |= FLAG_MAC;
  return SCAN_GO_ON;
}

// An option without its value is passed over, as ever; a writing action
// takes it for a slip of the operator's.
Scan emptyValue(ParseNotes &notes, const char *option) {
  if (!notes.empty) notes.empty = option;
  return SCAN_GO_ON;
}

// One argument against the option table; `typed` is the copy as typed.
Scan parseOne(const char *upper, char *typed, unsigned &flags, int &immediate, char *fileName, int *nicNumber,
              unsigned char *macDigits, ParseNotes &notes) {
  for (const OptionRow &row : kOptions) {
    bool equal = std::strcmp(upper, row.option) == 0;
    // The prefix test lets -dumpall count as -dump, while -nic without the equals sign matches no
    // row and ends as SCAN_UNKNOWN.
    if (!equal && std::strncmp(upper, row.option, row.comparedLength) != 0) continue;
    switch (row.flag) {
      case FLAG_HELP:
      case FLAG_VERSION:
        if (equal) {
          immediate = row.flag == FLAG_HELP ? ACTION_HELP : ACTION_VERSION;
          return SCAN_STOP;
        }
        // -help and -version arrive here: they begin with a table option but are not equal to it,
        // and SCAN_END_NONE drops whatever was gathered before.
        argumentError(notes, MSG_UNKNOWN_PARAMETER);
        return SCAN_END_NONE;
      case FLAG_TEST:
      case FLAG_DUMP:
        flags |= row.flag;
        return SCAN_GO_ON;
      case FLAG_NIC:
        if (equal) return emptyValue(notes, "-nic=");
        return parseNic(upper + row.comparedLength, flags, nicNumber, notes);
      case FLAG_FILE:
        if (equal) return emptyValue(notes, "-f=");
        return parseFile(typed + row.comparedLength, flags, fileName, notes);
      default:
        if (equal) return emptyValue(notes, "-mac=");
        return parseMac(typed + row.comparedLength, flags, macDigits, notes);
    }
  }
  return SCAN_UNKNOWN;
}

// Burning OTP needs the whole command line accepted: anything that went
// wrong or is ambiguous cancels it.
int checkWritingAction(int action, ParseNotes &notes) {
  // Other actions pass through even with notes set; the tests below run in order, and only the
  // first that applies is printed.
  if (action != ACTION_IMAGE && action != ACTION_MAC) return action;
  if (notes.error)
    std::printf("Nothing written: the command line has an error.\n");
  else if (notes.repeated)
    std::printf("Nothing written: %s is given twice with different values.\n", notes.repeated);
  else if (notes.nicNotDigits)
    std::printf("Nothing written: the NIC number of -nic= must be decimal digits only.\n");
  else if (notes.empty)
    std::printf("Nothing written: %s is given without a value.\n", notes.empty);
  else if (notes.unknown)
    std::printf("Nothing written: %s is no option of this tool.\n", notes.unknown);
  else
    return action;
  notes.error = true;
  return ACTION_NONE;
}

// The action options given, in the order of the option table.
const struct {
  unsigned flag;
  const char *option;
} kActionOptions[] = {{FLAG_TEST, "-test"}, {FLAG_DUMP, "-dump"}, {FLAG_FILE, "-f="}, {FLAG_MAC, "-mac="}};

// One line for a set of options that chooses no action: two actions
// named, or the controller (or the image file of -test) missing.
void refuseIncomplete(unsigned flags, const ParseNotes &notes) {
  const char *given[4];
  int n = 0;
  for (const auto &a : kActionOptions)
    if (flags & a.flag) given[n++] = a.option;
  // -test goes with -f= (and -nic=): it and -f= are one action.
  bool twoActions = n > 2 || (n == 2 && !((flags & FLAG_TEST) && (flags & FLAG_FILE)));
  if (twoActions) {
    std::printf(kTwoActions, given[0], given[1]);
  } else if (!(flags & FLAG_NIC)) {
    if (notes.empty && std::strcmp(notes.empty, "-nic=") == 0)
      std::printf(kNicEmpty, given[0]);
    else
      std::printf(kNicMissing, given[0]);
  } else {
    std::printf(kTestWithoutFile);
  }
}

// The match is exact, so a superset is no action: -dump -nic=2 -f=x gives 0x38 and ends in
// ACTION_NONE.
int chooseAction(unsigned flags) {
  switch (flags) {
    case FLAG_DUMP | FLAG_NIC:
      return ACTION_DUMP;
    case FLAG_NIC | FLAG_FILE:
      return ACTION_IMAGE;
    case FLAG_TEST | FLAG_NIC | FLAG_FILE:
      return ACTION_TEST;
    case FLAG_NIC | FLAG_MAC:
      return ACTION_MAC;
    default:
      return ACTION_NONE;
  }
}

}  // namespace

int parseArguments(int argc, char **argv, char *fileName, int *nicNumber, unsigned char *macDigits,
                   ParseNotes *notesOut) {
  ParseNotes local;
  ParseNotes &notes = notesOut ? *notesOut : local;
  notes = ParseNotes();
  unsigned flags = 0;
  int immediate = ACTION_NONE;
  *nicNumber = 0;
  for (int i = 1; i < argc; ++i) {
    // The file name and the MAC digits come from the argument as typed.
    char *typed = strdup(argv[i]);
    char *upper = strdup(argv[i]);
    if (!typed || !upper) {
      std::printf("malloc error\n");
      notes.error = true;
      std::free(typed);
      std::free(upper);
      continue;
    }
    upperCase(upper);
    Scan scan = parseOne(upper, typed, flags, immediate, fileName, nicNumber, macDigits, notes);
    std::free(typed);
    std::free(upper);
    if (immediate != ACTION_NONE) return immediate;
    if (scan == SCAN_END_NONE) return ACTION_NONE;
    if (scan == SCAN_STOP) break;
    if (scan == SCAN_UNKNOWN && !notes.unknown) notes.unknown = argv[i];
  }
  if (flags == FLAG_NIC || flags == FLAG_FILE) {
    printMessage(MSG_PARAMETER_MISSING);
    notes.error = true;
    return ACTION_NONE;
  }
  // Only empty options (a script's variables all came out empty): not the
  // plain list, and not a success either.
  if (flags == 0 && notes.empty && !notes.error) {
    std::printf(kOnlyEmpty, notes.empty);
    notes.error = true;
    return ACTION_NONE;
  }
  int action = chooseAction(flags);
  if (action == ACTION_NONE && flags != 0) {
    // A station script whose NIC variable came out empty must not record a
    // programmed board: a set that names an action but cannot run it says why.
    if (!notes.error) refuseIncomplete(flags, notes);
    notes.error = true;
    return ACTION_NONE;
  }
  return checkWritingAction(action, notes);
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
bool listAll() {
  printListBanner();
  std::printf("NIC\tBUS\tDEV\tFUN\tSilicon\tMemory Type Present\n");
  std::printf("===\t===\t===\t===\t=====\t======================\n");
  return listControllers();
}

// The end of a run: a stop signal that arrived ends the process by it, once
// everything is back in order; a lost message makes the run fail.
int finish(int status) {
  bool written = outputIntact();
  endByPendingSignal();
  return written ? status : 1;
}
}  // namespace

int nvmProgMain(int argc, char **argv) {
  // Before anything is opened: no device or file may take descriptor 1.
  if (!prepareStandardStreams()) {
    std::fprintf(stderr, "%s: standard output is closed, nothing done\n", kToolName);
    return 1;
  }
  holdStopSignals();
  // The iNVM burns are 320 us apart and the done-bit polls pause 5 us: with
  // the default timer slack of 50 us every pause would run long.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  int status = 0;
  if (argc < 2) return finish(listAll() ? 0 : 1);
  char fileName[kFileNameSize] = {0};
  int nicNumber = 0;
  unsigned char macDigits[kMacDigits] = {0};
  ParseNotes notes;
  int action = parseArguments(argc, argv, fileName, &nicNumber, macDigits, &notes);
  // A printed command-line error makes the run fail, whatever ran after it.
  status = notes.error ? 1 : 0;
  switch (action) {
    case ACTION_HELP:
      printHelp();
      break;
    case ACTION_VERSION:
      printVersionBanner();
      break;
    case ACTION_TEST:
      std::printf("Test run...\nNot Implemented\n");
      status = 1;
      break;
    case ACTION_DUMP:
      printVersionBanner();
      if (!outputIntact() || dumpNvm(nicNumber) != 0) status = 1;
      break;
    case ACTION_IMAGE:
      printVersionBanner();
      if (!outputIntact() || programImage(nicNumber, fileName) != 0) status = 1;
      break;
    case ACTION_MAC: {
      printVersionBanner();
      const unsigned char *d = macDigits;
      std::printf("Writing MAC=%X%X:%X%X:%X%X:%X%X:%X%X:%X%X\n", d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8],
                  d[9], d[10], d[11]);
      // Nothing is burnt that the operator cannot be told about.
      if (!outputIntact() || programMac(nicNumber, macDigits) != 0) status = 1;
      break;
    }
    case ACTION_LIST:
      if (!listAll()) status = 1;
      break;
    default:
      break;
  }
  return finish(status);
}
