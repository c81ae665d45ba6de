// Norvane's sub-option lists: the shared loop (getsubopt rules) with the
// name tables of -l, -r, -n, -o and -t, and the value parsers behind them
// (LED colour names, "r:g:b" colour triples, bytes, on/off words).
#include <stdio.h>
#include <string.h>

#include <memory>

#include "boardtest.h"
#include "fuzz.h"
#include "suboption.h"

namespace {

// The options' names as the program lists them (-t's after its tool).
const char *const kLed[] = {"sys", "h2", "h2o", "per", "cyc", nullptr};
const char *const kRelay[] = {"rel0", "rel1", "rel2", nullptr};
const char *const kOnBrd[] = {"led0", "led1", "led2", nullptr};
const char *const kOut420[] = {"cur", "cur1", "cur2", "rst", "clr", "out1", "out2", "mod1", "mod2", nullptr};
const char *const kTlc[] = {"get", "reg", "set", "flg", "clrflag", "h2o", "h2", "rst", nullptr};
const bool kAll[] = {true, true, true, true, true, true, true, true, true};
const bool kOut420Needs[] = {true, true, true, false, false, true, true, true, true};
const bool kTlcNeeds[] = {false, true, true, false, false, true, true, false};

struct Seen {
  const char *begin, *end;
  const SubOptionTable *table;
  int calls;
};

bool act(void *context, int index, char *value) {
  Seen &s = *static_cast<Seen *>(context);
  int count = 0;
  while (s.table->names[count]) ++count;
  FUZZ_CHECK(index >= 0 && index < count);
  FUZZ_CHECK(value == nullptr || (value >= s.begin && value <= s.end));
  FUZZ_CHECK(value != nullptr || !s.table->needsValue[index]);
  ++s.calls;
  if (!value) return true;
  // What the handlers do with a value.
  ParseClientLed led;
  clientLedState_t state = led.parseColor(value);
  FUZZ_CHECK(state <= LED_NOT_SUPPORTED);
  (void)isOnWord(value);
  (void)parseByte(value);
  uint8_t rgb[3] = {1, 2, 3};
  size_t len = strlen(value);
  std::unique_ptr<char[]> copy(new char[len + 1]);
  memcpy(copy.get(), value, len + 1);
  parseColorTriple(copy.get(), rgb);
  if (len == 0) FUZZ_CHECK(rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The loop's no-match message goes to standard error; the sanitizers'
  // reports go to the descriptor itself and stay visible.
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const SubOptionTable tables[] = {
      {kLed, kAll}, {kRelay, kAll}, {kOnBrd, kAll}, {kOut420, kOut420Needs}, {kTlc, kTlcNeeds}};
  const SubOptionTable &table = tables[data[0] % 5];
  // As getopt hands it on: one argument, up to its first NUL, cut up in place.
  size_t len = strnlen(reinterpret_cast<const char *>(data + 1), size - 1);
  std::unique_ptr<char[]> list(new char[len + 1]);
  memcpy(list.get(), data + 1, len);
  list[len] = '\0';
  Seen seen{list.get(), list.get() + len, &table, 0};
  runSubOptions(list.get(), table, act, &seen);
  size_t commas = 0;
  for (size_t i = 0; i < len; ++i) commas += data[1 + i] == ',';
  FUZZ_CHECK(static_cast<size_t>(seen.calls) <= commas + 1);
  return 0;
}
