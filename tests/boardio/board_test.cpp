// Board bring-up and tear-down: GPIO, the revision probe, /tmp/brdrev and
// the ADCs, on simulated boards of each revision.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "board.h"
#include "norvane.h"
#include "spitest.h"

using spitest::captured;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_board::Board;

namespace {

// Picks the I2C traffic out of the board's log: matching lines lose the six-character prefix and
// keep their order, so "i2c-3 r20 NAK" is compared as "r20 NAK".
std::vector<std::string> i2c(const Board &b) {
  std::vector<std::string> out;
  for (const auto &l : b.log())
    if (l.compare(0, 6, "i2c-3 ") == 0) out.push_back(l.substr(6));
  return out;
}

// lstat does not follow a symbolic link, so a link at the path gives "not a file" instead of its
// target's mode. The mask 0777 keeps the result to three octal digits.
std::string fileMode(const std::string &hostPath) {
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return "missing";
  if (!S_ISREG(st.st_mode)) return "not a file";
  char b[8];
  snprintf(b, sizeof b, "%03o", st.st_mode & 0777);
  return b;
}

// Each test starts from a freshly loaded library: nothing open, revision '-'.
class BoardInit : public testing::Test {
protected:
  // The library's globals outlive a test, so the revision and the LED image are put back by hand.
  void SetUp() override {
    brd_rev = '-';
    ledState_g = 0;
  }
  // Both LED drivers are also closed by name, so neither descriptor reaches the next test,
  // whichever revision this one brought up.
  void TearDown() override {
    freeHardware();
    ledDriver_revA.close();
    ledDriver.close();
  }
  // Returns initHardware's code and replaces out with the text it printed. The -1 would survive
  // only if the captured call never ran.
  int init(std::string &out) {
    int r = -1;
    out = captured([&] { r = initHardware(); });
    return r;
  }
};

// The LED controller's set-up: one transfer, so no other process's write lands inside it.
const char kStartUp[] = "w40 00 01 | w40 01 20 | w40 12 FF | w40 0A 80 | w40 0B 17";

TEST_F(BoardInit, RevisionBIsBroughtUpAfterTheExpanderProbeFails) {
  Board b({"--rev", "B"});
  std::string out;
  EXPECT_EQ(init(out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(brd_rev, 'B');
  EXPECT_EQ(ledState_g, 0xFF);
  EXPECT_THAT(i2c(b), ElementsAre("r20 NAK", kStartUp));
  EXPECT_EQ(ledDriver_revA.fd, -1);
  EXPECT_GE(ledDriver.fd, 0);
  EXPECT_GE(thermocoupleADC.fd, 0);
  EXPECT_GE(input420.fd, 0);
  // The current-output chain is no part of the bring-up; output420_open opens it separately.
  EXPECT_EQ(Output420Driver.fd, -1);
  EXPECT_EQ(b.read("/tmp/brdrev"), "B\n");
  EXPECT_EQ(fileMode(b.path("/tmp/brdrev")), "444");
  // Lines 64-72 and 74 are outputs, 75 an input; levels are not written.
  EXPECT_EQ(b.read("/sys/class/gpio/gpio74/direction"), "out\n");
  EXPECT_EQ(b.read("/sys/class/gpio/gpio75/direction"), "in\n");
  EXPECT_THAT(b.log(), Not(Contains(HasSubstr(" value "))));
}

TEST_F(BoardInit, RevisionAIsTheExpanderThatAnswers) {
  Board b({"--rev", "A"});
  std::string out;
  EXPECT_EQ(init(out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(brd_rev, 'A');
  EXPECT_EQ(ledState_g, fixLedState(0xFF));
  // One read and no write: the byte that answers the probe settles the revision, and no start-up
  // transfer follows as on revision B.
  EXPECT_THAT(i2c(b), ElementsAre("r20 FF"));
  EXPECT_GE(ledDriver_revA.fd, 0);
  EXPECT_EQ(ledDriver.fd, -1);
  EXPECT_EQ(b.read("/tmp/brdrev"), "A\n");
  freeHardware();
  EXPECT_EQ(ledDriver_revA.fd, -1);
  EXPECT_EQ(thermocoupleADC.fd, -1);
  EXPECT_EQ(input420.fd, -1);
}

TEST_F(BoardInit, RevisionAImageComesFromThePinsAPreviousRunLeft) {
  // The pins as an earlier run's LEDs left them: moisture yellow (pins 4-2
  // low), hydrogen green (pin 6 low), system green (pin 1 low).
  const struct {
    // Mask of the pins held low. The image need not equal it: 0x1C lowers pins 4, 3 and 2 but
    // leaves only bits 3 and 2 set, and 0xA1 leaves only bit 7.
    const char *pulledLow;
    uint8_t image;
    clientLedState_t system, hydrogen, moisture;
  } cases[] = {
      {"0x1C", 0x0C, LED_OFF, LED_OFF, LED_YELLOW},
      {"0x42", 0x42, LED_GREEN, LED_GREEN, LED_OFF},
      {"0xA1", 0x80, LED_OFF, LED_RED, LED_OFF},  // hydrogen red; pin 0 alone is no colour
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pulledLow);
    // SetUp runs once per test, not per case, so the loop resets the revision itself.
    brd_rev = '-';
    Board b({"--rev", "A", "--set", std::string("pcf8574.pulled_low=") + c.pulledLow});
    std::string out;
    ASSERT_EQ(init(out), 0);
    EXPECT_EQ(brd_rev, 'A');
    EXPECT_EQ(ledState_g, c.image);
    // Preset to a value no case expects, so an output that getLEDState fails to write shows up.
    clientLedState_t s[3] = {LED_NOT_SUPPORTED, LED_NOT_SUPPORTED, LED_NOT_SUPPORTED};
    ASSERT_EQ(getLEDState(&s[0], &s[1], &s[2]), 0);
    EXPECT_EQ(s[0], c.system);
    EXPECT_EQ(s[1], c.hydrogen);
    EXPECT_EQ(s[2], c.moisture);
    freeHardware();
  }
}

// The printed code and the returned one differ: the message carries errno 6, the result is EIO.
// The ADCs are still opened after the LED failure.
TEST_F(BoardInit, NoLedControllerGivesEioAndPublishesTheDash) {
  Board b({"--rev", "none"});
  std::string out;
  int r = init(out);
  EXPECT_EQ(out, "Error initializing LED state: No such device or address (6)\n");
  EXPECT_EQ(r, EIO);
  EXPECT_EQ(brd_rev, '-');
  EXPECT_EQ(ledDriver.fd, -1);
  EXPECT_EQ(b.read("/tmp/brdrev"), "-\n");
  EXPECT_GE(thermocoupleADC.fd, 0);
}

TEST_F(BoardInit, MissingBusAndDevicesEachPrintAndOrTheirCodes) {
  Board b({"--rev", "B"});
  for (const char *node : {"/dev/i2c-3", "/dev/spidev0.2", "/dev/spidev0.1"}) b.remove(node);
  std::string out;
  int r = init(out);
  EXPECT_EQ(out,
            "Error initializing LED controller: No such file or directory (2)\n"
            "Error initializing thermocouple controller: No such file or directory (2)\n"
            "Error initializing 4-20ma input controller: No such file or directory (2)\n");
  // Codes of separate failures are merged bitwise: 5 | 2 gives 7, which is neither of them. Only
  // zero against non-zero is reliable when several steps fail.
  EXPECT_EQ(r, EIO | ENOENT);
  EXPECT_EQ(b.read("/tmp/brdrev"), "-\n");
}

// Each failing device prints its specific cause first and the general line second. Two failures of
// code 5 still return 5, since 5 | 5 is 5.
TEST_F(BoardInit, SpiSetUpFailuresAddFive) {
  Board b({"--rev", "B"});
  b.fault("/dev/spidev0.1 wr-bits EIO");
  b.fault("/dev/spidev0.2 no-chip");
  std::string out;
  int r = init(out);
  EXPECT_EQ(out,
            "Error initializing SPI: Can't read status from ADC\n"
            "Error initializing thermocouple controller: Input/output error (5)\n"
            "Error initializing SPI: Write <Bits per word> in error\n"
            "Error initializing 4-20ma input controller: Input/output error (5)\n");
  EXPECT_EQ(r, EIO);
}

TEST_F(BoardInit, MissingGpioSkipsTheDirectionsAndGoesOn) {
  Board b({"--rev", "B"});
  b.remove("/sys/class/gpio/export");
  std::string out;
  int r = init(out);
  EXPECT_EQ(out,
            "GPIO are not available on this configuration\n"
            "Error initializing GPIO: No such file or directory (2)\n");
  EXPECT_EQ(r, ENOENT);
  EXPECT_EQ(brd_rev, 'B');
}

TEST_F(BoardInit, LinesAlreadyExportedAndDirectedAreLeftAlone) {
  Board b({"--rev", "B"});
  std::string out;
  ASSERT_EQ(init(out), 0);
  b.clearLog();
  brd_rev = '-';
  freeHardware();
  // Exporting a line that is already exported answers EBUSY, which must not count as an error.
  EXPECT_EQ(init(out), 0);
  EXPECT_EQ(out, "");
  EXPECT_THAT(b.log(), Contains("gpio export 64 EBUSY"));
  EXPECT_THAT(b.log(), Not(Contains(HasSubstr(" direction "))));
}

TEST_F(BoardInit, FailedDirectionWriteIsReported) {
  Board b({"--rev", "B"});
  b.fault("/sys/class/gpio/gpio64/direction short 1");
  std::string out;
  int r = init(out);
  // The short write surfaces as ENXIO, the same 6 in the message and in the result.
  EXPECT_EQ(out, "Error initializing GPIO direction: No such device or address (6)\n");
  EXPECT_EQ(r, ENXIO);
}

TEST_F(BoardInit, SecondCallLeavesTheOpenLedDriverAndPublishesAgain) {
  Board b({"--rev", "B"});
  std::string out;
  ASSERT_EQ(init(out), 0);
  // Kept to show that the second call reuses this descriptor; the start-up transfer is then not
  // repeated, only the probe.
  int fd = ledDriver.fd;
  b.clearLog();
  b.remove("/tmp/brdrev");
  EXPECT_EQ(init(out), 0);
  EXPECT_EQ(ledDriver.fd, fd);
  EXPECT_THAT(i2c(b), ElementsAre("r20 NAK"));
  EXPECT_EQ(b.read("/tmp/brdrev"), "B\n");
}

TEST_F(BoardInit, InitAfterFreeBringsTheLedControllerUpAgain) {
  Board b({"--rev", "B"});
  std::string out;
  ASSERT_EQ(init(out), 0);
  freeHardware();
  ASSERT_EQ(ledDriver.fd, -1);
  // Cleared after freeHardware, so the probe and start-up checked below belong to the second
  // bring-up alone.
  b.clearLog();
  EXPECT_EQ(init(out), 0);
  EXPECT_EQ(out, "");
  EXPECT_GE(ledDriver.fd, 0);
  EXPECT_EQ(brd_rev, 'B');
  EXPECT_EQ(ledState_g, 0xFF);
  EXPECT_THAT(i2c(b), ElementsAre("r20 NAK", kStartUp));
  EXPECT_EQ(setLEDState(CLIENT_LED_H2, LED_RED), 0);
}

TEST_F(BoardInit, UnwritableRevisionFileIsReportedAndChangesNothing) {
  for (const char *how : {"readonly", "directory", "no tmp"}) {
    SCOPED_TRACE(how);
    brd_rev = '-';
    Board b({"--rev", "B"});
    if (std::string(how) == "readonly") b.fault("/tmp/brdrev readonly");
    if (std::string(how) == "directory") mkdir(b.path("/tmp/brdrev").c_str(), 0755);
    if (std::string(how) == "no tmp") b.remove("/tmp");
    std::string out;
    // Failing to publish the revision is printed but does not enter the result, unlike the device
    // failures above.
    EXPECT_EQ(init(out), 0);
    EXPECT_EQ(out, "Can't create /tmp/brdrev\n");
    EXPECT_EQ(brd_rev, 'B');
    // No temporary file is left behind.
    auto r = testing_board::runProcess({"/bin/ls", "-A", b.path("/tmp")}, {});
    // In the directory case the one entry is the directory made by the test itself. Without /tmp,
    // ls has nothing to list and its output is empty too.
    EXPECT_EQ(r.out, std::string(how) == "directory" ? "brdrev\n" : "");
    freeHardware();
  }
}

TEST_F(BoardInit, PlantedSymbolicLinkIsReplacedNotFollowed) {
  Board b({"--rev", "B"});
  b.write("/precious", "keep me\n");
  ASSERT_EQ(symlink(b.path("/precious").c_str(), b.path("/tmp/brdrev").c_str()), 0);
  std::string out;
  EXPECT_EQ(init(out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(b.read("/precious"), "keep me\n");
  // A link still in place would read "not a file" here, so "444" proves that a regular file took
  // its name.
  EXPECT_EQ(fileMode(b.path("/tmp/brdrev")), "444");
  EXPECT_EQ(b.read("/tmp/brdrev"), "B\n");
}

TEST_F(BoardInit, FreeWithoutInitClosesNothing) {
  Board b;
  freeHardware();
  EXPECT_TRUE(b.log().empty());
  EXPECT_EQ(thermocoupleADC.fd, -1);
  EXPECT_EQ(input420.fd, -1);
  EXPECT_EQ(ledDriver.fd, -1);
}

}  // namespace
