// A serial port a person attaches to, as boardsim(1) tells: socat makes a
// pty, links its slave to the board's /dev/ttymxcN and is the far end of
// the line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include "board.h"
#include "devices.h"

using testing::Contains;
using testing::HasSubstr;
using testing_board::Board;

namespace {

TEST(SerialAttach, SocatIsTheFarEndOfAPort) {
  Board b;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::string link = "PTY,link=" + b.path("/dev/ttymxc3") + ",raw,echo=0";
  devices::Spawned socat({"/usr/bin/socat", "-u", link, "-"}, {}, out[1]);
  close(out[1]);
  // The port is there once socat has linked it.
  bool linked = devices::waitFor([&] { return b.exists("/dev/ttymxc3"); });
  auto r = b.run({"/bin/sh", "-c", "printf 'hello\\n' > /dev/ttymxc3"});
  std::string got;
  const int64_t end = devices::nowMs() + 60000;
  while (got.find('\n') == std::string::npos && devices::nowMs() < end) {
    struct pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  socat.stop();
  close(out[0]);
  ASSERT_TRUE(linked);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, "hello\n");
  EXPECT_THAT(b.log(), Contains(HasSubstr("serial /dev/ttymxc3 write 68 65 6c 6c 6f 0a")));
}

}  // namespace
