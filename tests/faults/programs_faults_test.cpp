// Fault matrix of the programs: Norvane and nvmProg run on a simulated
// board with one device failing. A row says the exit status, the lines the
// program must print (in this order), and what the bus log must and must
// not hold after the failure.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "matrix.h"
#include "nic_controller.h"

using testing_board::Board;

namespace {

struct Row {
  std::string device;
  std::vector<std::string> failures;
  std::string rev;
  std::vector<std::string> argv;  // program first
  int status;
  std::vector<std::string> says;   // in standard output, in this order
  std::vector<std::string> never;  // no log line contains one of these
  std::vector<std::string> still;  // some log line contains each of these
};

void PrintTo(const Row &r, std::ostream *os) {
  *os << r.device << " |";
  for (const auto &f : r.failures) *os << " " << f << ";";
  for (const auto &a : r.argv) *os << " " << a;
}

const std::string N = NORVANE_PROGRAM, P = NVMPROG_PROGRAM;
const char kInitFailed[] = "Hardware can't be initialized correctly: ";

// A serial port of the board: a pty whose other end the test holds; it
// can hang up once the program has set the port up.
class Port {
public:
  Port(const Board &b, const std::string &name) : board_(b), name_(name) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    // Not inherited by the program: its close must be the hang-up.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    grantpt(master_);
    unlockpt(master_);
    ::mkdir(b.path("/dev").c_str(), 0755);
    EXPECT_EQ(symlink(ptsname(master_), b.path(name).c_str()), 0);
  }
  ~Port() {
    stop_ = true;
    if (hanger_.joinable()) {
      hanger_.join();
      EXPECT_TRUE(hungUp_) << name_ << " was never set up, so it never hung up";
    }
    if (master_ >= 0) ::close(master_);
  }
  // Hangs up as soon as the program has set the port up; the program's run
  // has its own time limit, so waiting has none.
  void hangUpWhenSetUp() {
    hanger_ = std::thread([this] {
      const std::string ready = "serial " + name_ + " rs485";
      while (!stop_) {
        for (const std::string &l : board_.log())
          if (l.find(ready) != std::string::npos) {
            ::close(master_);
            master_ = -1;
            hungUp_ = true;
            return;
          }
        usleep(1000);
      }
    });
  }

private:
  const Board &board_;
  std::string name_;
  int master_;
  std::thread hanger_;
  std::atomic<bool> stop_{false}, hungUp_{false};
};

std::vector<Row> norvaneRows() {
  const std::string relayOn = "gpio 68 value 1";
  return {
      // clang-format off
      // ---- bring-up: every failure ends the run before any option acts
      {"gpio export", {"remove /sys/class/gpio/export"}, "B", {N, "-r", "rel0=on"}, 1,
       {"GPIO are not available on this configuration\n", "Error initializing GPIO: No such file or directory (2)\n",
        std::string(kInitFailed) + "No such file or directory (2)\n"}, {relayOn}, {"i2c-3 w40"}},
      {"gpio export", {"/sys/class/gpio/export write EIO"}, "B", {N, "-r", "rel0=on"}, 1,
       {"Error exporting gpio64: Input/output error, 5\n", "Error initializing GPIO: Input/output error (5)\n"},
       {relayOn, "gpio 64 direction"}, {}},
      {"gpio68 direction", {"/sys/class/gpio/gpio68/direction readonly"}, "B", {N, "-r", "rel0=on"}, 1,
       {"GPIO68 is not available\n", "Error initializing GPIO direction: Permission denied (13)\n",
        std::string(kInitFailed) + "Permission denied (13)\n"}, {relayOn}, {"gpio 69 direction out"}},
      {"gpio68 direction", {"/sys/class/gpio/gpio68/direction short"}, "B", {N, "-r", "rel0=on"}, 1,
       {"Error initializing GPIO direction: No such device or address (6)\n"}, {relayOn}, {}},
      {"i2c-3 node", {"/dev/i2c-3 missing"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing LED controller: No such file or directory (2)\n",
        std::string(kInitFailed) + "Input/output error (5)\n"}, {"i2c-3"}, {}},
      {"i2c-3 node", {"/dev/i2c-3 open EACCES"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing LED controller: No such file or directory (2)\n"}, {"i2c-3"}, {}},
      {"i2c-3 node", {"/dev/i2c-3 ioctl EIO"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing LED state: Input/output error (5)\n", std::string(kInitFailed) + "Input/output error (5)\n"},
       {"i2c-3"}, {}},
      {"i2c-3 0x40", {"/dev/i2c-3 nak 0x40"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing LED state: No such device or address (6)\n",
        std::string(kInitFailed) + "Input/output error (5)\n"}, {"i2c-3 w40 8"}, {"i2c-3 w40 NAK"}},
      // The set-up is one transfer: it stops at the refused register.
      {"i2c-3 0x40", {"/dev/i2c-3 nak 0x40 0x12"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing LED state: No such device or address (6)\n"}, {"i2c-3 w40 8"}, {"i2c-3 w40 00 01 | w40 01 20 | w40 12 NAK"}},
      // The expander does not answer its probe read: nothing is written to it,
      // and the probe of revision B finds no TLC59108 either.
      {"i2c-3 0x20", {"/dev/i2c-3 nak 0x20"}, "A", {N, "-l", "sys=g"}, 1,
       {"Error initializing LED state: No such device or address (6)\n",
        std::string(kInitFailed) + "Input/output error (5)\n"}, {"i2c-3 w20"}, {"i2c-3 r20 NAK"}},
      {"spidev0.2 node", {"remove /dev/spidev0.2"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing thermocouple controller: No such file or directory (2)\n",
        std::string(kInitFailed) + "No such file or directory (2)\n"}, {"/dev/spidev0.2", "i2c-3 w40 8C"}, {}},
      {"spidev0.2 node", {"/dev/spidev0.2 open EACCES"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing thermocouple controller: No such file or directory (2)\n"}, {"/dev/spidev0.2"}, {}},
      {"spidev0.2 wr-mode", {"/dev/spidev0.2 wr-mode EIO"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing SPI: Write mode in error\n",
        "Error initializing thermocouple controller: Input/output error (5)\n"}, {"i2c-3 w40 8C"}, {}},
      {"spidev0.2 rd-bits", {"/dev/spidev0.2 rd-bits EIO"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing SPI: Read <Bits per word> in error\n"}, {"i2c-3 w40 8C"}, {}},
      {"spidev0.2 chip", {"/dev/spidev0.2 no-chip"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing SPI: Can't read status from ADC\n",
        "Error initializing thermocouple controller: Input/output error (5)\n"}, {"i2c-3 w40 8C"}, {}},
      {"spidev0.2 transfer", {"/dev/spidev0.2 message EIO"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing SPI: Can't read status from ADC\n"}, {"i2c-3 w40 8C"}, {}},
      {"spidev0.1 node", {"/dev/spidev0.1 open EACCES"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing 4-20ma input controller: No such file or directory (2)\n"}, {"/dev/spidev0.1", "i2c-3 w40 8C"}, {}},
      {"spidev0.1 wr-speed", {"/dev/spidev0.1 wr-speed EIO"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing SPI: Write <SPI_IOC_WR_MAX_SPEED_HZ> in error\n",
        "Error initializing 4-20ma input controller: Input/output error (5)\n"}, {"i2c-3 w40 8C"}, {}},
      {"spidev0.1 rd-mode", {"/dev/spidev0.1 rd-mode EIO"}, "B", {N, "-l", "sys=g"}, 1,
       {"Error initializing SPI: Read mode in error\n"}, {"i2c-3 w40 8C"}, {}},

      // A conversion that never finishes: 10000 polls, then a time-out and no
      // data read, whose register would hold an older result (virtual time:
      // the polls' sleeps take no real time).
      {"spidev0.2 conversion", {"--vtime", "/dev/spidev0.2 never-ready"}, "B", {N, "-i"}, 2,
       {"Oil temperature=Error reading state: Connection timed out (110)\n", "\n4-20ma input\n"},
       {"/dev/spidev0.2 xfer mode=3 speed=4000000 bits=8 delay=1 out 38"}, {"/dev/spidev0.2 xfer"}},

      // ---- the 4-20 mA chain: -o ends the run when its device cannot be set up
      {"spidev1.0 node", {"remove /dev/spidev1.0"}, "B", {N, "-o", "cur=12", "-r", "rel0=on"}, 1,
       {"Can't open 4-20ma output device: No such file or directory (2)\n"}, {"/dev/spidev1.0", relayOn}, {}},
      // The set-up goes on after a refused request (control read-back and
      // daisy-chain write still run); the result is 5 all the same.
      {"spidev1.0 wr-mode", {"/dev/spidev1.0 wr-mode EIO"}, "B", {N, "-o", "cur=12", "-r", "rel0=on"}, 1,
       {"Error initializing SPI: Write mode in error\n", "Can't open 4-20ma output device: Input/output error (5)\n"},
       {relayOn}, {"/dev/spidev1.0 xfer"}},
      {"spidev1.0 transfer", {"/dev/spidev1.0 message EIO"}, "B", {N, "-o", "cur=12", "-r", "rel0=on"}, 1,
       {"Error on sending data to SPI: 5", "Can't open 4-20ma output device: Input/output error (5)\n"}, {relayOn}, {}},
      // A transfer that fails once the chain is set up: the sub-option's error,
      // and the run goes on.
      {"spidev1.0 transfer", {"/dev/spidev1.0 message EIO 3"}, "B", {N, "-o", "mod1=420", "-r", "rel0=on"}, 2,
       {"Error on sending data to SPI: 5", "Error while setting mode: Input/output error (5)"}, {}, {relayOn}},
      // A chain that reads back zeros (converter 2 hearing nothing, or no
      // converter at all) does not show the daisy-chain bit just written: the
      // chain is not set up, and nothing of the list is sent (no mode, enable
      // or data word for output 1).
      {"4-20 mA chain", {"/dev/spidev1.0 broken-chain"}, "B", {N, "-o", "mod1=420,out1=on,cur1=12", "-r", "rel0=on"}, 1,
       {"Can't open 4-20ma output device: Input/output error (5)\n"}, {relayOn, "55 00 0d", "55 10 0", "out 00 00 00 01"}, {}},
      {"4-20 mA chain", {"/dev/spidev1.0 no-chip"}, "B", {N, "-o", "mod1=420,out1=on,cur1=12", "-r", "rel0=on"}, 1,
       {"Can't open 4-20ma output device: Input/output error (5)\n"}, {relayOn, "55 00 0d", "55 10 0", "out 00 00 00 01"}, {}},
      // In the report the output section says so, and the input section follows.
      {"spidev1.0 node", {"remove /dev/spidev1.0"}, "B", {N, "-i"}, 2,
       {"\n4-20ma output\n", "Can't open device\n", "\n4-20ma input\n", "Input current #1="}, {}, {}},

      // ---- discrete outputs and their lines, while the program runs
      {"gpio68 value", {"/sys/class/gpio/gpio68/value write EIO"}, "B", {N, "-r", "rel0=on,rel1=on"}, 2,
       {"Error while writing new state to relay 0: No such device or address (6)\n"}, {relayOn}, {"gpio 69 value 1"}},
      {"gpio71 value", {"/sys/class/gpio/gpio71/value short 0"}, "B", {N, "-h", "on"}, 2,
       {"Error while writing new state to heater: No such device or address (6)\n"}, {"gpio 71 value 1"}, {}},
      {"gpio72 value", {"/sys/class/gpio/gpio72/value open EACCES"}, "B", {N, "-f", "on"}, 2,
       {"Error while writing new state to fan: Permission denied (13)\n"}, {"gpio 72 value"}, {}},
      {"gpio68 value", {"/sys/class/gpio/gpio68/value read EIO"}, "B", {N, "-i"}, 2,
       {"Relay0=Error reading state: Input/output error (5)\n", "Relay1=", "\n4-20ma input\n"}, {}, {}},
      {"i2c-3 0x40", {"/dev/i2c-3 nak 0x40 0x8C"}, "B", {N, "-l", "h2=g"}, 2,
       {"Error while writing to DEL controller: No such device or address (6)\n"}, {"i2c-3 w40 8C 0"}, {}},

      // ---- thermal zone, in the report
      {"thermal zone", {"remove /sys/class/thermal/thermal_zone0/temp"}, "B", {N, "-i"}, 2,
       {"Board temperature=Error reading state: No such file or directory (2)\n", "\n4-20ma output\n"}, {}, {}},
      {"thermal zone", {"/sys/class/thermal/thermal_zone0/temp read EIO"}, "B", {N, "-i"}, 2,
       {"Board temperature=Error reading state: Input/output error (5)\n", "\n4-20ma input\n"}, {}, {}},

      // ---- watchdog: a device that cannot be opened, and the run goes on
      {"watchdog", {"/dev/watchdog open EBUSY"}, "B", {N, "-w", "-r", "rel0=on"}, 2,
       {"Can't kick the watchdog, it may already be in used\n"}, {}, {relayOn}},
      {"watchdog", {"remove /dev/watchdog"}, "B", {N, "-w", "-r", "rel0=on"}, 2,
       {"Can't kick the watchdog, it may already be in used\n"}, {}, {relayOn}},

      // ---- serial ports
      {"ttymxc1", {}, "B", {N, "-s", "/dev/ttymxc1", "-r", "rel0=on"}, 2,
       {"Can't open serial port (/dev/ttymxc1): No such file or directory (2)\n"}, {"ttymxc1"}, {relayOn}},
      {"ttymxc1", {}, "B", {N, "-b", "/dev/ttymxc1", "-r", "rel0=on"}, 2,
       {"Can't open serial port (/dev/ttymxc1): No such file or directory (2)\n"}, {"ttymxc1"}, {relayOn}},
      // RS-485 refused: the greeting still goes out.
      {"ttymxc1", {"port /dev/ttymxc1", "/dev/ttymxc1 ioctl ENOTTY"}, "B", {N, "-s", "/dev/ttymxc1"}, 2,
       {"Can't configure serial port: Inappropriate ioctl for device (25)\n"}, {}, {"serial /dev/ttymxc1 write 61 6c 6c 6f"}},
      // The far end hangs up while the loopback waits: the program ends there.
      {"ttymxc1", {"hangup /dev/ttymxc1"}, "B", {N, "-b", "/dev/ttymxc1", "-r", "rel0=on"}, 2,
       {"Serial port (/dev/ttymxc1) hung up\n"}, {"serial /dev/ttymxc1 write", relayOn}, {}},
      // clang-format on
  };
}

std::vector<Row> nvmProgRows() {
  const char kNoList[] = "Unable to read devices, could not open devices file.\n";
  const char kFailed[] = "Failed to write to INVM\n";
  return {
      // clang-format off
      {"PCI list", {"remove /proc/bus/pci/devices"}, "B", {P}, 1, {kNoList}, {"mem"}, {}},
      {"PCI list", {"/proc/bus/pci/devices open EACCES"}, "B", {P}, 1, {kNoList}, {"mem"}, {}},
      {"PCI list", {"/proc/bus/pci/devices open EACCES"}, "B", {P, "-nic=1", "-mac=00022C050002"}, 1,
       {kNoList, "No controller with NIC number 1, nothing done.\n"}, {"<-"}, {}},
      // No window: no memory type is detected, the action fails and says so.
      {"/dev/mem", {"remove /dev/mem"}, "B", {P, "-mac=00022C050002", "-nic=1"}, 1,
       {" in file nvmProg/PciEeprom (errno: 2, description:  No such file or directory)\n", kFailed}, {"<-", "mmap"}, {}},
      {"/dev/mem", {"/dev/mem open EACCES"}, "B", {P, "-mac=00022C050002", "-nic=1"}, 1,
       {", file nvmProg/PciEeprom (13) [Permission denied]\n", kFailed}, {"<-", "mmap"}, {}},
      {"/dev/mem", {"/dev/mem mmap EINVAL"}, "B", {P, "-mac=00022C050002", "-nic=1"}, 1,
       {", file nvmProg/PciEeprom (22) [Invalid argument]\n", kFailed}, {"<-"}, {}},
      {"/dev/mem", {"/dev/mem mmap EINVAL", "image-of-1-line /image.txt"}, "B", {P, "-f=@ROOT@/image.txt", "-nic=1"}, 1,
       {", file nvmProg/PciEeprom (22) [Invalid argument]\n", kFailed}, {"<-"}, {}},
      {"/dev/mem", {"/dev/mem mmap EINVAL"}, "B", {P, "-dump", "-nic=1"}, 1,
       {", file nvmProg/PciEeprom (22) [Invalid argument]\n", "No NVM detected on NIC 1, nothing dumped.\n"}, {"<-"}, {}},
      // An image of eight data lines does not fit: refused, and why, before any iNVM store.
      {"image file", {"image-of-8-lines /image.txt"}, "B", {P, "-nic=1", "-f=@ROOT@/image.txt"}, 1,
       {"refused, line 8: more than 7 data lines (56 dwords)\n", kFailed}, {"<-"}, {}},
      // An image that would have to clear a burnt bit: refused before any store.
      {"I210 iNVM", {"nic 1 invm0 0xFFFFFFFF", "image-of-8-lines /image.txt"}, "B", {P, "-nic=1", "-f=@ROOT@/image.txt"}, 1,
       {kFailed}, {"<-"}, {}},
      {"I210 iNVM", {"nic 1 invm0 0xFFFFFFFF", "image-of-1-line /image.txt"}, "B", {P, "-nic=1", "-f=@ROOT@/image.txt"}, 1,
       {"iNVM dword 0 holds FFFFFFFF: 000000A0 would need burnt bits cleared, nothing written\n", kFailed}, {"<-"}, {}},
      {"image file", {}, "B", {P, "-nic=1", "-f=/nonexistent/image.txt"}, 1,
       {"Unable to open specified file:  /nonexistent/image.txt\n", kFailed}, {"<-"}, {}},
      // What answers at the BAR is no controller: refused before any store.
      {"I210 BAR", {"nic 1 behind 1", "image-of-1-line /image.txt"}, "B", {P, "-nic=1", "-f=@ROOT@/image.txt"}, 1,
       {"registers read 0); nothing done.\n"}, {"<-"}, {}},
      {"I210 BAR", {"nic 1 behind 2"}, "B", {P, "-nic=1", "-mac=00022C050002"}, 1,
       {"registers read FFFFFFFF); nothing done.\n"}, {"<-"}, {}},
      // A controller whose read never completes: the dump stops after eight words.
      {"82574 NVM", {"--vtime", "nic 2 done 1"}, "B", {P, "-nic=2", "-dump"}, 1,
       {"NVM read of word 7 failed\n", "NVM dump stopped: 8 words in a row could not be read"},
       {"at 0x12324", "at 0x121", "at 0x122"}, {"at 0x00014"}},
      // A bound driver works the same registers: refused from the PCI list, nothing mapped.
      {"PCI list", {"nic 1 driver igb"}, "B", {P, "-nic=1", "-mac=00022C050002"}, 1,
       {"NIC 1 (01:00.0) is bound to the kernel driver igb, which uses the same NVM registers"}, {"/dev/mem", "<-"}, {}},
      {"PCI list", {"nic 2 driver e1000e"}, "B", {P, "-nic=2", "-dump"}, 1,
       {"NIC 2 (02:00.0) is bound to the kernel driver e1000e"}, {"/dev/mem", "<-"}, {}},
      // The lock of the controller cannot be taken: nothing done.
      {"lock file", {"/run/lock/nvmProg-01:00.0.lock open EACCES"}, "B", {P, "-nic=1", "-mac=00022C050002"}, 1,
       {"NIC 1 (01:00.0): cannot lock /run/lock/nvmProg-01:00.0.lock: Permission denied; nothing done.\n"},
       {"/dev/mem", "<-"}, {}},
      // A termination signal after the second record's store: the whole MAC,
      // its verification and the lock of the protect register, then the end.
      {"I210 iNVM", {"/dev/mem signal 2 SIGHUP"}, "B", {P, "-nic=1", "-mac=00022C050002"}, 128 + 1,
       {"Writing verification is successful\n", "60 free iNVM dwords remain\n"}, {},
       {"<- 0x02000419 at 0x12128", "<- 0x00000003 at 0x12324"}},
      // A blank iNVM and EECD's auto-read done bit are what a controller shows; plain memory shows neither.
      {"I210 BAR", {"nic 1 behind 1", "nic 1 mem0x10 0x100"}, "B", {P, "-nic=1", "-mac=00022C050002"}, 1,
       {"(NVM control register reads 00000100, its auto-read done bit 9 is clear); nothing done.\n"}, {"<-"}, {}},
      // clang-format on
  };
}

// "nic N FIELD VALUE": controller N of the board's PCI list (1 the I210 at
// 0xF7E00000, 2 the 82574 at 0xF7C00000) powers up with that setting.
// "nic N driver NAME": the list shows NAME bound to it; "nic N memOFFSET
// VALUE": plain memory at its BAR holds VALUE at OFFSET.
void stickController(const Board &b, const std::string &line) {
  std::istringstream in(line);
  std::string word, field;
  int nic = 0;
  unsigned long value = 0;
  in >> word >> nic >> field;
  if (field == "driver") {
    std::string name, list = b.read("/proc/bus/pci/devices");
    in >> name;
    // The controllers are lines 2 and 3 of the board's list.
    size_t at = 0;
    for (int l = 0; l <= nic; ++l) at = list.find('\n', at) + 1;
    list.insert(at - 1, "\t" + name);
    b.write("/proc/bus/pci/devices", list);
    return;
  }
  if (field.rfind("mem0x", 0) == 0) {
    in >> std::hex >> value;
    uint32_t v = static_cast<uint32_t>(value);
    int fd = ::open(b.path("/dev/mem").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    off_t bar = nic == 1 ? 0xF7E00000 : 0xF7C00000;
    EXPECT_EQ(pwrite(fd, &v, 4, bar + static_cast<off_t>(std::stoul(field.substr(5), nullptr, 16))), 4);
    ::close(fd);
    return;
  }
  in >> std::hex >> value;
  nicsim::NicState st = nicsim::powerOnState(nic == 1 ? nicsim::FAMILY_I210 : nicsim::FAMILY_82574, nic != 1);
  if (field == "invm0") st.invm[0] = static_cast<uint32_t>(value);
  else if (field == "behind") st.behindBar = static_cast<uint32_t>(value);
  else if (field == "done") st.doneNeverComes = static_cast<uint32_t>(value);
  else ADD_FAILURE() << "unknown controller setting " << field;
  ::mkdir(b.path("/.boardsim/state").c_str(), 0755);
  b.write(nic == 1 ? "/.boardsim/state/nic-f7e00000" : "/.boardsim/state/nic-f7c00000",
          std::string(reinterpret_cast<const char *>(&st), sizeof st));
}

class Programs : public testing::TestWithParam<Row> {};

TEST_P(Programs, FailureGivesTheDocumentedStatusMessagesAndBus) {
  const Row &row = GetParam();
  std::vector<std::string> init = {"--rev", row.rev};
  for (const std::string &f : row.failures)
    if (f.rfind("--", 0) == 0) init.push_back(f);
  Board b(init);
  std::unique_ptr<Port> port;
  for (const std::string &f : row.failures) {
    bool hangUp = f.rfind("hangup ", 0) == 0;
    if (f.rfind("--", 0) == 0) continue;  // a setting of the board, above
    if (f.rfind("image-of-", 0) == 0) {
      int lines = f.rfind("image-of-8-", 0) == 0 ? 8 : 1;
      std::string image;
      for (int i = 0; i < lines; ++i) image += "000000A" + std::to_string(i) + " 0 0 0 0 0 0 0\n";
      b.write(f.substr(f.find(' ') + 1), image);
      continue;
    }
    if (f.rfind("nic ", 0) == 0) {
      stickController(b, f);
      continue;
    }
    if (hangUp || f.rfind("port ", 0) == 0) {
      port = std::make_unique<Port>(b, f.substr(f.find(' ') + 1));
      if (hangUp) port->hangUpWhenSetUp();
    } else {
      faults::inject(b, f);
    }
  }
  b.clearLog();
  std::vector<std::string> argv = row.argv;
  for (std::string &a : argv)
    if (size_t at = a.find("@ROOT@"); at != std::string::npos) a.replace(at, 6, b.root());
  // A dump goes to the current directory: the board's root.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(b.root().c_str()), 0);
  testing_board::Result r = b.run(argv);
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(r.status, row.status) << r.out << r.err;
  size_t at = 0;
  for (const std::string &line : row.says) {
    size_t found = r.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n--- output:\n" << r.out;
    if (found != std::string::npos) at = found + line.size();
  }
  std::vector<std::string> log = b.log();
  auto has = [&](const std::string &s) {
    return std::any_of(log.begin(), log.end(), [&](const std::string &l) { return l.find(s) != std::string::npos; });
  };
  for (const std::string &s : row.never) EXPECT_FALSE(has(s)) << "bus holds " << s;
  for (const std::string &s : row.still) EXPECT_TRUE(has(s)) << "bus lacks " << s;
}

std::vector<Row> allRows() {
  std::vector<Row> rows = norvaneRows();
  for (Row &r : nvmProgRows()) rows.push_back(r);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Run, Programs, testing::ValuesIn(allRows()),
                         [](const testing::TestParamInfo<Row> &i) {
                           std::string n = std::to_string(i.index) + "_" + i.param.device;
                           for (char &c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
