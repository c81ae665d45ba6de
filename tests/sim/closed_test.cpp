// Closed to the PC: whatever a program on the board starts, opens or maps,
// it reaches the board or nothing, never the PC's own devices. Markers at
// the real paths (where the test can make one) show it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>

#include "board.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_board::Board;
using testing_board::environmentWithoutSimulator;
using testing_board::readHostFile;
using testing_board::Result;
using testing_board::runProcess;

namespace {

const char kPython[] = "/usr/bin/python3";
const bool kUnchecked = testing_board::programsWithoutLeakCheck();

// A file at a real path of the PC, removed at the end.
class Marker {
public:
  explicit Marker(std::string path, const std::string &text = "PC\n") : path_(std::move(path)) {
    std::ofstream(path_) << text;
    made_ = access(path_.c_str(), F_OK) == 0;
  }
  ~Marker() {
    if (made_) unlink(path_.c_str());
  }
  const std::string &path() const { return path_; }
  bool made() const { return made_; }

private:
  std::string path_;
  bool made_ = false;
};

std::string unique(const std::string &prefix) { return prefix + std::to_string(getpid()); }

// boardsim itself, outside any board.
Result boardsim(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {BOARDSIM_CMD};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, environmentWithoutSimulator({"ASAN_OPTIONS=verify_asan_link_order=0"}));
}

// --- children ---------------------------------------------------------------

// A board file and a marker at the same path on the PC: a child that
// reads the marker ran on the PC.
class ChildForms : public testing::TestWithParam<const char *> {};

TEST_P(ChildForms, StayOnTheBoard) {
  Board b;
  Marker pc(unique("/tmp/brdrev-closed-"));
  ASSERT_TRUE(pc.made());
  b.write(pc.path(), "board\n");
  Result r = b.run({SIM_SPAWNER, GetParam(), pc.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "board\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, ChildForms,
                         testing::Values("execle", "execve", "execvpe", "fexecve", "posix_spawn", "posix_spawnp",
                                         "system", "popen"));

TEST(Children, EnvWithoutEnvironmentStaysOnTheBoard) {
  Board b;
  Result r = boardsim({"run", b.root(), "env", "-i", "/usr/sbin/i2cget", "-y", "3", "0x40", "0x0c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0x00\n");
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w40 0C | r40 00"));
}

TEST(Children, PythonSubprocessWithItsOwnEnvironmentStaysOnTheBoard) {
  Board b;
  Marker pc(unique("/tmp/brdrev-closed-py-"));
  b.write(pc.path(), "board\n");
  Result r = b.run({kPython, "-c",
                    "import subprocess, sys\n"
                    "print(subprocess.run(['cat', sys.argv[1]], env={}, capture_output=True, text=True).stdout, end='')\n"
                    "print(subprocess.run(['i2cget', '-y', '3', '0x40', '0x0d'], env={'PATH': '/usr/sbin'},"
                    " capture_output=True, text=True).stdout, end='')\n",
                    pc.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "board\n0x00\n");
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w40 0D | r40 00"));
}

// --- programs the preload cannot enter ---------------------------------------

struct Unenterable {
  const char *name;
  const char *why;
  void (*make)(const std::string &path);  // from a copy of the static or a dynamic program
  bool dynamic;
};

void copyFile(const std::string &from, const std::string &to) {
  std::ofstream(to, std::ios::binary) << std::ifstream(from, std::ios::binary).rdbuf();
  chmod(to.c_str(), 0755);
}

const Unenterable kUnenterable[] = {
    {"Static", "is statically linked", [](const std::string &) {}, false},
    {"SetUserId", "is set-user-ID", [](const std::string &p) { chmod(p.c_str(), 04755); }, true},
    {"SetGroupId", "is set-group-ID", [](const std::string &p) { chmod(p.c_str(), 02755); }, true},
    {"FileCapabilities", "has file capabilities",
     [](const std::string &p) {
       // VFS_CAP_REVISION_2, CAP_NET_BIND_SERVICE permitted.
       const unsigned char cap[20] = {0x00, 0x00, 0x00, 0x02, 0x00, 0x04};
       setxattr(p.c_str(), "security.capability", cap, sizeof cap, 0);
     },
     true},
};

class Refused : public testing::TestWithParam<Unenterable> {};

// The program is copied into the board's /tmp (a host path the test owns);
// if it ever ran it would leave its marker.
TEST_P(Refused, ByBoardsimRunAndFromInside) {
  const Unenterable &u = GetParam();
  Board b;
  std::string program = b.path("/prog-" + std::string(u.name));
  copyFile(u.dynamic ? SIM_FORTIFIED : SIM_STATIC, program);
  u.make(program);
  std::string ran = b.path("/ran");
  Result r = boardsim({"run", b.root(), program, u.dynamic ? "export" : ran, "67"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "boardsim: " + program + " " + u.why + ": the simulator cannot enter it, it is not started\n");
  r = b.run({"/bin/sh", "-c", "\"$0\" \"$1\" 67; echo $?", program, u.dynamic ? "export" : ran});
  EXPECT_EQ(r.out, "126\n");
  EXPECT_THAT(r.err, HasSubstr("Permission denied"));
  r = b.run({kPython, "-c",
             "import subprocess, sys\n"
             "try: subprocess.run(sys.argv[1:])\n"
             "except PermissionError: print('EACCES')\n",
             program, u.dynamic ? "export" : ran, "67"});
  EXPECT_EQ(r.out, "EACCES\n") << r.err;
  EXPECT_FALSE(b.exists("/ran"));
  EXPECT_THAT(b.log(), ElementsAre("exec " + program + " refused: " + u.why + " EACCES",
                                   "exec " + program + " refused: " + u.why + " EACCES"));
}

INSTANTIATE_TEST_SUITE_P(Programs, Refused, testing::ValuesIn(kUnenterable),
                         [](const testing::TestParamInfo<Unenterable> &i) { return i.param.name; });

// A script whose interpreter cannot be entered is not started either.
TEST(Refused, ScriptOfAStaticInterpreter) {
  Board b;
  std::string interpreter = b.path("/static-interpreter"), script = b.path("/script");
  copyFile(SIM_STATIC, interpreter);
  std::ofstream(script) << "#!" << interpreter << "\n";
  chmod(script.c_str(), 0755);
  Result r = boardsim({"run", b.root(), script, b.path("/ran")});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(b.exists("/ran"));
}

// --- paths the simulator does not serve ---------------------------------------

// Markers at device paths no model serves: the program sees no node.
TEST(Unserved, BoardDevicePathsAreAbsent) {
  Board b;
  std::vector<std::unique_ptr<Marker>> markers;
  for (const char *p : {"/dev/i2c-77", "/dev/spidev7.7", "/dev/gpiochip77", "/dev/ttymxc77", "/dev/watchdog77"})
    markers.push_back(std::make_unique<Marker>(p));
  std::string script =
      "import errno, os, sys\n"
      "for p in sys.argv[1:]:\n"
      "  try: os.close(os.open(p, os.O_RDONLY)); print(p, 'opened')\n"
      "  except OSError as e: print(p, errno.errorcode[e.errno])\n"
      "  try: os.stat(p); print(p, 'stat')\n"
      "  except OSError as e: print(p, errno.errorcode[e.errno])\n";
  std::vector<std::string> argv = {kPython, "-c", script};
  std::string expected;
  for (auto &m : markers) {
    if (!m->made()) continue;
    argv.push_back(m->path());
    expected += m->path() + " ENOENT\n" + m->path() + " ENOENT\n";
  }
  Result r = b.run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  r = b.run({"/usr/sbin/i2cget", "-y", "77", "0x40", "0x00"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("No such file or directory"));
}

// Relative to a descriptor of the PC's /dev, or with /dev as the working
// directory: the board's node, or none.
TEST(Unserved, PathsRelativeToTheDevDirectory) {
  Board b;
  Marker pc("/dev/i2c-78");
  ASSERT_TRUE(pc.made());
  Result r = b.run({kPython, "-c",
                    "import errno, fcntl, os, struct\n"
                    "d = os.open('/dev', os.O_RDONLY | os.O_DIRECTORY)\n"
                    "fd = os.open('i2c-3', os.O_RDWR, dir_fd=d)\n"
                    "funcs = struct.unpack('L', fcntl.ioctl(fd, 0x0705, bytes(8)))[0]\n"
                    "print('funcs', hex(funcs & 1))\n"
                    "for how in ('dirfd', 'cwd'):\n"
                    "  try:\n"
                    "    if how == 'dirfd': os.open('i2c-78', os.O_RDONLY, dir_fd=d)\n"
                    "    else: os.chdir('/dev'); os.open('i2c-78', os.O_RDONLY)\n"
                    "    print(how, 'opened')\n"
                    "  except OSError as e: print(how, errno.errorcode[e.errno])\n"
                    "print(os.path.exists('i2c-78'), os.path.exists('i2c-3'))\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "funcs 0x1\ndirfd ENOENT\ncwd ENOENT\nFalse True\n");
}

// readv and writev are one transfer each; an i2c node cannot be mapped.
TEST(Unserved, ScatterGatherAndMapsOfAnI2cNode) {
  Board b;
  Result r = b.run({kPython, "-c",
                    "import errno, fcntl, mmap, os\n"
                    "fd = os.open('/dev/i2c-3', os.O_RDWR)\n"
                    "fcntl.ioctl(fd, 0x0703, 0x40)\n"
                    "print(os.writev(fd, [bytes([2]), bytes([0x33])]))\n"
                    "os.write(fd, bytes([0x82]))\n"
                    "a, c = bytearray(1), bytearray(2)\n"
                    "print(os.readv(fd, [a, c]), a.hex(), c.hex())\n"
                    "try: mmap.mmap(fd, 4096)\n"
                    "except OSError as e: print(errno.errorcode[e.errno])\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n3 33 0000\nENODEV\n");
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w40 02 33", "i2c-3 w40 82", "i2c-3 r40 33 00 00",
                                   "/dev/i2c-3 mmap offset 0x0 len 0x1000 ENODEV"));
}

// --- spidev read() and write() ----------------------------------------------

TEST(Spidev, ReadAndWriteAreHalfDuplexTransfersAtTheDevicesSettings) {
  Board b;
  Result r = b.run({kPython, "-c",
                    "import fcntl, os, struct\n"
                    "fd = os.open('/dev/spidev1.0', os.O_RDWR)\n"
                    "fcntl.ioctl(fd, 0x40046b04, struct.pack('I', 1000000))\n"
                    "print(os.write(fd, bytes([0x08, 0, 0x10, 0, 0x18, 0])))\n"
                    "print(os.read(fd, 4).hex())\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "6\n00000000\n");
  auto log = b.parsedLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].text, "/dev/spidev1.0 xfer mode=0 speed=1000000 bits=0 delay=0 rx=null out 08 00 10 00 18 00 in 00 00 00 00 00 00");
  EXPECT_EQ(log[2].text, "/dev/spidev1.0 xfer mode=0 speed=1000000 bits=0 delay=0 out - in 00 00 00 00");
  EXPECT_NE(log[1].message, log[2].message);
  // The node stays the empty file standing for it.
  struct stat st;
  ASSERT_EQ(stat(b.path("/dev/spidev1.0").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// --- descriptors inherited over exec ------------------------------------------

TEST(Inherited, I2cDescriptorKeepsItsAddressOverExec) {
  Board b;
  Result r = b.run({kPython, "-c",
                    "import fcntl, os\n"
                    "fd = os.open('/dev/i2c-3', os.O_RDWR)\n"
                    "os.set_inheritable(fd, True)\n"
                    "fcntl.ioctl(fd, 0x0703, 0x40)\n"
                    "os.execv('/usr/bin/python3', ['python3', '-c', 'import os; print(os.write(%d, bytes([2, 0x44])))' % fd])\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n");
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w40 02 44"));
}

// A shell opens the device for the command it runs.
TEST(Inherited, ShellRedirectionThenExec) {
  Board b;
  Result r = b.run({"/bin/sh", "-c",
                    "exec 3<>/dev/i2c-3\n"
                    "python3 -c 'import fcntl, os; fcntl.ioctl(3, 0x0703, 0x40); os.execv(\"/usr/bin/python3\","
                    " [\"python3\", \"-c\", \"import os; os.write(3, bytes([3, 0x55]))\"])'\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(b.log(), ElementsAre("i2c-3 w40 03 55"));
}

// The shell holds the watchdog open for its commands: a command that
// inherits the descriptor feeds the same open device, no second claim.
TEST(Inherited, WatchdogHeldByTheShellIsTheChildsToo) {
  Board b;
  Result r = b.run({"/bin/sh", "-c",
                    "exec 3>/dev/watchdog\n"
                    "python3 -c 'import os; os.write(3, b\"k\")'\n"
                    "printf V >&3\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto log = b.parsedLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].text, "watchdog open");
  EXPECT_THAT(log[1].text, testing::StartsWith("watchdog write k at "));
  EXPECT_NE(log[1].pid, log[0].pid);
  EXPECT_THAT(log[2].text, testing::StartsWith("watchdog write V at "));
}

}  // namespace
