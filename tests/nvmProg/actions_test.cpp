// nvmProg's dump, image and MAC actions end to end: the program on the
// simulated board, the controller model behind its mapped window, and the
// controller's state (kept in the board root) afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board.h"
#include "nic_controller.h"

namespace {

const char kBar210[] = "f7e00000";
const char kBar82574[] = "f7c00000";

std::string banner() {
  return testing_board::readHostFile(std::string(GOLDEN_DIR) + "/version.txt");
}

class Actions : public testing::Test {
protected:
  // `boardsim init` gives the board an I210 (NIC 1, iNVM) and an 82574 (NIC 2).
  testing_board::Result nvmProg(std::vector<std::string> args) {
    // The dump file goes to the current directory: the board root's.
    std::vector<std::string> argv = {NVMPROG_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    char cwd[4096];
    std::string saved = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(board.root().c_str()), 0);
    auto r = board.run(argv);
    EXPECT_EQ(chdir(saved.c_str()), 0);
    EXPECT_EQ(r.status, 0);
    return r;
  }
  std::string statePath(const char *bar) { return board.root() + "/.boardsim/state/nic-" + bar; }
  nicsim::NicState state(const char *bar) {
    nicsim::NicState s;
    EXPECT_TRUE(nicsim::loadStateFile(statePath(bar), s));
    return s;
  }
  void setState(const char *bar, const nicsim::NicState &s) { ASSERT_TRUE(nicsim::saveStateFile(statePath(bar), s)); }
  testing_board::Board board;
};

TEST_F(Actions, MacIntoBlankInvmThenDump) {
  auto r = nvmProg({"-nic=1", "-mac=00022c050002"});
  EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\nWriting verification is successful\n");
  nicsim::NicState s = state(kBar210);
  EXPECT_EQ(s.invm[0], 0x02000019u);
  EXPECT_EQ(s.invm[1], 0x052C0219u);
  EXPECT_EQ(s.invm[2], 0x02000419u);
  EXPECT_EQ(s.invm[3], 0u);
  EXPECT_EQ(s.invmProtect, 0u);

  r = nvmProg({"-nic=1", "-dump"});
  EXPECT_EQ(r.out, banner());
  std::string dump = board.read("/I210NIC.otp");
  EXPECT_EQ(dump.substr(0, 72), "02000019 052C0219 02000419 00000000 00000000 00000000 00000000 00000000\n");
  EXPECT_EQ(dump.size(), 64u * 9 - 1);

  // The same MAC again goes behind the records already burnt.
  nvmProg({"-nic=1", "-mac=00022C050002"});
  s = state(kBar210);
  EXPECT_EQ(s.invm[3], 0x02000019u);
  EXPECT_EQ(s.invm[5], 0x02000419u);
}

TEST_F(Actions, BlankInvmDump) {
  auto r = nvmProg({"-nic=1", "-dump"});
  EXPECT_EQ(r.out, banner() + "Device is BLANK!\n");
  std::string dump = board.read("/I210NIC.otp");
  EXPECT_EQ(dump.substr(dump.size() - 23), "00000000\nOTP is BLANK!\n");
}

TEST_F(Actions, FlashDumpOf82574) {
  nicsim::NicState s = nicsim::powerOnState(nicsim::FAMILY_82574, true);
  for (uint32_t i = 0; i < 2048; ++i) s.nvm[i] = static_cast<uint16_t>(i ^ 0x5A5A);
  setState(kBar82574, s);
  auto r = nvmProg({"-nic=2", "-dump"});
  EXPECT_EQ(r.out, banner());
  std::string dump = board.read("/82574NIC.otp");
  ASSERT_EQ(dump.size(), 2048u * 5 - 1);
  EXPECT_EQ(dump.substr(0, 40), "5A5A 5A5B 5A58 5A59 5A5E 5A5F 5A5C 5A5D\n");
  EXPECT_EQ(dump.substr(dump.size() - 4), "5DA5");
  EXPECT_EQ(state(kBar82574).nvmReads, 2048u);
}

TEST_F(Actions, ImageIntoInvmAndConflictingImageRefused) {
  board.write("/img.txt", "; MAC records\n02000019 052C0219 02000419\n");
  auto r = nvmProg({"-nic=1", "-f=img.txt"});
  EXPECT_EQ(r.out, banner() + "Writing verification is successful\n");
  EXPECT_EQ(state(kBar210).invm[1], 0x052C0219u);

  // Disagrees with dword 1 as burnt: nothing written, not even the protect register.
  board.write("/other.txt", "02000019 00000219\n");
  board.clearLog();
  r = nvmProg({"-nic=1", "-f=other.txt"});
  EXPECT_EQ(r.out, banner() +
                       "iNVM dword 1 holds 052C0219: 00000219 would need burnt bits cleared, nothing written\n"
                       "Failed to write to INVM\n");
  for (const std::string &line : board.log()) EXPECT_NE(line.compare(0, 4, "mem "), 0) << line;
  EXPECT_EQ(state(kBar210).invm[1], 0x052C0219u);

  r = nvmProg({"-nic=1", "-f=missing.txt"});
  EXPECT_EQ(r.out, banner() + "Unable to open specified file:  missing.txt\nFailed to write to INVM\n");
}

TEST_F(Actions, FlashControllersAreOnlyDumped) {
  EXPECT_EQ(nvmProg({"-nic=2", "-f=img.txt"}).out, banner() + "External flash is not supported\n");
  EXPECT_EQ(nvmProg({"-nic=2", "-mac=00022C050002"}).out,
            banner() + "Writing MAC=00:02:2C:05:00:02\nExternal flash is not supported for MAC address\n");
  // No controller 3: nothing printed by the actions, no file for the dump.
  EXPECT_EQ(nvmProg({"-nic=3", "-mac=00022C050002"}).out, banner() + "Writing MAC=00:02:2C:05:00:02\n");
  EXPECT_EQ(nvmProg({"-nic=3", "-dump"}).out, banner() + "No controller with NIC number 3, nothing dumped.\n");
  EXPECT_FALSE(board.exists("/82574NIC.otp"));
}

TEST_F(Actions, DumpWithoutWindowKeepsAnEarlierDump) {
  board.write("/I210NIC.otp", "earlier dump");
  board.fault("/dev/mem mmap ENOMEM");
  auto r = nvmProg({"-nic=1", "-dump"});
  std::string tail = ", file nvmProg/PciEeprom (12) [Cannot allocate memory]\nNo NVM detected on NIC 1, nothing dumped.\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
  // Programming on no window does nothing and says nothing.
  EXPECT_EQ(nvmProg({"-nic=1", "-mac=00022C050002"}).out.find("INVM"), std::string::npos);
}

}  // namespace
