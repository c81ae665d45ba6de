// Fault matrix of the library: each board device its calls use, against
// each failure the simulator injects there. A row says what the call must
// return, what it prints, and every bus or GPIO transaction it may still
// make after the failure (exactly those, in order).
#include <cerrno>

#include "matrix.h"
#include "norvane.h"

using testing::ElementsAreArray;
using testing_board::Board;

namespace {

// --- calls that also check that a failed read writes no output --------------
// A getter of a bool: its code, and a failure when it wrote on failing.
int keeps(const std::function<int(bool *)> &get) {
  bool on = true;  // every line reads 0 on a fresh board
  int r = get(&on);
  if (r != 0 && !on) ADD_FAILURE() << "output written although the read failed";
  return r;
}
int getRelayKeeps(int relay) { return keeps([=](bool *on) { return getRelayState(relay, on); }); }
int getOnBrdLedKeeps(int led) { return keeps([=](bool *on) { return getOnBrdLedState(led, on); }); }
int getHeaterKeeps() { return keeps(getHeaterState); }
int getFanKeeps() { return keeps(getFanState); }
int getValueKeeps(gpioID_t id) {
  auto state = static_cast<gpioState_t>(0);
  int r = GPIOKontron::getValue(id, state);
  if (r != 0 && state != 0) ADD_FAILURE() << "level written although the read failed";
  return r;
}

int getDirectionKeeps(gpioID_t id) {
  auto dir = static_cast<gpioDirection_t>(0);
  int r = GPIOKontron::getDirection(id, dir);
  if (r != 0 && dir != 0) ADD_FAILURE() << "direction written although the read failed";
  return r;
}

int getLEDStateKeeps() {
  clientLedState_t s[3] = {LED_NOT_SUPPORTED, LED_NOT_SUPPORTED, LED_NOT_SUPPORTED};
  int r = getLEDState(&s[0], &s[1], &s[2]);
  if (r != 0 && (s[0] != LED_NOT_SUPPORTED || s[1] != LED_NOT_SUPPORTED || s[2] != LED_NOT_SUPPORTED))
    ADD_FAILURE() << "LED states written although a read failed";
  return r;
}

int readErrorFlagsKeeps() {
  uint8_t flags = 0xA5;
  int r = readTLCErrorFlags(&flags);
  if (r != 0 && flags != 0xA5) ADD_FAILURE() << "flags written although the read failed";
  return r;
}

int readIOKeeps() {
  uint8_t v = 0xA5;
  int r = ledDriver_revA.readIO(v);
  if (r != 0 && v != 0xA5) ADD_FAILURE() << "port value written although the read failed";
  return r;
}

// The LED controller opened again, as bring-up does, on the failing bus.
int reopenTLC() {
  ledDriver.close();
  return ledDriver.open("/dev/i2c-3");
}
int reopenPCF() {
  ledDriver_revA.close();
  return ledDriver_revA.open("/dev/i2c-3");
}

// --- the matrix ----------------------------------------------------------------
struct Row {
  std::string device;
  std::string failure;
  char rev;  // board revision; its LED controller is open as bring-up leaves it
  faults::Call call;
  int code;
  std::string message;
  std::vector<std::string> bus;
};

void PrintTo(const Row &r, std::ostream *os) {
  *os << r.device << " | " << r.failure << " | rev " << r.rev << " | " << r.call.text << " -> " << r.code;
}

const char kNoGpio[] = "GPIO are not available on this configuration\n";

std::vector<Row> gpioRows() {
  std::vector<Row> rows = {
      // clang-format off
      {"gpio export", "remove /sys/class/gpio/export",          'B', CALL(GPIOKontron::init()), ENOENT, kNoGpio, {}},
      {"gpio export", "/sys/class/gpio/export open EACCES",     'B', CALL(GPIOKontron::init()), ENOENT, kNoGpio, {}},
      {"gpio export", "/sys/class/gpio/export write EIO",       'B', CALL(GPIOKontron::init()), EIO,
       "Error exporting gpio64: Input/output error, 5\n", {}},
      {"gpio export", "/sys/class/gpio/export write EINVAL",    'B', CALL(GPIOKontron::init()), EINVAL,
       "Error exporting gpio64: Invalid argument, 22\n", {}},

      {"gpio68 direction", "/sys/class/gpio/gpio68/direction readonly",   'B',
       CALL(GPIOKontron::setDirection(GPIO_RELAY0, GPIO_DIR_OUT)), EACCES, "GPIO68 is not available\n", {}},
      {"gpio68 direction", "remove /sys/class/gpio/gpio68",               'B',
       CALL(GPIOKontron::setDirection(GPIO_RELAY0, GPIO_DIR_OUT)), ENOENT, "GPIO68 is not available\n", {}},
      {"gpio68 direction", "/sys/class/gpio/gpio68/direction short",      'B',
       CALL(GPIOKontron::setDirection(GPIO_RELAY0, GPIO_DIR_OUT)), ENXIO, "",
       {"/sys/class/gpio/gpio68/direction short-write 2 of 3"}},
      {"gpio68 direction", "/sys/class/gpio/gpio68/direction write EIO",  'B',
       CALL(GPIOKontron::setDirection(GPIO_RELAY0, GPIO_DIR_IN)), ENXIO, "", {}},
      {"gpio68 direction", "/sys/class/gpio/gpio68/direction open EACCES", 'B',
       CALL(getDirectionKeeps(GPIO_RELAY0)), EACCES, "", {}},
      {"gpio68 direction", "/sys/class/gpio/gpio68/direction read EIO",   'B',
       CALL(getDirectionKeeps(GPIO_RELAY0)), EIO, "", {}},
      // clang-format on
  };
  // Every line, through the API's own setter and getter where it has one.
  struct Line {
    std::string number;
    faults::Call set, get;
  };
  const Line lines[] = {
      {"64", CALL(setOnBrdLedState(0, true)), CALL(getOnBrdLedKeeps(0))},
      {"65", CALL(setOnBrdLedState(1, true)), CALL(getOnBrdLedKeeps(1))},
      {"66", CALL(setOnBrdLedState(2, true)), CALL(getOnBrdLedKeeps(2))},
      {"67", CALL(GPIOKontron::setValue(GPIO_SYS_LED_YELLOW, GPIO_HIGH)), CALL(getValueKeeps(GPIO_SYS_LED_YELLOW))},
      {"68", CALL(setRelayState(0, true)), CALL(getRelayKeeps(0))},
      {"69", CALL(setRelayState(1, true)), CALL(getRelayKeeps(1))},
      {"70", CALL(setRelayState(2, true)), CALL(getRelayKeeps(2))},
      {"71", CALL(setHeaterState(true)), CALL(getHeaterKeeps())},
      {"72", CALL(setFanState(true)), CALL(getFanKeeps())},
      {"74", CALL(GPIOKontron::setValue(GPIO_OUT420_CLEAR, GPIO_HIGH)), CALL(getValueKeeps(GPIO_OUT420_CLEAR))},
  };
  for (const Line &l : lines) {
    std::string value = "/sys/class/gpio/gpio" + l.number + "/value";
    std::string dev = "gpio" + l.number + " value";
    std::string gone = "remove /sys/class/gpio/gpio" + l.number;
    // clang-format off
    rows.push_back({"", value + " open EACCES", 'B', l.set, EACCES, "", {}});
    rows.push_back({"", value + " readonly",    'B', l.set, EACCES, "", {}});
    rows.push_back({"", gone,                   'B', l.set, ENOENT, "", {}});
    rows.push_back({"", value + " short 0",     'B', l.set, ENXIO,  "", {value + " short-write 0 of 1"}});
    rows.push_back({"", value + " write EIO",   'B', l.set, ENXIO,  "", {}});
    rows.push_back({"", value + " open EACCES", 'B', l.get, EACCES, "", {}});
    rows.push_back({"", gone,                   'B', l.get, ENOENT, "", {}});
    rows.push_back({"", value + " read EIO",    'B', l.get, EIO,    "", {}});
    // clang-format on
    for (size_t i = rows.size() - 8; i < rows.size(); ++i) rows[i].device = dev;
  }
  // The spare input: only read.
  rows.push_back({"gpio75 value", "/sys/class/gpio/gpio75/value read EIO", 'B',
                  CALL(getValueKeeps(GPIO_SPARE_IN)), EIO, "", {}});
  return rows;
}

// /dev/i2c-3: the node, then each address on it (TLC59108 0x40 and its
// software-reset address 0x4B on revision B, PCF8574 0x20 on revision A).
std::vector<Row> i2cRows() {
  const std::string nak = "i2c-3 w40 NAK";
  return {
      // clang-format off
      {"i2c-3 node", "/dev/i2c-3 missing",     'B', CALL(reopenTLC()), ENOENT, "", {}},
      {"i2c-3 node", "/dev/i2c-3 open EACCES", 'B', CALL(reopenTLC()), ENOENT, "", {}},
      {"i2c-3 node", "/dev/i2c-3 open EACCES", 'A', CALL(reopenPCF()), ENOENT, "", {}},
      // A controller that could not be opened is touched no more.
      {"i2c-3 node", "/dev/i2c-3 missing",     'B', CALL((reopenTLC(), setLEDState(CLIENT_LED_H2, LED_GREEN))), ENODEV, "", {}},
      {"i2c-3 node", "/dev/i2c-3 missing",     'B', CALL((reopenTLC(), clearTLCErrorFlags())), ENODEV, "", {}},
      {"i2c-3 node", "/dev/i2c-3 missing",     'A', CALL((reopenPCF(), setLEDState(CLIENT_LED_H2, LED_GREEN))), ENODEV, "", {}},
      {"i2c-3 node", "/dev/i2c-3 ioctl EIO",   'B', CALL(writeTLCRegister(0x0B, 0x17)), EIO, "", {}},
      {"i2c-3 node", "/dev/i2c-3 ioctl EIO",   'B', CALL(readErrorFlagsKeeps()), EIO, "", {}},
      {"i2c-3 node", "/dev/i2c-3 ioctl EIO",   'A', CALL(setLEDState(CLIENT_LED_H2, LED_GREEN)), EIO, "", {}},
      {"i2c-3 node", "/dev/i2c-3 ioctl EIO",   'A', CALL(readIOKeeps()), EIO, "", {}},

      {"i2c-3 0x40", "/dev/i2c-3 nak 0x40",      'B', CALL(writeTLCRegister(0x0B, 0x17)), ENXIO, "", {nak}},
      {"i2c-3 0x40", "/dev/i2c-3 nak 0x40 0x0B", 'B', CALL(writeTLCRegister(0x0B, 0x17)), ENXIO, "", {"i2c-3 w40 0B NAK"}},
      // The mode read fails, so no mode is written; the PWM values are still
      // tried, in one transfer that stops at its first refused message.
      {"i2c-3 0x40", "/dev/i2c-3 nak 0x40",      'B', CALL(setLEDState(CLIENT_LED_H2, LED_GREEN)), ENXIO, "",
       {nak, nak}},
      {"i2c-3 0x40", "/dev/i2c-3 nak 0x40",      'B', CALL(getLEDStateKeeps()), ENXIO, "",
       {"gpio 67 read-value 0", nak}},
      {"i2c-3 0x40", "/dev/i2c-3 nak 0x40",      'B', CALL(readErrorFlagsKeeps()), ENXIO, "", {nak}},
      // MODE2 not read: nothing is written over it.
      {"i2c-3 0x40", "/dev/i2c-3 nak 0x40",      'B', CALL(clearTLCErrorFlags()), ENXIO, "", {nak}},
      {"i2c-3 0x40", "/dev/i2c-3 nak 0x40",      'B', CALL(setLEDBlnkPeriod(1.0f)), ENXIO, "", {nak}},
      {"i2c-3 0x40", "/dev/i2c-3 nak 0x40",      'B', CALL(writeTCLRGBH2Color(1, 2, 3)), ENXIO, "", {nak}},

      {"i2c-3 0x4B", "/dev/i2c-3 nak 0x4B",      'B', CALL(resetTLC()), ENXIO, "", {"i2c-3 w4B NAK"}},
      // The reset went through, the chip does not take its set-up again.
      {"i2c-3 0x40", "/dev/i2c-3 nak 0x40",      'B', CALL(resetTLC()), ENXIO, "",
       {"i2c-3 w4B A5 5A", nak}},
      {"i2c-3 0x4B", "/dev/i2c-3 nak 0x4B 0xA5", 'B', CALL(resetTLC()), ENXIO, "", {"i2c-3 w4B A5 NAK"}},

      // The port is read before it is changed: unread, nothing is written.
      {"i2c-3 0x20", "/dev/i2c-3 nak 0x20",      'A', CALL(setLEDState(CLIENT_LED_H2, LED_GREEN)), ENXIO, "", {"i2c-3 r20 NAK"}},
      {"i2c-3 0x20", "/dev/i2c-3 nak 0x20",      'A', CALL(readIOKeeps()), ENXIO, "", {"i2c-3 r20 NAK"}},
      // clang-format on
  };
}

// /dev/spidev1.0: a chain that does not carry the daisy-chain bit back.
std::vector<Row> chainRows() {
  const std::string setUp = "/dev/spidev1.0 xfer mode=0 speed=1000000 bits=8 delay=1 ";
  const std::string zeros = " in 00 00 00 00 00 00";
  std::vector<std::string> bus = {"/dev/spidev1.0 wr-mode 0",       "/dev/spidev1.0 rd-mode 0",
                                  "/dev/spidev1.0 wr-bits 8",       "/dev/spidev1.0 rd-bits 8",
                                  "/dev/spidev1.0 wr-speed 1000000", "/dev/spidev1.0 rd-speed 1000000"};
  // A read-back's select and no-operation frames are one message.
  for (const char *out : {"cs_change=1 out 02 00 02 02 00 02", "out 00 00 00 00 00 00", "out 55 00 00 55 00 08",
                          "cs_change=1 out 02 00 02 02 00 02", "out 00 00 00 00 00 00"})
    bus.push_back(setUp + out + zeros);
  return {
      // clang-format off
      {"spidev1.0 chain", "/dev/spidev1.0 broken-chain", 'B', CALL(output420_open()), EIO, "", bus},
      {"spidev1.0 chain", "/dev/spidev1.0 no-chip",      'B', CALL(output420_open()), EIO, "", bus},
      // clang-format on
  };
}

std::vector<Row> allRows() {
  std::vector<Row> rows = gpioRows();
  for (Row &r : i2cRows()) rows.push_back(r);
  for (Row &r : chainRows()) rows.push_back(r);
  return rows;
}

class Matrix : public testing::TestWithParam<Row> {
protected:
  // Runs however the row ended: a failed assertion must not leave an open
  // controller or a revision to the rows after it.
  void TearDown() override {
    ledDriver_revA.close();
    ledDriver.close();
    output420_close();
    brd_rev = '-';
    ledState_g = 0;
  }
};

TEST_P(Matrix, FailureGivesTheDocumentedCodeMessageAndBus) {
  const Row &row = GetParam();
  Board b({"--rev", std::string(1, row.rev)});
  ASSERT_EQ(GPIOKontron::init(), 0);
  for (int id = GPIO_ONBRD_LED0; id <= GPIO_OUT420_CLEAR; ++id)
    ASSERT_EQ(GPIOKontron::setDirection(static_cast<gpioID_t>(id), GPIO_DIR_OUT), 0);
  if (row.rev == 'A') {
    ASSERT_EQ(ledDriver_revA.open("/dev/i2c-3"), 0);
    ledDriver_revA.address = 0x20;
  } else {
    ASSERT_EQ(ledDriver.open("/dev/i2c-3"), 0);
    ledDriver.address = 0x40;
  }
  brd_rev = row.rev;
  b.clearLog();

  faults::inject(b, row.failure);
  int code = -1;
  EXPECT_EQ(faults::captured([&] { code = row.call.run(); }), row.message);
  EXPECT_EQ(code, row.code);
  EXPECT_THAT(b.log(), ElementsAreArray(row.bus));
}

INSTANTIATE_TEST_SUITE_P(Library, Matrix, testing::ValuesIn(allRows()),
                         [](const testing::TestParamInfo<Row> &i) {
                           std::string n = std::to_string(i.index) + "_" + i.param.device + "_" + i.param.failure;
                           for (char &c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A getter handed no place for its result returns 9 before any transfer.
TEST(NullOutputs, EveryGetterRefusesANullPointerBeforeAnyTransfer) {
  Board b({"--rev", "B"});
  std::string out = faults::captured([] {
    ASSERT_EQ(initHardware(), 0);
    ASSERT_EQ(output420_open(), 0);
  });
  ASSERT_EQ(out, "");
  b.clearLog();
  static uint8_t byte = 0;
  static float f = 0;
  static clientLedState_t s = LED_OFF;
  const faults::Call calls[] = {
      CALL(getRelayState(0, nullptr)),
      CALL(getOnBrdLedState(2, nullptr)),
      CALL(getHeaterState(nullptr)),
      CALL(getFanState(nullptr)),
      CALL(getLEDState(nullptr, &s, &s)),
      CALL(getLEDState(&s, nullptr, &s)),
      CALL(getLEDState(&s, &s, nullptr)),
      CALL(readTLCErrorFlags(nullptr)),
      CALL(getOilTemperature(nullptr)),
      CALL(get420Input(nullptr, &f, &f)),
      CALL(get420Input(&f, &f, nullptr)),
      CALL(output420_getMode(nullptr, &byte)),
      CALL(output420_getMode(&byte, nullptr)),
      CALL(output420_getStatus(&byte, nullptr)),
      CALL(output420_getAll(nullptr, &f)),
      CALL(output420_getAll(&f, nullptr)),
      CALL(output420_getOuputEnable(nullptr, &byte)),
  };
  for (const faults::Call &c : calls) {
    int code = -1;
    EXPECT_EQ(faults::captured([&] { code = c.run(); }), "") << c.text;
    EXPECT_EQ(code, EBADF) << c.text;
  }
  EXPECT_THAT(b.log(), testing::IsEmpty());
  output420_close();
  freeHardware();
  brd_rev = '-';
}

}  // namespace
