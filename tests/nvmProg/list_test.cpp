// nvmProg without arguments, help and version, run as a program on the
// simulated board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "nic_controller.h"

namespace {

// Runs the nvmProg binary on a simulated board and compares its exit status and whole output with
// stored texts read by golden(). Each listing test prepares the device list, /dev/mem or a saved
// controller state on the board before it starts the program, because the program sees nothing
// else of the test's setup. kDevices and kRows belong together: the rows are what the list must
// produce, so a change to one needs the matching change to the other.
std::string golden(const std::string &name) { return testing_board::readHostFile(std::string(GOLDEN_DIR) + "/" + name); }

// Real lines carry sizes and a driver name after the six BARs.
const char kDevices[] =
    "0000\t80863c00\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
    "0308\t808610d3\t10\t01000004\t0\t0000e001\t0\t0\t0\t0\t20000\t0\t20\t0\t0\t0\t0\te1000e\n"
    "0400\t10ec8168\t11\tf7b00000\t0\t0\t0\t0\t0\t0\t1000\t0\t0\t0\t0\t0\t0\tr8169\n"
    "0111\t80861533\t12\tf7e00000\t0\t0\t0\t0\t0\t0\t100000\t0\t0\t0\t0\t0\t0\tigb\n"
    "0500\t10861533\t13\tf7900000\t0\t0\t0\t0\t0\t0\t100000\t0\t0\t0\t0\t0\t0\n"
    "0600\t80861535\t14\tf7800000\t0\t0\t0\t0\t0\t0\t100000\t0\t0\t0\t0\t0\t0\n"
    "0700\t80861539\t15\tf7a00000\t0\t0\t0\t0\t0\t0\t100000\t0\t0\t0\t0\t0\t0\n"
    "0800\t80861533\t16\t000000020000000c\t0\t0\t0\t0\t0\t0\t100000\t0\t0\t0\t0\t0\t0\n";

// Bus, device and function come from the first field of kDevices: 0111 is bus 1 and 0x11, that is
// device 2, function 1. The numbers in the first column count listed controllers only; unsupported
// IDs, such as 80861535 or the one with vendor 1086, take no number.
const char kRows[] =
    " 1\t3\t 1\t 0\t82574\t     FLASH\n"
    " 2\t1\t 2\t 1\tI210\t     INVM+FLASH\n"
    " 3\t7\t 0\t 0\tI211\t     INVM\n"
    " 4\t8\t 0\t 0\tI210\t     INVM\n";

class ProgramTest : public testing::Test {
protected:
  // The path of the binary goes first, as the program's own name; the caller passes only the real
  // arguments.
  testing_board::Result nvmProg(std::vector<std::string> args) {
    args.insert(args.begin(), NVMPROG_BIN);
    return board.run(args);
  }
  testing_board::Board board;
};

TEST_F(ProgramTest, ListNumbersSupportedControllersInListOrder) {
  board.write("/proc/bus/pci/devices", kDevices);
  // Saved under the BAR address of the second supported controller, this state makes that row show
  // INVM+FLASH, while the other I210 shows INVM.
  nicsim::NicState withFlash = nicsim::powerOnState(nicsim::FAMILY_I210, true);
  ASSERT_TRUE(nicsim::saveStateFile(board.root() + "/.boardsim/state/nic-f7e00000", withFlash));
  // The log then holds only the mappings of the run below. The low four bits of a BAR are flags
  // and not part of the address: 01000004 maps at 0x1000000, and 000000020000000c at 0x200000000.
  board.clearLog();
  auto r = nvmProg({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, golden("list_banner.txt") + kRows);
  // Each window is mapped at its controller's whole BAR, the 64-bit one too.
  EXPECT_EQ(board.log(), (std::vector<std::string>{"/dev/mem mmap offset 0x1000000 len 0x20000",
                                                   "/dev/mem mmap offset 0xf7e00000 len 0x20000",
                                                   "/dev/mem mmap offset 0xf7a00000 len 0x20000",
                                                   "/dev/mem mmap offset 0x200000000 len 0x20000"}));
  // Message 6: a command-line error.
  EXPECT_EQ(nvmProg({"-nic=2", "-bogus"}).status, 1);
}

// A controller whose window cannot be mapped keeps its row and number, with UNKNOWN as its memory
// type, and the exit status stays 0.
TEST_F(ProgramTest, ListWithoutDevMemKeepsEveryRowAfterItsError) {
  board.write("/proc/bus/pci/devices", kDevices);
  board.remove("/dev/mem");
  auto r = nvmProg({});
  EXPECT_EQ(r.status, 0);
  std::string expected = golden("list_banner.txt");
  const char *names[] = {"3\t 1\t 0\t82574", "1\t 2\t 1\tI210", "7\t 0\t 0\tI211", "8\t 0\t 0\tI210"};
  // The min keeps substr from throwing when the output is shorter than the banner, so the test
  // fails with a comparison instead.
  std::string out = r.out.substr(std::min(r.out.size(), expected.size()));
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  // Each pass cuts one error line and one row off the front of out. The assertions stop the test
  // at the first mismatch, as later cuts would be out of step.
  for (int i = 0; i < 4; ++i) {
    size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string error = out.substr(0, nl + 1);
    // Only the text around the line number is compared, so edits that move the source line do not
    // break the test.
    EXPECT_EQ(error.substr(0, 14), "Error at line ");
    EXPECT_NE(error.find(" in file nvmProg/PciEeprom (errno: 2, description:  No such file or directory)\n"),
              std::string::npos);
    out = out.substr(nl + 1);
    std::string row = " " + std::to_string(i + 1) + "\t" + names[i] + "\t     UNKNOWN\n";
    ASSERT_EQ(out.substr(0, row.size()), row);
    out = out.substr(row.size());
  }
  // Nothing may follow the fourth row.
  EXPECT_EQ(out, "");
}

// Unlike a missing /dev/mem, a missing device list ends the run with status 1, after the banner.
TEST_F(ProgramTest, ListWithoutDeviceListSaysSo) {
  board.remove("/proc/bus/pci/devices");
  auto r = nvmProg({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, golden("list_banner.txt") + "Unable to read devices, could not open devices file.\n");
}

// Help and version exit with 0, even beside other options; the unimplemented test run and the two
// command-line errors exit with 1.
TEST_F(ProgramTest, HelpVersionAndTestRun) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  for (const Case &c : std::vector<Case>{
           {{"-h"}, golden("help.txt"), 0},
           {{"-nic=1", "-H"}, golden("help.txt"), 0},
           {{"-VER", "-nic=1", "-dump"}, golden("version.txt"), 0},
           {{"-test", "-nic=1", "-f=x"}, "Test run...\nNot Implemented\n", 1},
           {{"-HELP"}, "Unknown parameter encountered, exiting now.\n", 1},
           {{"-nic=33", "-dump"}, "Invalid NIC specified.\n", 1},
       }) {
    auto r = nvmProg(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }
}

}  // namespace
