// nvmProg's argument parser: which action each command line chooses, what it
// prints, and the values it hands to the actions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvmProgCli.h"
#include "texts.h"

namespace {

using namespace texts;
// Runs command lines through parseArguments with standard output captured, and checks the chosen
// action, the printed text and the values stored through its pointers. parse() builds the argument
// array, makes the call and returns the outcome as one Parsed. The table test compares action and
// text for many edge cases; the tests after it look at the error note, the NIC number, the file
// name and the MAC digits.
const std::string &kNothing = kNothingWritten;

// Outcome of one call. Where the parser stores nothing, nic stays -1, file is empty and mac holds
// twelve zeros.
struct Parsed {
  int action;
  std::string out;
  int nic;
  std::string file;
  std::vector<int> mac;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "nvmProg");
  std::vector<char *> argv;
  // The pointers are taken only after the program name is inserted, because inserting moves the
  // strings. Each points into args, which must outlive the call.
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  char file[kFileNameSize];
  std::memset(file, 0, sizeof file);
  unsigned char mac[kMacDigits] = {0};
  int nic = -1;
  testing::internal::CaptureStdout();
  // The count comes from args, so the closing null pointer in argv is not counted.
  int action = parseArguments(static_cast<int>(args.size()), argv.data(), file, &nic, mac);
  // Flushed before the capture ends, so that text still buffered by stdio is part of the result.
  std::fflush(stdout);
  Parsed p{action, testing::internal::GetCapturedStdout(), nic, file, {}};
  for (unsigned char d : mac) p.mac.push_back(d);
  return p;
}

struct Case {
  std::vector<std::string> args;
  int action;
  std::string out;
};

class ParserTable : public testing::TestWithParam<Case> {};

TEST_P(ParserTable, ChoosesActionAndPrints) {
  const Case &c = GetParam();
  Parsed p = parse(c.args);
  EXPECT_EQ(p.action, c.action);
  EXPECT_EQ(p.out, c.out);
}

// Longest file name the parser takes: the table expects 83 characters to be accepted and 84, with
// the added "b", to be refused.
const std::string kLong83(83, 'a');

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ParserTable,
    testing::Values(
        Case{{"-h"}, ACTION_HELP, ""}, Case{{"-HELP"}, ACTION_NONE, kMsg7}, Case{{"-H2"}, ACTION_NONE, kMsg7},
        Case{{"-VERSION"}, ACTION_NONE, kMsg7}, Case{{"-nic=1", "-dump", "-help"}, ACTION_NONE, kMsg7},
        Case{{"-nic=1", "-h"}, ACTION_HELP, ""}, Case{{"-ver", "-nic=1", "-dump"}, ACTION_VERSION, ""},
        Case{{"-nic=1", "-dump", "-VeR"}, ACTION_VERSION, ""}, Case{{"-nic=2"}, ACTION_NONE, kMsg6},
        Case{{"-f=image.txt"}, ACTION_NONE, kMsg6}, Case{{"-dump"}, ACTION_NONE, nicMissing("-dump")},
        Case{{"-mac=00022C050002"}, ACTION_NONE, nicMissing("-mac=")}, Case{{"-nic=33", "-dump"}, ACTION_NONE, kMsg3},
        Case{{"-nic=0", "-dump"}, ACTION_NONE, kMsg3}, Case{{"-nic=-1", "-dump"}, ACTION_NONE, kMsg3},
        Case{{"-nic=abc", "-dump"}, ACTION_NONE, kMsg3},
        Case{{"-nic=99999999999999999999", "-dump"}, ACTION_NONE, kMsg3},
        Case{{"-nic=4294967297", "-dump"}, ACTION_NONE, kMsg3},
        Case{{"-nic=1", "-f=-x"}, ACTION_NONE, kMsg8 + kMsg6},
        Case{{"-nic=1", "-f=" + kLong83 + "b"}, ACTION_NONE, kMsg4 + kMsg6},
        Case{{"-nic=1", "-f=" + kLong83}, ACTION_IMAGE, ""},
        Case{{"-nic=1", "-dump", "-mac=123"}, ACTION_DUMP, kMacLength},
        Case{{"-nic=1", "-mac=ffffffffffff"}, ACTION_NONE, kMacValue + kMsg6},
        Case{{"-nic=1", "-mac=000000000000"}, ACTION_NONE, kMacValue + kMsg6},
        Case{{"-nic=1", "-mac=00:02:2C:05:00:02"}, ACTION_NONE, kMacLength + kMsg6},
        Case{{"-nic=1", "-mac=00022C05000G"}, ACTION_NONE, kMacValue + kMsg6},
        Case{{"-test", "-nic=1", "-f=x"}, ACTION_TEST, ""},
        // A set that names an action but cannot run it says why.
        Case{{"-nic=1", "-f=a", "-mac=00022C050002"}, ACTION_NONE, twoActions("-f=", "-mac=")},
        Case{{"-nic=1", "-dump", "-f=a"}, ACTION_NONE, twoActions("-dump", "-f=")},
        Case{{"-f=a", "-dump"}, ACTION_NONE, twoActions("-dump", "-f=")},
        Case{{"-mac=00022C050002", "-dump", "-nic=1"}, ACTION_NONE, twoActions("-dump", "-mac=")},
        Case{{"-nic=1", "-test", "-dump"}, ACTION_NONE, twoActions("-test", "-dump")},
        Case{{"-mac=00022C050002", "-test", "-nic=1"}, ACTION_NONE, twoActions("-test", "-mac=")},
        Case{{"-f=a", "-test"}, ACTION_NONE, nicMissing("-test")},
        Case{{"-test", "-nic=1"}, ACTION_NONE, kTestWithoutFile},
        Case{{"-nic=", "-dump"}, ACTION_NONE, nicEmpty("-dump")},
        Case{{"-nic=", "-mac=00022C050002"}, ACTION_NONE, nicEmpty("-mac=")},
        Case{{"-f=", "-mac="}, ACTION_NONE, onlyEmpty("-f=")},
        Case{{"-nic=", "-mac="}, ACTION_NONE, onlyEmpty("-nic=")},
        Case{{"-mac=", "other"}, ACTION_NONE, onlyEmpty("-mac=")},
        // An error message already said what went wrong: no second one.
        Case{{"-mac=00022C050002", "-nic=33"}, ACTION_NONE, kMsg3},
        Case{{"other", "-dumpall", "-nic=4"}, ACTION_DUMP, ""}, Case{{"-nic=1", "-testing", "-f=x"}, ACTION_TEST, ""},
        // Writing actions need the whole command line accepted and unambiguous.
        Case{{"-nic=1", "-f=a", "-nic=33"}, ACTION_NONE, kMsg3 + kNothing},
        Case{{"-nic=1", "-mac=00022C050002", "-mac=0002"}, ACTION_NONE, kMacLength + kNothing},
        Case{{"-nic=1O", "-mac=00022C050002"}, ACTION_NONE, kNotDigits},
        Case{{"-nic=1", "-f=a", "-f=b"}, ACTION_NONE, "Nothing written: -f= is given twice with different values.\n"},
        Case{{"-nic=1", "-f=a", "-f=a", "-nic=01"}, ACTION_IMAGE, ""},
        Case{{"-nic=1", "-mac=030000000001"}, ACTION_NONE, kMulticast + kMsg6},
        Case{{"-nic=1O", "-dump", "-nic=2"}, ACTION_DUMP, ""}));

TEST(Parser, NotesSayWhetherACommandLineErrorWasPrinted) {
  for (auto [args, error] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"-nic=1", "-dump"}, false}, {{"-dump"}, true}, {{"other"}, false}, {{"-nic=1", "-dump", "-mac=123"}, true},
           {{"-nic=2"}, true}, {{"-HELP"}, true}, {{"-nic=1O", "-f=a"}, true}, {{"-nic=1O", "-dump"}, false}}) {
    args.insert(args.begin(), "nvmProg");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    char file[kFileNameSize] = {0};
    unsigned char mac[kMacDigits] = {0};
    int nic = 0;
    ParseNotes notes;
    testing::internal::CaptureStdout();
    parseArguments(static_cast<int>(argv.size()), argv.data(), file, &nic, mac, &notes);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(notes.error, error) << args[1];
  }
}

// Reading stops at the first character that is no digit, so "3abc" gives 3; a leading space or
// plus sign is skipped. 32 is the highest number accepted, as the table refuses 33.
TEST(Parser, NicNumberTakesLeadingDigitsAndSign) {
  for (auto [arg, nic] : std::vector<std::pair<std::string, int>>{{"-Nic=3abc", 3}, {"-nic=+5", 5}, {"-NIC=32", 32}, {"-nic= 7", 7}}) {
    Parsed p = parse({arg, "-DUMP"});
    EXPECT_EQ(p.action, ACTION_DUMP) << arg;
    EXPECT_EQ(p.nic, nic) << arg;
  }
}

// Options match in either case, so this guards against folding the whole argument: "Image.TXT"
// must arrive as typed.
TEST(Parser, FileNameKeepsLetterCase) {
  Parsed p = parse({"-nic=1", "-f=Image.TXT"});
  EXPECT_EQ(p.action, ACTION_IMAGE);
  EXPECT_EQ(p.file, "Image.TXT");
  EXPECT_EQ(p.nic, 1);
}

// The parser stores one hexadecimal digit per element, not one byte: "2c" becomes 2 and 0xC.
TEST(Parser, MacDigitsInTypedOrderWhateverTheCase) {
  Parsed p = parse({"-nic=2", "-mac=00022c05aBcF"});
  EXPECT_EQ(p.action, ACTION_MAC);
  EXPECT_EQ(p.mac, (std::vector<int>{0, 0, 0, 2, 2, 0xC, 0, 5, 0xA, 0xB, 0xC, 0xF}));
}

}  // namespace
