// nvmProg's dump, image and MAC actions end to end: the program on the
// simulated board, the controller model behind its mapped window, and the
// controller's state (kept in the board root) afterwards. Every refusal
// row checks the message, the exit status and that no iNVM dword and no
// protect register was stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "badimages.h"
#include "board.h"
#include "dumpfiles.h"
#include "nic_controller.h"
#include "texts.h"

namespace {

const char kBar210[] = "f7e00000";
const char kBar82574[] = "f7c00000";
const char kFailed[] = "Failed to write to INVM\n";
// The controllers of `boardsim init` as the output names them.
const std::string kNic1 = "NIC 1 (I210 at 01:00.0)", kNic2 = "NIC 2 (82574 at 02:00.0)";
std::string programming(int last) { return "Programming iNVM dwords 0 to " + std::to_string(last) + " of " + kNic1 + "\n"; }
const std::string kDumped1 = "iNVM of " + kNic1 + " dumped to ./I210NIC.otp\n";

// The program's version text comes from a golden file, so the expected outputs below need no edit
// when it changes.
std::string banner() { return testing_board::readHostFile(std::string(GOLDEN_DIR) + "/version.txt"); }

// The board's PCI list with the first controller's device ID, BAR0 (field
// 4) and bound driver (the last column) replaced.
std::string listWithI210Bar(const std::string &bar0, const std::string &driver = "",
                            const std::string &device = "1533") {
  return "0000\t80863c00\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
         "0100\t8086" + device + "\t7d\t" + bar0 + "\t0\tf7f0000c\t0\t0\t0\t0\t100000\t0\t4000\t0\t0\t0\t0" +
         (driver.empty() ? "" : "\t" + driver) + "\n"
         "0200\t808610d3\t7e\tf7c00000\t0\tf7d00000\t0\t0\t0\t0\t20000\t0\t80000\t0\t0\t0\t0\n";
}

class Actions : public testing::Test {
protected:
  // `boardsim init` gives the board an I210 (NIC 1, iNVM) and an 82574 (NIC
  // 2). Virtual time: the pauses and bounded waits pass at once.
  Actions() : board({"--vtime"}) {}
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
    for (const std::string &a : args) shown += " " + a;
    EXPECT_EQ(r.status, status) << shown << "\n" << r.out << r.err;
    return r;
  }
  std::string statePath(const char *bar) { return board.root() + "/.boardsim/state/nic-" + bar; }
  nicsim::NicState state(const char *bar) {
    nicsim::NicState s;
    EXPECT_TRUE(nicsim::loadStateFile(statePath(bar), s));
    return s;
  }
  void setState(const char *bar, const nicsim::NicState &s) { ASSERT_TRUE(nicsim::saveStateFile(statePath(bar), s)); }
  // Stores the log shows into the iNVM dwords or the protect register.
  std::vector<std::string> otpStores() {
    std::vector<std::string> stores;
    for (const std::string &line : board.log()) {
      size_t at = line.rfind(" at 0x");
      if (line.compare(0, 4, "mem ") != 0 || at == std::string::npos) continue;
      unsigned long offset = std::stoul(line.substr(at + 6), nullptr, 16);
      if (offset == 0x12324 || (offset >= 0x12120 && offset < 0x12120 + 256)) stores.push_back(line);
    }
    return stores;
  }
  // A run of the program left running: standard input, output and error
  // from these host paths ("-" closed), the current directory the root's.
  // Started directly (no shell: the cross build has no preload for the
  // build machine's tools).
  struct Fds {
    std::string in = "/dev/null", out, err;
  };
  pid_t start(const std::vector<std::string> &args, const Fds &fds) {
    std::vector<std::string> argv = {NVMPROG_SIMRUN, NVMPROG_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"BOARDSIM_ROOT=" + board.root()};
    for (char **e = environ; *e; ++e)
      if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "BOARDSIM_ROOT=", 14) != 0) env.push_back(*e);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, board.root().c_str());
    const std::string *paths[3] = {&fds.in, &fds.out, &fds.err};
    for (int fd = 0; fd < 3; ++fd) {
      if (*paths[fd] == "-")
        posix_spawn_file_actions_addclose(&fa, fd);
      else
        posix_spawn_file_actions_addopen(&fa, fd, paths[fd]->c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    // The signals of the tests arrive as a shell's foreground job gets them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, stops;
    sigemptyset(&none);
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &stops);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> av, ev;
    for (auto &x : argv) av.push_back(const_cast<char *>(x.c_str()));
    av.push_back(nullptr);
    for (auto &x : env) ev.push_back(const_cast<char *>(x.c_str()));
    ev.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, av[0], &fa, &attr, av.data(), ev.data()), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // Its exit status (128 + signal when one ended it); killed after two minutes.
  int finish(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 120000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      ADD_FAILURE() << "still running after two minutes, killed";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  testing_board::Result runWith(const std::vector<std::string> &args, Fds fds) {
    const std::string out = board.path("/run.out"), err = board.path("/run.err");
    if (fds.out.empty()) fds.out = out;
    if (fds.err.empty()) fds.err = err;
    testing_board::Result r;
    r.status = finish(start(args, fds));
    r.out = board.read("/run.out");
    r.err = board.read("/run.err");
    board.remove("/run.out");
    board.remove("/run.err");
    return r;
  }
  // The first log line that holds `text`, waited for (bounded), or one of pid 0.
  testing_board::LogLine waitForLog(const std::string &text) {
    for (int i = 0; i < 60000; ++i) {
      for (const testing_board::LogLine &l : board.parsedLog())
        if (l.text.find(text) != std::string::npos) return l;
      usleep(1000);
    }
    return {};
  }
  // Two runs: the first left running; once the log shows it `held`,
  // `signal` (unless 0) is sent to it and the second runs to its end.
  struct Pair {
    testing_board::Result first, second;
    int firstPid = 0;
  };
  Pair runPair(const std::vector<std::string> &first, const std::vector<std::string> &second, const std::string &held,
               int signal = 0) {
    Pair p;
    pid_t pid = start(first, {"/dev/null", board.path("/first.out"), board.path("/first.out")});
    p.firstPid = waitForLog(held).pid;
    if (signal && p.firstPid == pid) kill(pid, signal);
    p.second = runWith(second, {});
    p.first.status = finish(pid);
    p.first.out = board.read("/first.out");
    board.remove("/first.out");
    return p;
  }
  // The first log line that holds `text`, or one of pid 0.
  testing_board::LogLine logLine(const std::string &text) {
    for (const testing_board::LogLine &l : board.parsedLog())
      if (l.text.find(text) != std::string::npos) return l;
    return {};
  }
  testing_board::Board board;
};

TEST_F(Actions, MacIntoBlankInvmThenDumpThenTheSameMacAgain) {
  auto r = nvmProg({"-nic=1", "-mac=00022c050002"}, 0);
  EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\n" + programming(2) +
                       "Writing verification is successful\n60 free iNVM dwords remain\n");
  nicsim::NicState s = state(kBar210);
  EXPECT_EQ(s.invm[0], 0x02000019u);
  EXPECT_EQ(s.invm[1], 0x052C0219u);
  EXPECT_EQ(s.invm[2], 0x02000419u);
  EXPECT_EQ(s.invm[3], 0u);
  EXPECT_EQ(s.invmProtect, 0u);

  r = nvmProg({"-nic=1", "-dump"}, 0);
  EXPECT_EQ(r.out, banner() + kDumped1);
  std::string dump = board.read("/I210NIC.otp");
  EXPECT_EQ(dump.substr(0, 72), "02000019 052C0219 02000419 00000000 00000000 00000000 00000000 00000000\n");
  EXPECT_EQ(dump.size(), 64u * 9 - 1);

  // The same MAC again: already the newest, nothing burnt.
  board.clearLog();
  r = nvmProg({"-nic=1", "-mac=00022C050002"}, 0);
  EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\n"
                              "The iNVM's newest MAC address records already hold this address, nothing written\n");
  EXPECT_EQ(otpStores(), std::vector<std::string>{});
  EXPECT_EQ(state(kBar210).invm[3], 0u);

  // Another MAC goes behind; then the first one is no longer the newest.
  nvmProg({"-nic=1", "-mac=00022C050004"}, 0);
  r = nvmProg({"-nic=1", "-mac=00022C050002"}, 0);
  EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\n" + programming(8) +
                       "Writing verification is successful\n54 free iNVM dwords remain\n");
  s = state(kBar210);
  EXPECT_EQ(s.invm[5], 0x04000419u);
  EXPECT_EQ(s.invm[6], 0x02000019u);
  EXPECT_EQ(s.invm[8], 0x02000419u);
}

TEST_F(Actions, BlankInvmDump) {
  auto r = nvmProg({"-nic=1", "-dump"}, 0);
  EXPECT_EQ(r.out, banner() + "Device is BLANK!\n" + kDumped1);
  std::string dump = board.read("/I210NIC.otp");
  EXPECT_EQ(dump.substr(dump.size() - 23), "00000000\nOTP is BLANK!\n");
}

TEST_F(Actions, FlashDumpOf82574) {
  nicsim::NicState s = nicsim::powerOnState(nicsim::FAMILY_82574, true);
  for (uint32_t i = 0; i < 2048; ++i) s.nvm[i] = static_cast<uint16_t>(i ^ 0x5A5A);
  setState(kBar82574, s);
  auto r = nvmProg({"-nic=2", "-dump"}, 0);
  EXPECT_EQ(r.out, banner() + "Flash of " + kNic2 + " dumped to ./82574NIC.otp\n");
  std::string dump = board.read("/82574NIC.otp");
  ASSERT_EQ(dump.size(), 2048u * 5 - 1);
  EXPECT_EQ(dump.substr(0, 40), "5A5A 5A5B 5A58 5A59 5A5E 5A5F 5A5C 5A5D\n");
  EXPECT_EQ(dump.substr(dump.size() - 4), "5DA5");
  EXPECT_EQ(state(kBar82574).nvmReads, 2048u);
}

TEST_F(Actions, ImageIntoInvmAndConflictingImageRefused) {
  board.write("/img.txt", "; MAC records\n02000019 052C0219 02000419\n");
  auto r = nvmProg({"-nic=1", "-f=img.txt"}, 0);
  EXPECT_EQ(r.out, banner() + programming(7) + "Writing verification is successful\n");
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

// --- where the MAC records go ---------------------------------------------------

struct MacPlacement {
  std::string name;
  std::vector<std::pair<int, uint32_t>> held;  // iNVM dwords burnt before the run
  std::vector<int> records;                     // where words 0, 1 and 2 go; empty: refused
  std::string says;                             // after the programming line, or the refusal
};

class MacPlacements : public Actions, public testing::WithParamInterface<MacPlacement> {};

// MAC 00:02:2C:05:00:04: words 0200, 052C, 0400.
TEST_P(MacPlacements, NewRecordsAreTheNewestAndTheMacInForceIsTheOneAsked) {
  const MacPlacement &c = GetParam();
  nicsim::NicState s = nicsim::powerOnState(nicsim::FAMILY_I210, false);
  for (auto [at, v] : c.held) s.invm[at] = v;
  setState(kBar210, s);
  board.clearLog();
  auto r = nvmProg({"-nic=1", "-mac=00022C050004"}, c.records.empty() ? 1 : 0);
  std::string mac = "Writing MAC=00:02:2C:05:00:04\n";
  nicsim::NicState after = state(kBar210);
  if (c.records.empty()) {
    EXPECT_EQ(r.out, banner() + mac + c.says + kFailed);
    EXPECT_EQ(otpStores(), std::vector<std::string>{});
    EXPECT_EQ(std::vector<uint32_t>(after.invm, after.invm + 64), std::vector<uint32_t>(s.invm, s.invm + 64));
    return;
  }
  EXPECT_EQ(r.out, banner() + mac + programming(c.records[2]) + "Writing verification is successful\n" + c.says);
  // Dwords 0 up to the last record, each once, between enable and lock.
  std::vector<unsigned long> stored;
  for (const std::string &line : otpStores()) stored.push_back(std::stoul(line.substr(line.rfind(" at 0x") + 6), nullptr, 16));
  std::vector<unsigned long> expected = {0x12324};
  for (int at = 0; at <= c.records[2]; ++at) expected.push_back(0x12120 + 4 * at);
  expected.push_back(0x12324);
  EXPECT_EQ(stored, expected);
  const uint32_t records[3] = {0x02000019, 0x052C0219, 0x04000419};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(after.invm[c.records[k]], records[k]) << k;
  // What the controller loads at its next reset.
  nicsim::autoloadShadow(after);
  EXPECT_EQ(after.shadow[0], 0x0200);
  EXPECT_EQ(after.shadow[1], 0x052C);
  EXPECT_EQ(after.shadow[2], 0x0400);
  // The same MAC again burns nothing.
  board.clearLog();
  r = nvmProg({"-nic=1", "-mac=00022C050004"}, 0);
  EXPECT_EQ(r.out, banner() + mac +
                       "The iNVM's newest MAC address records already hold this address, nothing written\n");
  EXPECT_EQ(otpStores(), std::vector<std::string>{});
}

const uint32_t kOldWord0 = 0x02000019, kOldWord1 = 0x00000219, kOldWord2 = 0x00000419;

INSTANTIATE_TEST_SUITE_P(
    Cases, MacPlacements,
    testing::Values(
        MacPlacement{"Blank", {}, {0, 1, 2}, "60 free iNVM dwords remain\n"},
        // An image line of one value leaves dwords 1 to 7 free below its next
        // line's records: the new ones go above those.
        MacPlacement{"HoleBelowALaterRecord", {{0, kOldWord0}, {8, kOldWord1}, {9, kOldWord2}}, {10, 11, 12},
                     "50 free iNVM dwords remain\n"},
        MacPlacement{"OneWordRecordHigh", {{0, kOldWord0}, {20, kOldWord1}}, {21, 22, 23},
                     "39 free iNVM dwords remain\n"},
        // Records of other words are no MAC's: the holes below them are used.
        MacPlacement{"OtherWordsRecord", {{0, 0x12340A19}, {3, 0x2}}, {1, 2, 4}, "58 free iNVM dwords remain\n"},
        MacPlacement{"OnlyTwoFreeAboveTheNewest", {{0, kOldWord0}, {60, kOldWord1}}, {},
                     "iNVM has fewer than three free dwords above its newest MAC address record (dword 60) and "
                     "below dword 63, nothing written\n"},
        MacPlacement{"NewestAt62", {{62, kOldWord2}}, {},
                     "iNVM has fewer than three free dwords above its newest MAC address record (dword 62) and "
                     "below dword 63, nothing written\n"}),
    [](const testing::TestParamInfo<MacPlacement> &i) { return i.param.name; });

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
        // A missing or empty NIC, or two actions: said, nothing done, failure.
        CommandLine{{"-dump"}, nicMissing("-dump"), 1, false},
        CommandLine{{"-mac=00022C050002"}, nicMissing("-mac="), 1, false},
        CommandLine{{"-nic=", "-dump"}, nicEmpty("-dump"), 1, false},
        CommandLine{{"-nic=", "-mac=00022C050002"}, nicEmpty("-mac="), 1, false},
        CommandLine{{"-f=img.txt", "-dump"}, twoActions("-dump", "-f="), 1, false},
        CommandLine{{"-nic=1", "-mac=00022C050002", "-dump"}, twoActions("-dump", "-mac="), 1, false},
        CommandLine{{"-nic=1", "-mac=00022C050002", "-test"}, twoActions("-test", "-mac="), 1, false},
        CommandLine{{"-f=img.txt", "-test"}, nicMissing("-test"), 1, false},
        CommandLine{{"-nic=1", "-f=img.txt", "-mac=00022C050002"}, twoActions("-f=", "-mac="), 1, false},
        // The dump keeps every rule of its command line.
        CommandLine{{"-nic=1", "-dump", "-mac=123"}, kMacLength + banner() + "Device is BLANK!\n" + kDumped1, 1,
                    false},
        CommandLine{{"-Nic=1abc", "-DUMP"}, "Device is BLANK!\n" + kDumped1, 0, true},
        CommandLine{{"-nic=2", "-dump", "-nic=1"}, "Device is BLANK!\n" + kDumped1, 0, true}));

TEST_F(Actions, RepeatedOptionWithTheSameValueStillProgramsOnce) {
  board.write("/img.txt", "00000019 00000219\n");
  auto r = nvmProg({"-nic=1", "-f=img.txt", "-NIC=1", "-f=img.txt"}, 0);
  EXPECT_EQ(r.out, banner() + programming(7) + "Writing verification is successful\n");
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
  std::string name;
  std::string bar0;      // of the I210 in the PCI list
  uint32_t behindBar;    // what answers there
  std::string says;
  std::string driver = "";  // bound to it in the PCI list
  uint32_t strayAt = 0, strayBits = 0;  // a register of plain memory that holds these bits
};

class Targets : public Actions, public testing::WithParamInterface<Target> {};

TEST_P(Targets, RefusedBeforeAnyStore) {
  const Target &t = GetParam();
  board.write("/proc/bus/pci/devices", listWithI210Bar(t.bar0, t.driver));
  if (t.behindBar != nicsim::BAR_CONTROLLER) {
    nicsim::NicState s = nicsim::powerOnState(nicsim::FAMILY_I210, false);
    s.behindBar = t.behindBar;
    setState(kBar210, s);
  }
  if (t.strayBits) {
    // Physical memory is the board's sparse file: the bits sit at BAR0 + offset.
    int fd = open(board.path("/dev/mem").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &t.strayBits, 4, 0xF7E00000 + t.strayAt), 4);
    close(fd);
  }
  board.write("/img.txt", "00000019\n");
  board.write("/I210NIC.otp", "earlier dump");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"-nic=1", "-mac=00022C050002"}, {"-nic=1", "-f=img.txt"}, {"-nic=1", "-dump"}}) {
    board.clearLog();
    auto r = nvmProg(args, 1);
    std::string expected = banner() + (args[1][1] == 'm' ? "Writing MAC=00:02:2C:05:00:02\n" : "") + t.says + "\n";
    EXPECT_EQ(r.out, expected) << args[1];
    EXPECT_EQ(otpStores(), std::vector<std::string>{});
    for (const std::string &line : board.log()) {
      EXPECT_EQ(line.find(" <- "), std::string::npos) << line;
      // A bound driver is refused from the PCI list: nothing is mapped.
      if (!t.driver.empty()) {
        EXPECT_EQ(line.find("/dev/mem"), std::string::npos) << line;
      }
    }
  }
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
}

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
               "nothing done."},
        // One stray bit in plain memory is no controller: the NVM autoload
        // of a live one has set EECD's auto-read done bit.
        Target{"StrayBitInControl", "f7e00000", nicsim::BAR_PLAIN_MEMORY,
               "NIC 1: no controller behind BAR0 F7E00000 (NVM control register reads 00000000, its auto-read done "
               "bit 9 is clear); nothing done.", "", 0x0, 0x1},
        Target{"StrayBitInStatus", "f7e00000", nicsim::BAR_PLAIN_MEMORY,
               "NIC 1: no controller behind BAR0 F7E00000 (NVM control register reads 00000000, its auto-read done "
               "bit 9 is clear); nothing done.", "", 0x8, 0x80000},
        Target{"NvmPresentWithoutAutoRead", "f7e00000", nicsim::BAR_PLAIN_MEMORY,
               "NIC 1: no controller behind BAR0 F7E00000 (NVM control register reads 00000100, its auto-read done "
               "bit 9 is clear); nothing done.", "", 0x10, 0x100},
        // The driver works the same NVM registers.
        Target{"DriverBound", "f7e00000", nicsim::BAR_CONTROLLER,
               "NIC 1 (01:00.0) is bound to the kernel driver igb, which uses the same NVM registers; unbind it "
               "(rmmod igb, or write the device's address to /sys/bus/pci/drivers/igb/unbind) and try again; "
               "nothing done.", "igb"}),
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

TEST_F(Actions, BoundControllerIsStillListed) {
  board.write("/proc/bus/pci/devices", listWithI210Bar("f7e00000", "igb"));
  auto r = nvmProg({}, 0);
  EXPECT_NE(r.out.find(" 1\t1\t 0\t 0\tI210\t     INVM\n 2\t2\t 0\t 0\t82574\t     FLASH\n"), std::string::npos) << r.out;
}

// A blank part with no driver bound: nothing loaded, bus mastering off,
// only the autoload done. It is what a production line burns.
class BlankParts : public Actions, public testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(BlankParts, Accepted) {
  auto [device, silicon] = GetParam();
  board.write("/proc/bus/pci/devices", listWithI210Bar("f7e00000", "", device));
  auto r = nvmProg({"-nic=1", "-mac=00022C050002"}, 0);
  EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\nProgramming iNVM dwords 0 to 2 of NIC 1 (" + silicon +
                       " at 01:00.0)\nWriting verification is successful\n60 free iNVM dwords remain\n");
  EXPECT_EQ(state(kBar210).invm[2], 0x02000419u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlankParts,
                         testing::Values(std::make_pair(std::string("1533"), std::string("I210")),
                                         std::make_pair(std::string("1539"), std::string("I211"))),
                         [](const testing::TestParamInfo<std::pair<std::string, std::string>> &i) {
                           return i.param.second;
                         });

// --- two runs on one controller ------------------------------------------------

struct TwoRuns {
  std::string name;
  std::vector<std::string> first, second;
  std::string firstSays;  // after the banner
};

class TwoRunsOnOneController : public Actions, public testing::WithParamInterface<TwoRuns> {};

// The first run is held by the simulator right after it took the lock,
// until the second one has tried it: the second is refused at once and
// touches nothing; the first goes on as if alone.
TEST_P(TwoRunsOnOneController, TheSecondIsRefusedAtOnce) {
  const TwoRuns &c = GetParam();
  board.write("/img.txt", "00000019 00000219\n");
  board.write("/I210NIC.otp", "earlier dump");
  board.hold("/run/lock/nvmProg-01:00.0.lock", 1);
  board.clearLog();
  Pair r = runPair(c.first, c.second, "/run/lock/nvmProg-01:00.0.lock hold after operation 1");
  testing_board::LogLine held = logLine("/run/lock/nvmProg-01:00.0.lock hold after operation 1");
  ASSERT_NE(held.pid, 0) << "the first run never took the lock\n" << r.first.out;
  EXPECT_EQ(held.pid, r.firstPid);

  std::string mac = c.second[1].rfind("-mac=", 0) == 0 ? "Writing MAC=00:02:2C:05:00:04\n" : "";
  EXPECT_EQ(r.second.status, 1);
  EXPECT_EQ(r.second.out, banner() + mac +
                              "NIC 1 (01:00.0) is in use by another nvmProg run, which holds "
                              "/run/lock/nvmProg-01:00.0.lock; nothing done.\n");
  EXPECT_EQ(r.first.status, 0) << r.first.out;
  EXPECT_EQ(r.first.out, banner() + c.firstSays);
  // Released by the second run's try, not by the simulator's time limit.
  EXPECT_NE(logLine("/run/lock/nvmProg-01:00.0.lock hold released by").pid, 0);
  for (const testing_board::LogLine &l : board.parsedLog())
    EXPECT_TRUE(l.pid == held.pid || l.text.find("mem") == std::string::npos) << l.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoRunsOnOneController,
    testing::Values(
        TwoRuns{"TwoMacs", {"-nic=1", "-mac=00022C050002"}, {"-nic=1", "-mac=00022C050004"},
                "Writing MAC=00:02:2C:05:00:02\n" + programming(2) +
                    "Writing verification is successful\n60 free iNVM dwords remain\n"},
        TwoRuns{"TwoDumps", {"-nic=1", "-dump"}, {"-nic=1", "-dump"}, "Device is BLANK!\n" + kDumped1},
        TwoRuns{"MacThenDump", {"-nic=1", "-mac=00022C050002"}, {"-nic=1", "-dump"},
                "Writing MAC=00:02:2C:05:00:02\n" + programming(2) +
                    "Writing verification is successful\n60 free iNVM dwords remain\n"},
        TwoRuns{"DumpThenImage", {"-nic=1", "-dump"}, {"-nic=1", "-f=img.txt"}, "Device is BLANK!\n" + kDumped1}),
    [](const testing::TestParamInfo<TwoRuns> &i) { return i.param.name; });

// Something planted under the lock file's name (the run is root's, the
// folder may not be) is refused: never followed, written or waited for;
// nothing is burnt and what was planted stays as it was.
TEST_F(Actions, APlantedLockFileIsRefusedAndLeftAsItWas) {
  const std::string lock = board.root() + "/run/lock/nvmProg-01:00.0.lock";
  const std::string victim = board.root() + "/victim", absent = board.root() + "/absent";
  struct Planted {
    const char *name;
    int (*plant)(const std::string &lock, const std::string &victim, const std::string &absent);
    std::string why;
  };
  const Planted rows[] = {
      {"link to a file", [](const std::string &l, const std::string &v, const std::string &) { return symlink(v.c_str(), l.c_str()); },
       std::strerror(ELOOP)},
      {"dangling link", [](const std::string &l, const std::string &, const std::string &a) { return symlink(a.c_str(), l.c_str()); },
       std::strerror(ELOOP)},
      {"directory", [](const std::string &l, const std::string &, const std::string &) { return mkdir(l.c_str(), 0700); },
       std::strerror(EISDIR)},
      {"fifo", [](const std::string &l, const std::string &, const std::string &) { return mkfifo(l.c_str(), 0600); },
       "not a regular file"},
  };
  for (const Planted &row : rows) {
    SCOPED_TRACE(row.name);
    board.write("/victim", "kept");
    ASSERT_EQ(row.plant(lock, victim, absent), 0) << std::strerror(errno);
    board.clearLog();
    auto r = nvmProg({"-nic=1", "-mac=00022C050002"}, 1);
    EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\n"
                                "NIC 1 (01:00.0): cannot lock /run/lock/nvmProg-01:00.0.lock: " + row.why +
                                "; nothing done.\n");
    EXPECT_EQ(otpStores(), std::vector<std::string>{});
    EXPECT_EQ(board.read("/victim"), "kept");
    EXPECT_NE(access(absent.c_str(), F_OK), 0);
    ASSERT_EQ(unlink(lock.c_str()) == 0 || rmdir(lock.c_str()) == 0, true);
  }
}

// A controller that stops answering in the middle of a dump (held there by
// the simulator, which then finds no device at the BAR, as after a surprise
// removal): every read is all ones. The dump fails and an earlier file stays.
struct DropOff {
  std::string name;
  long heldAfter;  // the run is held after this access to /dev/mem: mid-way through the reads
  bool i210Flash;
  std::string says;  // after the banner
};

class ControllerDropsOff : public Actions, public testing::WithParamInterface<DropOff> {};

TEST_P(ControllerDropsOff, MidDumpFailsTheDumpAndKeepsTheEarlierFile) {
  const DropOff &c = GetParam();
  if (c.i210Flash) setState(kBar210, nicsim::powerOnState(nicsim::FAMILY_I210, true));
  board.write("/I210NIC.otp", "earlier dump");
  board.hold("/dev/mem", c.heldAfter);
  board.clearLog();
  pid_t pid = start({"-nic=1", "-dump"}, {"/dev/null", board.path("/first.out"), board.path("/first.out")});
  ASSERT_EQ(waitForLog("/dev/mem hold after operation").pid, pid);
  nicsim::NicState s = state(kBar210);
  s.behindBar = nicsim::BAR_NO_DEVICE;
  setState(kBar210, s);
  // The list reads the registers: an operation there, which ends the hold.
  runWith({}, {});
  EXPECT_EQ(finish(pid), 1);
  EXPECT_EQ(board.read("/first.out"), banner() + c.says);
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
  EXPECT_FALSE(dumpfiles::temporaryLeft(board.root(), "I210NIC.otp."));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerDropsOff,
    testing::Values(DropOff{"InvmDump", 20, false,
                            "NIC 1 stopped answering during the dump (control, status and NVM control registers read "
                            "FFFFFFFF)\nNothing dumped: ./I210NIC.otp is left as it was\n"},
                    // Eight failed words in a row end it: no echo of the word asked for.
                    DropOff{"FlashDump", 184, true,
                            "NVM read of word B failed\nNVM read of word C failed\nNVM read of word D failed\n"
                            "NVM read of word E failed\nNVM read of word F failed\nNVM read of word 10 failed\n"
                            "NVM read of word 11 failed\nNVM read of word 12 failed\n"
                            "NVM dump stopped: 8 words in a row could not be read, the controller does not answer\n"
                            "Nothing dumped: ./I210NIC.otp is left as it was\n"}),
    [](const testing::TestParamInfo<DropOff> &i) { return i.param.name; });

// An I211 whose NVM control register says a flash is there has none: its
// dump is its iNVM.
TEST_F(Actions, AnI211ReportingFlashDumpsItsInvm) {
  board.write("/proc/bus/pci/devices", listWithI210Bar("f7e00000", "", "1539"));
  nicsim::NicState s = nicsim::powerOnState(nicsim::FAMILY_I211, true);
  s.invm[0] = 0x02000019;
  s.invm[63] = 0x12345678;
  setState(kBar210, s);
  auto r = nvmProg({"-nic=1", "-dump"}, 0);
  EXPECT_EQ(r.out, banner() + "iNVM of NIC 1 (I211 at 01:00.0) dumped to ./I211NIC.otp\n");
  std::string text = board.read("/I211NIC.otp");
  ASSERT_EQ(text.size(), 64u * 9 - 1);
  EXPECT_EQ(text.substr(0, 18), "02000019 00000000 ");
  EXPECT_EQ(text.substr(text.size() - 8), "12345678");
}

// --- stop signals ----------------------------------------------------------------

struct Stop {
  std::string name;
  std::vector<std::string> args;
  std::string holdPath;  // where the run is held when the signal comes,
  long heldAfter;        // after this operation there
  int signal;
  std::string says;      // after the banner
  std::string dumpFile;  // kept as it was, no temporary file left
  bool i210Flash = false;  // the I210 has a flash (read under ownership, chunk by chunk)
};

class StopSignals : public Actions, public testing::WithParamInterface<Stop> {};

// The run is held by the simulator once it holds its controller's lock;
// the signal arrives then, and a second run's try lets it go on. It ends
// by that signal, with nothing half done.
TEST_P(StopSignals, EndTheRunWithNothingHalfDone) {
  const Stop &c = GetParam();
  board.write("/img.txt", "00000019 00000219\n");
  if (!c.dumpFile.empty()) board.write("/" + c.dumpFile, "earlier dump");
  if (c.i210Flash) setState(kBar210, nicsim::powerOnState(nicsim::FAMILY_I210, true));
  board.hold(c.holdPath, c.heldAfter);
  board.clearLog();
  const std::string &path = c.holdPath;
  bool mem = path == "/dev/mem";
  // Another run's operation there releases the hold: a second run on the
  // controller tries its lock (and is refused); the list reads registers.
  Pair p = runPair(c.args, mem ? std::vector<std::string>{} : c.args, path + " hold after operation", c.signal);
  testing_board::Result &r = p.first;
  ASSERT_NE(logLine(path + " hold after operation").pid, 0) << r.out;
  EXPECT_NE(logLine(path + " hold released by").pid, 0);
  if (mem) {
    // Held (and signalled) while the run owned the NVM: its last store to
    // the software/firmware sync register before the hold set bit 0.
    std::string sync;
    for (const std::string &l : board.log()) {
      if (l.find("hold after operation") != std::string::npos) break;
      if (l.find(" at 0x05b5c") != std::string::npos) sync = l;
    }
    EXPECT_NE(sync.find("<- 0x00000001 at"), std::string::npos) << sync;
  }
  EXPECT_EQ(r.status, 128 + c.signal) << r.out;
  EXPECT_EQ(r.out, banner() + c.says);
  EXPECT_EQ(otpStores(), std::vector<std::string>{});
  if (!c.dumpFile.empty()) {
    EXPECT_EQ(board.read("/" + c.dumpFile), "earlier dump");
    EXPECT_FALSE(dumpfiles::temporaryLeft(board.root(), c.dumpFile + "."));
  }
  // Ownership given back: neither the 82574's software flag nor the I210's
  // semaphore and software bit are left set.
  nicsim::NicState s;
  for (const char *bar : {kBar210, kBar82574})
    if (nicsim::loadStateFile(statePath(bar), s)) {
      EXPECT_EQ(s.extcnf & 0x20, 0u) << bar;
      EXPECT_EQ(s.swsm & 0x2, 0u) << bar;
      EXPECT_EQ(s.swFwSync & 0x1, 0u) << bar;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopSignals,
    testing::Values(
        Stop{"TermBeforeTheMacBurn", {"-nic=1", "-mac=00022C050002"}, "/run/lock/nvmProg-01:00.0.lock", 1,
             SIGTERM,
             "Writing MAC=00:02:2C:05:00:02\nInterrupted by SIGTERM before programming, nothing written\n" +
                 std::string(kFailed), ""},
        Stop{"HupBeforeTheImageBurn", {"-nic=1", "-f=img.txt"}, "/run/lock/nvmProg-01:00.0.lock", 1, SIGHUP,
             "Interrupted by SIGHUP before programming, nothing written\n" + std::string(kFailed), ""},
        Stop{"IntDuringAnInvmDump", {"-nic=1", "-dump"}, "/run/lock/nvmProg-01:00.0.lock", 1, SIGINT,
             "Interrupted by SIGINT: nothing dumped, ./I210NIC.otp is left as it was\n", "I210NIC.otp"},
        Stop{"IntDuringAFlashDump", {"-nic=2", "-dump"}, "/run/lock/nvmProg-02:00.0.lock", 1, SIGINT,
             "Interrupted by SIGINT: nothing dumped, ./82574NIC.otp is left as it was\n", "82574NIC.otp"},
        // Each flash word is read under ownership of the NVM: given back.
        Stop{"TermDuringAnI210FlashDump", {"-nic=1", "-dump"}, "/run/lock/nvmProg-01:00.0.lock", 1, SIGTERM,
             "Interrupted by SIGTERM: nothing dumped, ./I210NIC.otp is left as it was\n", "I210NIC.otp", true},
        // Held at a register access in the middle of the flash words, while
        // the NVM is owned (word 10's read started).
        Stop{"IntWhileTheNvmIsOwned", {"-nic=1", "-dump"}, "/dev/mem", 184, SIGINT,
             "Interrupted by SIGINT: nothing dumped, ./I210NIC.otp is left as it was\n", "I210NIC.otp", true},
        Stop{"HupWhileTheNvmIsOwned", {"-nic=1", "-dump"}, "/dev/mem", 184, SIGHUP,
             "Interrupted by SIGHUP: nothing dumped, ./I210NIC.otp is left as it was\n", "I210NIC.otp", true}),
    [](const testing::TestParamInfo<Stop> &i) { return i.param.name; });

// A signal that arrives during a burn (the simulator sends it right after
// the N-th store into the iNVM): the whole burn, its verification and the
// lock of the protect register happen first, the result is printed, then
// the run ends by the signal.
struct MidBurn {
  std::string name;
  std::vector<std::string> args;
  std::string fault;
  int signal;
  uint32_t dwords;   // burnt from 0
  std::string says;  // after the banner
};

class SignalMidBurn : public Actions, public testing::WithParamInterface<MidBurn> {};

TEST_P(SignalMidBurn, FinishesTheBurnThenEndsByIt) {
  const MidBurn &c = GetParam();
  std::string image;
  for (int l = 0; l < 7; ++l)
    for (int i = 0; i < 8; ++i) image += "0000" + std::to_string(1000 + 8 * l + i) + (i == 7 ? "\n" : " ");
  board.write("/img.txt", image);
  board.fault(c.fault);
  board.clearLog();
  auto r = nvmProg(c.args, 128 + c.signal);
  EXPECT_EQ(r.out, banner() + c.says);
  std::vector<std::string> stores = otpStores();
  ASSERT_EQ(stores.size(), c.dwords + 2);
  EXPECT_NE(stores.front().find("<- 0x00000001 at 0x12324"), std::string::npos) << stores.front();
  for (uint32_t i = 0; i < c.dwords; ++i) {
    char at[16];
    std::snprintf(at, sizeof at, " at 0x%05x", 0x12120 + 4 * i);
    EXPECT_NE(stores[i + 1].find(at), std::string::npos) << stores[i + 1];
  }
  // Locked again after the last dword.
  EXPECT_NE(stores.back().find("<- 0x00000003 at 0x12324"), std::string::npos) << stores.back();
  nicsim::NicState s = state(kBar210);
  EXPECT_EQ(s.invmProtect, 0u);
  EXPECT_NE(s.invm[c.dwords - 1], 0u);
  // The signal came mid-way, not after the burn.
  std::vector<std::string> log = board.log();
  auto sent = std::find_if(log.begin(), log.end(), [](const std::string &l) { return l.find("/dev/mem signal") == 0; });
  ASSERT_NE(sent, log.end());
  EXPECT_NE(std::find_if(sent, log.end(), [](const std::string &l) { return l.find("<- 0x00000003 at 0x12324") != std::string::npos; }),
            log.end());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalMidBurn,
    testing::Values(
        MidBurn{"HupAfterTheFirstMacRecord", {"-nic=1", "-mac=00022C050002"}, "/dev/mem signal 1 SIGHUP", SIGHUP, 3,
                "Writing MAC=00:02:2C:05:00:02\n" + programming(2) +
                    "Writing verification is successful\n60 free iNVM dwords remain\n"},
        MidBurn{"TermAfterTheSecondMacRecord", {"-nic=1", "-mac=00022C050002"}, "/dev/mem signal 2 SIGTERM", SIGTERM,
                3, "Writing MAC=00:02:2C:05:00:02\n" + programming(2) +
                       "Writing verification is successful\n60 free iNVM dwords remain\n"},
        MidBurn{"IntInTheMiddleOfAnImage", {"-nic=1", "-f=img.txt"}, "/dev/mem signal 20 SIGINT", SIGINT, 56,
                programming(55) + "Writing verification is successful\n"}),
    [](const testing::TestParamInfo<MidBurn> &i) { return i.param.name; });

// A stop signal ignored when the run started (nohup, a background job of a
// script) stays ignored: the burn ends as it would without it.
TEST_F(Actions, AStopSignalIgnoredAtStartStaysIgnored) {
  board.fault("/dev/mem signal 1 SIGHUP");
  board.clearLog();
  void (*old)(int) = signal(SIGHUP, SIG_IGN);
  auto r = nvmProg({"-nic=1", "-mac=00022C050002"}, 0);
  signal(SIGHUP, old);
  EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\n" + programming(2) +
                       "Writing verification is successful\n60 free iNVM dwords remain\n");
  EXPECT_NE(logLine("/dev/mem signal").pid, 0);
  EXPECT_EQ(otpStores().size(), 5u);
}

// --- standard descriptors ------------------------------------------------------

struct Streams {
  std::string name;
  std::string in, out, err;  // "-" closed, "" the test's file
  int status;
  bool burnt;
  std::string says;  // on standard error
};

class StandardStreams : public Actions, public testing::WithParamInterface<Streams> {};

// Nothing is burnt that the operator is not told about; a closed
// descriptor is never taken by a device or file.
TEST_P(StandardStreams, NothingBurntUnlessTheOutputCanBeWritten) {
  const Streams &c = GetParam();
  board.clearLog();
  auto r = runWith({"-nic=1", "-mac=00022C050002"}, {c.in, c.out, c.err});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err, c.says);
  nicsim::NicState s = nicsim::powerOnState(nicsim::FAMILY_I210, false);  // unless it was mapped
  nicsim::loadStateFile(statePath(kBar210), s);
  EXPECT_EQ(s.invm[0], c.burnt ? 0x02000019u : 0u);
  if (c.burnt) {
    EXPECT_EQ(r.out, banner() + "Writing MAC=00:02:2C:05:00:02\n" + programming(2) +
                         "Writing verification is successful\n60 free iNVM dwords remain\n");
  } else {
    EXPECT_EQ(otpStores(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardStreams,
    testing::Values(Streams{"OutputClosed", "/dev/null", "-", "", 1, false,
                            "nvmProg: standard output is closed, nothing done\n"},
                    Streams{"OutputFull", "/dev/null", "/dev/full", "", 1, false, ""},
                    Streams{"InputAndErrorClosed", "-", "", "-", 0, true, ""}),
    [](const testing::TestParamInfo<Streams> &i) { return i.param.name; });

TEST_F(Actions, ClosedOutputKeepsAnEarlierDump) {
  board.write("/I210NIC.otp", "earlier dump");
  auto r = runWith({"-nic=1", "-dump"}, {"/dev/null", "-", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(board.read("/I210NIC.otp"), "earlier dump");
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
