// The discrete outputs (relays, on-board LEDs, heater, fan) on a simulated board.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "board.h"
#include "norvane.h"

using testing_board::Board;

namespace {

// The eight discrete-output functions, each against its own line.
struct Output {
  // Becomes the last part of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char *name;
  // The sysfs line number as text, used to build the path. It is stated apart from the API so that
  // a wrong mapping is noticed.
  const char *number;
  std::function<int(bool)> set;
  std::function<int(bool *)> get;
};

// Each Output in the list below becomes one run of the test, with a board of its own.
class DiscreteOutputs : public testing::TestWithParam<Output> {};

TEST_P(DiscreteOutputs, SwitchTheirLineActiveHighAndReadItBack) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  const Output &o = GetParam();
  std::string dir = std::string("/sys/class/gpio/gpio") + o.number;
  // The direction is written straight to the file because the set functions change the value
  // alone, and a line left as input would refuse the write.
  b.write(dir + "/direction", "out\n");
  bool on = false;
  EXPECT_EQ(o.set(true), 0);
  EXPECT_EQ(b.read(dir + "/value"), "1\n");
  EXPECT_EQ(o.get(&on), 0);
  EXPECT_TRUE(on);
  EXPECT_EQ(o.set(false), 0);
  EXPECT_EQ(b.read(dir + "/value"), "0\n");
  EXPECT_EQ(o.get(&on), 0);
  EXPECT_FALSE(on);
  // A line that cannot be read leaves the output alone.
  b.remove(dir);
  // The last successful read gave false, so true surviving the failed read shows that the output
  // was not written.
  on = true;
  EXPECT_EQ(o.get(&on), ENOENT);
  EXPECT_TRUE(on);
  EXPECT_EQ(o.set(true), ENOENT);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DiscreteOutputs,
    testing::Values(
        Output{"relay0", "68", [](bool v) { return setRelayState(0, v); }, [](bool *v) { return getRelayState(0, v); }},
        Output{"relay1", "69", [](bool v) { return setRelayState(1, v); }, [](bool *v) { return getRelayState(1, v); }},
        Output{"relay2", "70", [](bool v) { return setRelayState(2, v); }, [](bool *v) { return getRelayState(2, v); }},
        Output{"led0", "64", [](bool v) { return setOnBrdLedState(0, v); }, [](bool *v) { return getOnBrdLedState(0, v); }},
        Output{"led1", "65", [](bool v) { return setOnBrdLedState(1, v); }, [](bool *v) { return getOnBrdLedState(1, v); }},
        Output{"led2", "66", [](bool v) { return setOnBrdLedState(2, v); }, [](bool *v) { return getOnBrdLedState(2, v); }},
        Output{"heater", "71", setHeaterState, getHeaterState},
        Output{"fan", "72", setFanState, getFanState}),
    [](const testing::TestParamInfo<Output> &i) { return std::string(i.param.name); });

TEST(DiscreteOutputs, NumbersOutsideZeroToTwoGiveNineAndTouchNoFile) {
  Board b;
  ASSERT_EQ(GPIOKontron::init(), 0);
  b.clearLog();
  bool on = true;
  // 3 is the first number past the valid 0 to 2. The check must come before any line is chosen, as
  // the empty log shows.
  for (int n : {3, -1, 100}) {
    EXPECT_EQ(setRelayState(n, true), EBADF);
    EXPECT_EQ(getRelayState(n, &on), EBADF);
    EXPECT_EQ(setOnBrdLedState(n, true), EBADF);
    EXPECT_EQ(getOnBrdLedState(n, &on), EBADF);
  }
  EXPECT_TRUE(on);
  EXPECT_TRUE(b.log().empty());
}

}  // namespace
