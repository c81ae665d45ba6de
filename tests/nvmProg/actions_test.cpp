// nvmProg's dump, image and MAC actions end to end: the program on the
// simulated board, the controller model behind its mapped window, and the
// controller's state (kept in the board root) afterwards. Every refusal
// row checks the message, the exit status and that no iNVM dword and no
// protect register was stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "badimages.h"
#include "board.h"
#include "dumpfiles.h"
#include "nic_controller.h"
#include "texts.h"

namespace {

// BAR0 of each NIC, spelled as in the board's PCI list: lower-case hex without 0x. The string is
// also the tail of the controller's state file name, such as nic-f7e00000, so the two spellings
// must stay equal.
const char kBar210[] = "f7e00000";
const char kBar82574[] = "f7c00000";
// The last output line of an image or MAC run that got as far as programming and failed; the
// reason stands on the line before it. Command line errors end with other texts.
const char kFailed[] = "Failed to write to INVM\n";

// The program's version text comes from a golden file, so the expected outputs below need no edit
// when it changes.
std::string banner() { return testing_board::readHostFile(std::string(GOLDEN_DIR) + "/version.txt"); }

// The board's PCI list with the I210's BAR0 (field 4) replaced.
std::string listWithI210Bar(const std::string &bar0) {
  // Tab-separated lines in the format of /proc/bus/pci/devices: bus and devfn first (0100 is bus
  // 1, device 0, function 0), then vendor and device, the interrupt and BAR0. The first line is no
  // supported NIC and gets no number, so the I210 stays NIC 1 and the 82574 NIC 2.
  return "0000\t80863c00\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
         "0100\t80861533\t7d\t" + bar0 + "\t0\tf7f0000c\t0\t0\t0\t0\t100000\t0\t4000\t0\t0\t0\t0\tigb\n"
         "0200\t808610d3\t7e\tf7c00000\t0\tf7d00000\t0\t0\t0\t0\t20000\t0\t80000\t0\t0\t0\t0\te1000e\n";
}

// Every test gets a board of its own, and the controllers' state is kept in files under its root.
// Several nvmProg runs in one test therefore see what the earlier ones burnt, while nothing
// carries over to the next test.
class Actions : public testing::Test {
protected:
  // `boardsim init` gives the board an I210 (NIC 1, iNVM) and an 82574 (NIC
  // 2). Virtual time: the pauses and bounded waits pass at once.
  Actions() : board({"--vtime"}) {}
  // Runs the program with the board root as current directory, so that relative names such as
  // img.txt and the dump file resolve there, and checks the exit status. The old directory is
  // restored before the status check. The checks are EXPECT_ because ASSERT_ cannot be used in a
  // function that returns a value.
  testing_board::Result nvmProg(std::vector<std::string> args, int status) {
    // The dump file goes to the current directory: the board root's.
    std::vector<std::string> argv = {NVMPROG_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    char cwd[4096];
    std::string saved = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(board.root().c_str()), 0);
    auto r = board.run(argv);
    EXPECT_EQ(chdir(saved.c_str()), 0);
    std::string shown;
    // The arguments go into the failure message, since one test often runs the program several
    // times.
    for (const std::string &a : args) shown += " " + a;
    EXPECT_EQ(r.status, status) << shown << "\n" << r.out << r.err;
    return r;
  }
  std::string statePath(const char *bar) { return board.root() + "/.boardsim/state/nic-" + bar; }
  nicsim::NicState state(const char *bar) {
    nicsim::NicState s;
    // Fails the test when there is no state file. Tests in which the controller may never have
    // been touched call loadStateFile themselves and accept its absence.
    EXPECT_TRUE(nicsim::loadStateFile(statePath(bar), s));
    return s;
  }
  // Has to come before the nvmProg run that is to find this state.
  void setState(const char *bar, const nicsim::NicState &s) { ASSERT_TRUE(nicsim::saveStateFile(statePath(bar), s)); }
  // Stores the log shows into the iNVM dwords or the protect register.
  std::vector<std::string> otpStores() {
    // The whole log is scanned, so a test that made earlier runs calls board.clearLog() before the
    // run it wants to judge.
    std::vector<std::string> stores;
    for (const std::string &line : board.log()) {
      // The last " at 0x" in the line is taken, and at + 6 skips exactly those six characters.
      // Lines of other kinds, or without an offset, are passed over before stoul could throw on
      // them.
      size_t at = line.rfind(" at 0x");
      if (line.compare(0, 4, "mem ") != 0 || at == std::string::npos) continue;
      unsigned long offset = std::stoul(line.substr(at + 6), nullptr, 16);
      // The iNVM window is 64 dwords of 4 bytes, 256 in all: dword 0 is at 0x12120 and dword 63 at
      // 0x1221C. The single offset 0x12324 is the protect register.
      if (offset == 0x12324 || (offset >= 0x12120 && offset < 0x12120 + 256)) stores.push_back(line);
    }
    return stores;
  }
  testing_board::Board board;
};

// Follows one controller through four MAC runs and a dump. The order matters: each step builds on
// the dwords burnt by the ones before it.
TEST_F(Actions, MacIntoBlankInvmThenDumpThenTheSameMacAgain) {
  auto r = nvmProg({"-nic=1", "-mac=00022c050002"}, 0);
  // Three dwords are used and 60 are reported free, and after nine the report below says 54. The
  // program's count is thus 63 less the used ones, although the dump shows 64 dwords.
  EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\nWriting verification is successful\n"
                              "60 free iNVM dwords remain\n");
  nicsim::NicState s = state(kBar210);
  // Each record carries two address bytes in its upper half, the earlier one lower: 00 02 gives
  // 0200, 2C 05 gives 052C and 00 02 gives 0200 again. The lower half grows by 0x200 from one
  // record to the next.
  EXPECT_EQ(s.invm[0], 0x02000019u);
  EXPECT_EQ(s.invm[1], 0x052C0219u);
  EXPECT_EQ(s.invm[2], 0x02000419u);
  // The dword behind the three records is still blank and the protect register unwritten, so later
  // records can be added.
  EXPECT_EQ(s.invm[3], 0u);
  EXPECT_EQ(s.invmProtect, 0u);

  r = nvmProg({"-nic=1", "-dump"}, 0);
  EXPECT_EQ(r.out, banner());
  std::string dump = board.read("/I210NIC.otp");
  // A dump line is eight dwords of eight digits, each followed by a space or the newline: 8 * 9 =
  // 72 characters.
  EXPECT_EQ(dump.substr(0, 72), "02000019 052C0219 02000419 00000000 00000000 00000000 00000000 00000000\n");
  // 64 dwords of nine characters, less the separator that the last one does not have: 575 bytes.
  EXPECT_EQ(dump.size(), 64u * 9 - 1);

  // The same MAC again: already the newest, nothing burnt.
  board.clearLog();
  // Upper-case digits this time: the comparison is by address, not by how it was typed.
  r = nvmProg({"-nic=1", "-mac=00022C050002"}, 0);
  EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\n"
                              "The iNVM's newest MAC address records already hold this address, nothing written\n");
  EXPECT_EQ(otpStores(), std::vector<std::string>{});
  EXPECT_EQ(state(kBar210).invm[3], 0u);

  // Another MAC goes behind; then the first one is no longer the newest.
  nvmProg({"-nic=1", "-mac=00022C050004"}, 0);
  // The first address is still in dwords 0 to 2, but the newest records are now those of
  // 00022C050004 in dwords 3 to 5. It must be burnt once more, into dwords 6 to 8.
  r = nvmProg({"-nic=1", "-mac=00022C050002"}, 0);
  EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\nWriting verification is successful\n"
                              "54 free iNVM dwords remain\n");
  s = state(kBar210);
  EXPECT_EQ(s.invm[5], 0x04000419u);
  EXPECT_EQ(s.invm[6], 0x02000019u);
  EXPECT_EQ(s.invm[8], 0x02000419u);
}

TEST_F(Actions, BlankInvmDump) {
  auto r = nvmProg({"-nic=1", "-dump"}, 0);
  EXPECT_EQ(r.out, banner() + "Device is BLANK!\n");
  std::string dump = board.read("/I210NIC.otp");
  // The last dword's 8 digits, a newline and the 14 characters of the blank note with its newline
  // make 23. A blank dump is thus 15 bytes longer than a programmed one, 590 instead of 575.
  EXPECT_EQ(dump.substr(dump.size() - 23), "00000000\nOTP is BLANK!\n");
}

TEST_F(Actions, FlashDumpOf82574) {
  nicsim::NicState s = nicsim::powerOnState(nicsim::FAMILY_82574, true);
  // A pattern that differs in every word, so a skipped, repeated or swapped word shows. Word 0 is
  // 5A5A, and the last one, 2047 or 0x7FF, is 5DA5.
  for (uint32_t i = 0; i < 2048; ++i) s.nvm[i] = static_cast<uint16_t>(i ^ 0x5A5A);
  setState(kBar82574, s);
  auto r = nvmProg({"-nic=2", "-dump"}, 0);
  EXPECT_EQ(r.out, banner());
  std::string dump = board.read("/82574NIC.otp");
  // 2048 words of four digits and a separator, without the last separator: 10239 bytes.
  ASSERT_EQ(dump.size(), 2048u * 5 - 1);
  EXPECT_EQ(dump.substr(0, 40), "5A5A 5A5B 5A58 5A59 5A5E 5A5F 5A5C 5A5D\n");
  EXPECT_EQ(dump.substr(dump.size() - 4), "5DA5");
  // Each word is read exactly once.
  EXPECT_EQ(state(kBar82574).nvmReads, 2048u);
}

TEST_F(Actions, ImageIntoInvmAndConflictingImageRefused) {
  // The comment line starting with a semicolon must be skipped; the three dwords are the ones the
  // MAC test burns.
  board.write("/img.txt", "; MAC records\n02000019 052C0219 02000419\n");
  auto r = nvmProg({"-nic=1", "-f=img.txt"}, 0);
  EXPECT_EQ(r.out, banner() + "Writing verification is successful\n");
  EXPECT_EQ(state(kBar210).invm[1], 0x052C0219u);

  // Disagrees with dword 1 as burnt: nothing written, not even the protect register.
  board.write("/other.txt", "02000019 00000219\n");
  board.clearLog();
  r = nvmProg({"-nic=1", "-f=other.txt"}, 1);
  EXPECT_EQ(r.out, banner() +
                       "iNVM dword 1 holds 052C0219: 00000219 would need burnt bits cleared, nothing written\n"
                       "Failed to write to INVM\n");
  EXPECT_EQ(otpStores(), std::vector<std::string>{});
  EXPECT_EQ(state(kBar210).invm[1], 0x052C0219u);

  r = nvmProg({"-nic=1", "-f=missing.txt"}, 1);
  EXPECT_EQ(r.out, banner() + "Unable to open specified file:  missing.txt\nFailed to write to INVM\n");
}

TEST_F(Actions, FlashControllersAreOnlyDumped) {
  // This test writes no img.txt, so the answer also shows that the flash controller is refused
  // before the image file is opened.
  EXPECT_EQ(nvmProg({"-nic=2", "-f=img.txt"}, 1).out, banner() + "External flash is not supported\n");
  EXPECT_EQ(nvmProg({"-nic=2", "-mac=00022C050002"}, 1).out,
            banner() + "Writing MAC=00:02:2C:05:00:02\nExternal flash is not supported for MAC address\n");
}

TEST_F(Actions, NoControllerWithTheNumberIsSaidForEveryAction) {
  board.write("/img.txt", "00000019\n");
  const std::string none = "No controller with NIC number 3, nothing done.\n";
  // The MAC line is printed before the controller is looked up, so it appears even when there is
  // none; the image and dump actions print only the refusal.
  EXPECT_EQ(nvmProg({"-nic=3", "-mac=00022C050002"}, 1).out, banner() + "Writing MAC=00:02:2C:05:00:02\n" + none);
  EXPECT_EQ(nvmProg({"-nic=3", "-f=img.txt"}, 1).out, banner() + none);
  EXPECT_EQ(nvmProg({"-nic=3", "-dump"}, 1).out, banner() + none);
  EXPECT_FALSE(board.exists("/82574NIC.otp"));
}

TEST_F(Actions, NoWindowKeepsAnEarlierDumpAndFailsProgramming) {
  board.write("/I210NIC.otp", "earlier dump");
  // The fault stays set for both runs below. Errno 12 in the expected text is ENOMEM.
  board.fault("/dev/mem mmap ENOMEM");
  auto r = nvmProg({"-nic=1", "-dump"}, 1);
  std::string tail = ", file nvmProg/PciEeprom (12) [Cannot allocate memory]\nNo NVM detected on NIC 1, nothing dumped.\n";
  // Only the end of the output is compared. Without this check a shorter output would make the
  // subtraction wrap around and substr throw.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
  tail = ", file nvmProg/PciEeprom (12) [Cannot allocate memory]\nFailed to write to INVM\n";
  r = nvmProg({"-nic=1", "-mac=00022C050002"}, 1);
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// --- command lines -----------------------------------------------------------

struct CommandLine {
  std::vector<std::string> args;
  std::string out;  // after the banner when `banner` is set
  int status;
  bool banner;
};

// Actions is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CommandLines : public Actions, public testing::WithParamInterface<CommandLine> {};

TEST_P(CommandLines, PrintStatusAndBurnNothing) {
  const CommandLine &c = GetParam();
  // Both images are valid and exist for every row, so a refusal comes from the command line and
  // not from a missing or bad file.
  board.write("/img.txt", "00000019 00000219\n");
  board.write("/other.txt", "00000419\n");
  board.clearLog();
  auto r = nvmProg(c.args, c.status);
  EXPECT_EQ(r.out, (c.banner ? banner() : "") + c.out);
  EXPECT_EQ(otpStores(), std::vector<std::string>{});
  nicsim::NicState s;  // no state yet: the controller is as after power-on
  if (nicsim::loadStateFile(statePath(kBar210), s)) {
    EXPECT_EQ(s.invm[0], 0u);
  }
}

using namespace texts;

// `banner` is false where the banner is not the first thing printed. In the row with -dump and
// -mac=123 the length error comes before it, so the banner is part of the expected text, and the
// dump still runs although the status is 1. Two different -nic= values stop a writing action, but
// not a dump.
INSTANTIATE_TEST_SUITE_P(
    Refused, CommandLines,
    testing::Values(
        // An argument error after a writing action's options cancels it.
        CommandLine{{"-nic=1", "-f=img.txt", "-nic=33"}, kMsg3 + kNothingWritten, 1, false},
        CommandLine{{"-nic=1", "-mac=00022C050002", "-mac=00022C05000G"}, kMacValue + kNothingWritten, 1, false},
        CommandLine{{"-nic=1", "-mac=00022C050002", "-mac=123"}, kMacLength + kNothingWritten, 1, false},
        CommandLine{{"-nic=1", "-f=img.txt", "-f=-oops"}, kMsg8 + kNothingWritten, 1, false},
        CommandLine{{"-nic=1", "-f=img.txt", "-f=" + std::string(84, 'a')},
                    kMsg4 + kNothingWritten, 1, false},
        CommandLine{{"-nic=1", "-f=img.txt", "-HELP"}, kMsg7, 1, false},
        // A writing action wants the NIC number as digits only.
        CommandLine{{"-nic=1O", "-mac=00022C050002"}, kNotDigits, 1, false},
        CommandLine{{"-nic=+1", "-f=img.txt"}, kNotDigits, 1, false},
        CommandLine{{"-nic= 1", "-f=img.txt"}, kNotDigits, 1, false},
        CommandLine{{"-nic=1O", "-nic=1", "-f=img.txt"}, kNotDigits, 1, false},
        CommandLine{{"-nic=1O", "-nic=1", "-mac=00022C050002"}, kNotDigits, 1, false},
        // An option left without its value, or an argument the tool does not
        // know, is a slip: nothing is burnt from such a line.
        CommandLine{{"-nic=1", "-f=img.txt", "-f="}, "Nothing written: -f= is given without a value.\n", 1, false},
        CommandLine{{"-nic=1", "-nic=", "-mac=00022C050002"},
                    "Nothing written: -nic= is given without a value.\n", 1, false},
        CommandLine{{"-nic=1", "-mac=00022C050002", "-mac="},
                    "Nothing written: -mac= is given without a value.\n", 1, false},
        CommandLine{{"-nic=1", "-f=img.txt", "--nic=2"},
                    "Nothing written: --nic=2 is no option of this tool.\n", 1, false},
        CommandLine{{"-nic=1", "-f=img.txt", "-dmp"}, "Nothing written: -dmp is no option of this tool.\n", 1,
                    false},
        // The same option twice with different values.
        CommandLine{{"-nic=1", "-nic=2", "-f=img.txt"},
                    "Nothing written: -nic= is given twice with different values.\n", 1, false},
        CommandLine{{"-nic=1", "-f=img.txt", "-f=other.txt"},
                    "Nothing written: -f= is given twice with different values.\n", 1, false},
        CommandLine{{"-nic=1", "-mac=00022C050002", "-MAC=00022C050004"},
                    "Nothing written: -mac= is given twice with different values.\n", 1, false},
        // A group address is no station's.
        CommandLine{{"-nic=1", "-mac=010203040506"}, kMulticast + kMsg6, 1, false},
        CommandLine{{"-nic=1", "-mac=FF0203040506"}, kMulticast + kMsg6, 1, false},
        CommandLine{{"-nic=1", "-mac=ffffffffffff"}, kMacValue + kMsg6, 1, false},
        CommandLine{{"-nic=1", "-f=-x"}, kMsg8 + kMsg6, 1, false},
        CommandLine{{"-nic=1"}, kMsg6, 1, false},
        CommandLine{{"-test", "-nic=1", "-f=img.txt"}, "Test run...\nNot Implemented\n", 1, false},
        // Asked for nothing: nothing printed, success.
        CommandLine{{"-dump"}, "", 0, false}, CommandLine{{"-mac=00022C050002"}, "", 0, false},
        CommandLine{{"-nic=", "-dump"}, "", 0, false},
        CommandLine{{"-nic=1", "-f=img.txt", "-mac=00022C050002"}, "", 0, false},
        // The dump keeps every rule of its command line.
        CommandLine{{"-nic=1", "-dump", "-mac=123"}, kMacLength + banner() + "Device is BLANK!\n", 1, false},
        CommandLine{{"-Nic=1abc", "-DUMP"}, "Device is BLANK!\n", 0, true},
        CommandLine{{"-nic=2", "-dump", "-nic=1"}, "Device is BLANK!\n", 0, true}));

TEST_F(Actions, RepeatedOptionWithTheSameValueStillProgramsOnce) {
  board.write("/img.txt", "00000019 00000219\n");
  // The counterpart of the rows with differing values: a repeat with an equal value is no
  // conflict, also when the option is spelled -NIC=. The success line must appear once.
  auto r = nvmProg({"-nic=1", "-f=img.txt", "-NIC=1", "-f=img.txt"}, 0);
  EXPECT_EQ(r.out, banner() + "Writing verification is successful\n");
  EXPECT_EQ(state(kBar210).invm[1], 0x219u);
}

// --- image files -------------------------------------------------------------

class BadImageFiles : public Actions, public testing::WithParamInterface<BadImage> {};

// `why` is the reason expected in the message for the row's text. The image is checked as a whole,
// so good dwords ahead of the bad place must not be burnt either.
TEST_P(BadImageFiles, RefusedWholeBeforeAnyStore) {
  const BadImage &c = GetParam();
  board.write("/img.txt", c.text);
  board.clearLog();
  auto r = nvmProg({"-nic=1", "-f=img.txt"}, 1);
  EXPECT_EQ(r.out, banner() + "Image file img.txt refused, " + c.why + "\n" + kFailed);
  EXPECT_EQ(otpStores(), std::vector<std::string>{});
  nicsim::NicState s;  // no state yet: the controller is as after power-on
  if (nicsim::loadStateFile(statePath(kBar210), s)) {
    for (uint32_t v : s.invm) EXPECT_EQ(v, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadImageFiles, testing::ValuesIn(badImages()),
                         [](const testing::TestParamInfo<BadImage> &i) { return i.param.name; });

TEST_F(Actions, ImageThatIsNoRegularFileIsRefusedAtOnce) {
  // /dev/zero never ends, so a program that read it before checking the file type would not come
  // back; the board root is a directory. Both paths are absolute and do not depend on the current
  // directory.
  for (const std::string &path : {std::string("/dev/zero"), board.root()}) {
    board.clearLog();
    auto r = nvmProg({"-nic=1", "-f=" + path}, 1);
    EXPECT_EQ(r.out, banner() + "Image file " + path + " refused, not a regular file\n" + kFailed);
    EXPECT_EQ(otpStores(), std::vector<std::string>{});
  }
}

// --- the target ----------------------------------------------------------------

struct Target {
  // Used as the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::string bar0;      // of the I210 in the PCI list
  uint32_t behindBar;    // what answers there
  // The refusal without its newline, which the test adds.
  std::string says;
};

class Targets : public Actions, public testing::WithParamInterface<Target> {};

TEST_P(Targets, RefusedBeforeAnyStore) {
  const Target &t = GetParam();
  board.write("/proc/bus/pci/devices", listWithI210Bar(t.bar0));
  // Only the rows that keep the address f7e00000 change what answers there, so the state can go
  // under kBar210. The other rows must be refused from the BAR value alone.
  if (t.behindBar != nicsim::BAR_CONTROLLER) {
    nicsim::NicState s = nicsim::powerOnState(nicsim::FAMILY_I210, false);
    s.behindBar = t.behindBar;
    setState(kBar210, s);
  }
  board.write("/img.txt", "00000019\n");
  board.write("/I210NIC.otp", "earlier dump");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"-nic=1", "-mac=00022C050002"}, {"-nic=1", "-f=img.txt"}, {"-nic=1", "-dump"}}) {
    board.clearLog();
    auto r = nvmProg(args, 1);
    // args[1][1] is the letter after the dash: m for -mac, whose line is printed before the target
    // is checked.
    std::string expected = banner() + (args[1][1] == 'm' ? "Writing MAC=00:02:2C:05:00:02\n" : "") + t.says + "\n";
    EXPECT_EQ(r.out, expected) << args[1];
    EXPECT_EQ(otpStores(), std::vector<std::string>{});
    // Wider than otpStores(): no line with the log's store arrow may appear, whatever the offset,
    // so a refused target gets no register write at all.
    for (const std::string &line : board.log()) EXPECT_EQ(line.find(" <- "), std::string::npos) << line;
  }
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
}

// Bit 0 of a BAR marks I/O space, hence E001. 128 KiB is 0x20000, and F7E10000 leaves a remainder
// of 0x10000. Reads that no PCI device answers return all ones, which tells an empty address from
// plain memory reading 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Targets,
    testing::Values(
        Target{"Unassigned", "0", nicsim::BAR_CONTROLLER, "NIC 1: BAR0 is not assigned; nothing done."},
        Target{"IoBar", "0000e001", nicsim::BAR_CONTROLLER,
               "NIC 1: BAR0 E001 is an I/O BAR, not a register window; nothing done."},
        Target{"Unaligned", "f7e10000", nicsim::BAR_CONTROLLER,
               "NIC 1: BAR0 F7E10000 is not aligned to the 128 KiB register window; nothing done."},
        Target{"PlainMemory", "f7e00000", nicsim::BAR_PLAIN_MEMORY,
               "NIC 1: no controller behind BAR0 F7E00000 (control, status and NVM control registers read 0); "
               "nothing done."},
        Target{"NoDevice", "f7e00000", nicsim::BAR_NO_DEVICE,
               "NIC 1: no device answers at F7E00000 (control, status and NVM control registers read FFFFFFFF); "
               "nothing done."}),
    [](const testing::TestParamInfo<Target> &i) { return i.param.name; });

TEST_F(Actions, RefusedTargetStillGetsItsRowInTheList) {
  board.write("/proc/bus/pci/devices", listWithI210Bar("0000e001"));
  // Without arguments the program lists the controllers. The refused I210 keeps its number with
  // the type UNKNOWN, the 82574 behind it is listed as usual, and the status is 0.
  auto r = nvmProg({}, 0);
  EXPECT_NE(r.out.find("NIC 1: BAR0 E001 is an I/O BAR, not a register window; nothing done.\n"
                       " 1\t1\t 0\t 0\tI210\t     UNKNOWN\n"
                       " 2\t2\t 0\t 0\t82574\t     FLASH\n"),
            std::string::npos)
      << r.out;
}

// --- the dump file -------------------------------------------------------------

TEST_F(Actions, DumpWriteErrorIsReportedAndLeavesNoFile) {
  board.write("/I210NIC.otp", "earlier dump");
  // This has to happen before the limit is set, or sizing that file could fail with EFBIG in place
  // of the dump.
  nvmProg({}, 0);  // the board's physical memory file takes its size
  // A file-size limit below the dump's 590 bytes; the write fails with
  // EFBIG instead of the signal.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limit = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. A child process
  // inherits both the limit and the ignored signal, also across exec.
  limit.rlim_cur = 300;
  void (*old)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto r = nvmProg({"-nic=1", "-dump"}, 1);
  // Restored before the checks, so the test program's own writes are not limited.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old);
  EXPECT_EQ(r.out, banner() + "Could not write the dump file ./I210NIC.otp: File too large\n");
  // The earlier dump survives a failed write, so the program must not truncate it in place.
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
  EXPECT_FALSE(dumpfiles::temporaryLeft(board.root(), "I210NIC.otp."));
}

TEST_F(Actions, DumpReplacesAPlantedLinkInsteadOfFollowingIt) {
  std::string target = board.root() + "/precious";
  board.write("/precious", "keep me");
  ASSERT_EQ(symlink(target.c_str(), board.path("/I210NIC.otp").c_str()), 0);
  nvmProg({"-nic=1", "-dump"}, 0);
  EXPECT_EQ(board.read("/precious"), "keep me");
  std::string dump = board.read("/I210NIC.otp");
  // The blank dump of 575 + 15 bytes is under the dump's own name now, and not in the file the
  // link pointed to.
  EXPECT_EQ(dump.size(), 64u * 9 - 1 + 15);
  char buf[16];
  // readlink fails on anything but a symbolic link. The check is needed because reading the file
  // above would have followed a link.
  EXPECT_EQ(readlink(board.path("/I210NIC.otp").c_str(), buf, sizeof buf), -1);  // a file now, no link
}

TEST_F(Actions, StuckControllerDumpEndsAfterEightWordsAndKeepsTheEarlierDump) {
  nicsim::NicState s = nicsim::powerOnState(nicsim::FAMILY_82574, true);
  // Every NVM read now runs into its bounded wait. The program must give up after eight failures
  // in a row, words 0 to 7, instead of waiting out all 2048 words.
  s.doneNeverComes = 1;
  setState(kBar82574, s);
  board.write("/82574NIC.otp", "earlier dump");
  auto r = nvmProg({"-nic=2", "-dump"}, 1);
  std::string failed;
  for (int i = 0; i < 8; ++i) failed += "NVM read of word " + std::to_string(i) + " failed\n";
  EXPECT_EQ(r.out, banner() + failed +
                       "NVM dump stopped: 8 words in a row could not be read, the controller does not answer\n"
                       "Nothing dumped: ./82574NIC.otp is left as it was\n");
  EXPECT_EQ(board.read("/82574NIC.otp"), "earlier dump");
  EXPECT_FALSE(dumpfiles::temporaryLeft(board.root(), "82574NIC.otp."));
}

}  // namespace
