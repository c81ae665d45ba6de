// Norvane's sub-option lists: the shared loop (getsubopt rules) with the
// name tables of -l, -r, -n, -o and -t, and the value parsers behind them
// (LED colour names, "r:g:b" colour triples, bytes, currents, on/off
// words).
#include <stdio.h>
#include <string.h>

#include <memory>

#include "fuzz.h"
#include "names.h"
#include "suboption.h"

namespace {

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
  clientLedState_t state = colorCode(value);
  FUZZ_CHECK(state <= LED_NOT_SUPPORTED);
  (void)isOnWord(value);
  // A refused number stores nothing.
  uint8_t byte = 7;
  if (!parseByte(value, &byte)) FUZZ_CHECK(byte == 7);
  float number = 7;
  if (parseFloat(value, &number)) FUZZ_CHECK(number == number);
  else FUZZ_CHECK(number == 7);
  uint8_t rgb[3] = {1, 2, 3};
  if (!parseColorTriple(value, rgb)) FUZZ_CHECK(rgb[0] == 1 && rgb[1] == 2 && rgb[2] == 3);
  if (value[0] == '\0') FUZZ_CHECK(rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0);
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
  static const SubOptionTable tables[] = {names::kClientLedTable, names::kRelayTable, names::kOnBrdLedTable,
                                          names::kOut420Table, names::kTlcTable};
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
