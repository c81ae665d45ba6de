// Norvane's bench tools on the simulated board: -s and -b on serial ports
// (ptys), -w on the watchdog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "program.h"

using norvane_test::Background;
using norvane_test::logLines;
using norvane_test::norvane;
using norvane_test::PtyPort;
using norvane_test::waitUntil;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing_board::Board;

namespace {

const char kRelay0[] = "/sys/class/gpio/gpio68/value";

TEST(Rs485Mode, EnablesRs485ThenSendsTheGreetingOnTheLine) {
  Board b;
  PtyPort port(b, "/dev/ttymxc1");
  auto r = norvane(b, {"-s", "/dev/ttymxc1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(port.receive(4), "allo");
  EXPECT_THAT(logLines(b, "serial "), ElementsAre("serial /dev/ttymxc1 rs485 flags=0x5 delay_before=0 delay_after=0",
                                                  "serial /dev/ttymxc1 write 61 6c 6c 6f"));
}

struct PortFault {
  const char *fault;
  const char *out;
  const char *greeting;  // what reaches the line
};

void PrintTo(const PortFault &c, std::ostream *os) { *os << c.fault; }

class Rs485ModeFaults : public testing::TestWithParam<PortFault> {};

TEST_P(Rs485ModeFaults, AreSaidWithStatusTwo) {
  Board b;
  PtyPort port(b, "/dev/ttymxc1");
  b.fault(GetParam().fault);
  auto r = norvane(b, {"-s", "/dev/ttymxc1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(port.receive(std::strlen(GetParam().greeting)), GetParam().greeting);
}

INSTANTIATE_TEST_SUITE_P(
    Port, Rs485ModeFaults,
    testing::Values(
        // A port without RS-485 still gets the greeting.
        PortFault{"/dev/ttymxc1 ioctl ENOTTY", "Can't configure serial port: Inappropriate ioctl for device (25)\n", "allo"},
        PortFault{"/dev/ttymxc1 write EIO", "Can't write to serial port (/dev/ttymxc1): Input/output error (5)\n", ""}));

class Loopback : public testing::Test {
protected:
  Board b;
  PtyPort port{b, "/dev/ttymxc2"};

  // Started, and the port open and configured: RS-485 requested and local
  // echo off (which comes after it; a line sent earlier would be echoed).
  void start(Background &n) {
    auto configured = [&] {
      struct termios t;
      // RS-485 goes on before the line settings: the loop is ready once the
      // port is raw, not when it merely does not echo.
      return !logLines(b, "serial /dev/ttymxc2 rs485").empty() && tcgetattr(port.slaveFd(), &t) == 0 &&
             (t.c_lflag & (ECHO | ICANON)) == 0;
    };
    ASSERT_TRUE(waitUntil([&] { return configured() || !n.running(); }));
    ASSERT_TRUE(n.running()) << n.out();
  }
};

TEST_F(Loopback, EchoesEachLineWholeAndAtMost255BytesOfIt) {
  Background n(b, {"-b", "/dev/ttymxc2", "-i"});
  start(n);
  port.send("abcde\n");
  EXPECT_EQ(port.receive(6), "abcde\n");
  port.send(std::string(300, 'x') + "\n");
  EXPECT_EQ(port.receive(255), std::string(255, 'x'));
  port.send("ok\n");
  EXPECT_EQ(port.receive(3), "ok\n");

  // Bytes without a line feed are read and held until the line feed comes.
  port.send("xyz");
  ASSERT_TRUE(waitUntil([&] { return port.pendingInput() == 0; }));
  EXPECT_EQ(port.pendingOutput(), 0);
  port.send("\n");
  EXPECT_EQ(port.receive(4), "xyz\n");
  // One write per line: xyz went back only with its line feed. The log line
  // follows the write, so wait for it.
  ASSERT_TRUE(waitUntil([&] { return logLines(b, "serial /dev/ttymxc2 write").size() >= 4; }));
  std::string longLine = "serial /dev/ttymxc2 write 78";
  for (int i = 1; i < 255; ++i) longLine += " 78";
  EXPECT_THAT(logLines(b, "serial /dev/ttymxc2 write"),
              ElementsAre("serial /dev/ttymxc2 write 61 62 63 64 65 0a", longLine, "serial /dev/ttymxc2 write 6f 6b 0a",
                          "serial /dev/ttymxc2 write 78 79 7a 0a"));

  // 115200 baud, no local echo, RS-485 on.
  struct termios t;
  ASSERT_EQ(tcgetattr(port.slaveFd(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_lflag & ECHO, 0u);
  EXPECT_THAT(logLines(b, "serial /dev/ttymxc2 rs485"),
              ElementsAre("serial /dev/ttymxc2 rs485 flags=0x5 delay_before=0 delay_after=0"));

  // Never returns: the report after it does not run; a signal ends it.
  EXPECT_TRUE(n.running());
  EXPECT_EQ(n.stop(), 128 + SIGTERM);
  EXPECT_EQ(n.out(), "");
}

// The loop sends back what it gets, byte for byte: no line editing (erase,
// kill), no CR-LF translation either way, no flow control characters acted
// on, no signals from the line. Its end by a signal puts the port's own
// settings back.
TEST_F(Loopback, EveryByteButLineFeedComesBackUnchangedAndSigtermRestoresThePort) {
  // The port as a terminal is left by default: canonical, echoing, translating.
  struct termios before;
  ASSERT_EQ(tcgetattr(port.slaveFd(), &before), 0);
  before.c_iflag |= ICRNL | IXON | IXOFF | BRKINT;
  before.c_oflag |= OPOST | ONLCR;
  before.c_lflag |= ICANON | ISIG | IEXTEN | ECHOE | ECHOK;
  before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | PARODD | CSTOPB;
  ASSERT_EQ(tcsetattr(port.slaveFd(), TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(port.slaveFd(), &before), 0);

  Background n(b, {"-b", "/dev/ttymxc2"});
  start(n);
  struct termios during;
  ASSERT_EQ(tcgetattr(port.slaveFd(), &during), 0);
  // The character frame stays as the port had it.
  EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), before.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB));
  std::string bytes;
  for (int v = 0; v < 256; ++v)
    if (v != '\n') bytes += static_cast<char>(v);
  // Lines of up to 254 bytes before their line feed.
  for (size_t at = 0; at < bytes.size(); at += 254) {
    const std::string line = bytes.substr(at, 254) + "\n";
    port.send(line);
    EXPECT_EQ(port.receive(line.size()), line) << "from byte " << at;
  }
  // Erase, kill and end-of-file characters are bytes like any other.
  for (const std::string line : {"ab\x7f\x08c\n", "\x15\x04\x03\x1a\r\n", "\x11\x13\x11\n"}) {
    port.send(line);
    EXPECT_EQ(port.receive(line.size()), line);
  }
  EXPECT_EQ(n.stop(), 128 + SIGTERM);
  struct termios after;
  ASSERT_EQ(tcgetattr(port.slaveFd(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(after.c_cc), NCCS),
            std::string(reinterpret_cast<const char *>(before.c_cc), NCCS));
}

// Nothing after -b runs, also when its line is gone: the program ends there.
TEST_F(Loopback, HangUpOfTheLineEndsTheProgramWithStatusTwo) {
  Background n(b, {"-b", "/dev/ttymxc2", "-r", "rel0=on", "-i"});
  start(n);
  port.send("hi\n");
  EXPECT_EQ(port.receive(3), "hi\n");
  port.hangUp();
  EXPECT_EQ(n.wait(), 2);
  EXPECT_EQ(n.out(), "Serial port (/dev/ttymxc2) hung up\n");
  EXPECT_EQ(b.read(kRelay0), "0\n");
}

TEST_F(Loopback, ReadErrorEndsTheProgramWithStatusTwo) {
  b.fault("/dev/ttymxc2 read EIO");
  auto r = norvane(b, {"-b", "/dev/ttymxc2", "-r", "rel0=on"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Can't read serial port (/dev/ttymxc2): Input/output error (5)\n");
  EXPECT_EQ(b.read(kRelay0), "0\n");
}

TEST(LoopbackPort, PortRefusingRs485IsStillLoopedBack) {
  Board b;
  PtyPort port(b, "/dev/ttymxc2");
  b.fault("/dev/ttymxc2 ioctl ENOTTY");
  Background n(b, {"-b", "/dev/ttymxc2"});
  ASSERT_TRUE(waitUntil([&] { return n.out().size() > 0 || !n.running(); }));
  EXPECT_EQ(n.out(), "Can't configure serial port: Inappropriate ioctl for device (25)\n");
  port.send("abc\n");
  EXPECT_EQ(port.receive(4), "abc\n");
  EXPECT_EQ(n.stop(), 128 + SIGTERM);
}

// "watchdog write 1 at 1.500" -> 1.5
double writeTime(const std::string &line) { return std::atof(line.substr(line.rfind(' ') + 1).c_str()); }

TEST(Watchdog, WritesOneEveryHalfSecondUntilKilled) {
  Board b({"--vtime"});
  Background n(b, {"-w", "-r", "rel0=on"});
  ASSERT_TRUE(waitUntil([&] { return logLines(b, "watchdog write").size() >= 3 || !n.running(); }));
  EXPECT_EQ(n.stop(), 128 + SIGTERM);
  auto writes = logLines(b, "watchdog write");
  ASSERT_GE(writes.size(), 3u);
  long last = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_THAT(writes[i], StartsWith("watchdog write 1 at "));
    // Virtual time: each write half a second of sleep after the one before
    // (plus what the loop itself takes). In whole milliseconds, as logged:
    // 1.501 - 1.001 is less than 0.5 in binary fractions.
    long t = std::lround(writeTime(writes[i]) * 1000);
    EXPECT_GE(t - last, 500) << writes[i];
    EXPECT_LT(t - last, 750) << writes[i];
    last = t;
  }
  EXPECT_TRUE(logLines(b, "watchdog close").empty());
  EXPECT_EQ(b.read(kRelay0), "0\n");
}

TEST(Watchdog, HeldByAnotherProcessGivesItsMessageAndTheRunGoesOn) {
  Board b;
  Background holder(b, {"-w"});
  ASSERT_TRUE(waitUntil([&] { return !logLines(b, "watchdog open").empty() || !holder.running(); }));
  ASSERT_TRUE(holder.running());
  auto r = norvane(b, {"-w", "-r", "rel0=on"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Can't kick the watchdog, it may already be in used\n");
  EXPECT_EQ(b.read(kRelay0), "1\n");
  EXPECT_THAT(logLines(b, "watchdog open"), ElementsAre("watchdog open", "watchdog open EBUSY"));
  EXPECT_EQ(holder.stop(), 128 + SIGTERM);
}

}  // namespace
