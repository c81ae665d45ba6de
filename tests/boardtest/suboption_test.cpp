// The sub-option loop by the getsubopt rules, colour words, colour triples
// and numbers: pure logic, no board.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "suboption.h"

namespace {

// Feeds short literal texts to runSubOptions, colorCode, parseColorTriple, parseByte, parseFloat
// and isOnWord and compares what comes back. The list tests hand runSubOptions a writable copy,
// the two tables here and record, which gets its Seen back through the untyped context pointer and
// logs the calls for a later comparison. The triple, byte and float tests fill the output with a
// marker value first, so a refused text must both return false and leave the output alone. Each
// test builds its own state, so rows do not depend on their order.
const char *const kNames[] = {"get", "reg", "set", nullptr};
// Runs parallel to kNames by index: "get" may stand alone, "reg" and "set" need a value. The
// closing nullptr of kNames has no entry here, so a new name needs a flag at the same position.
const bool kNeeds[] = {false, true, true};

struct Seen {
  std::vector<std::string> calls;  // "index:value" or "index:(none)"
  // -1 equals no table index, so by default record lets the list run to its end.
  int stopAt = -1;                 // the action stops the list at this index
};

// The call is logged before the stop is decided, so the call that ends the list is in the log too.
bool record(void *context, int index, char *value) {
  Seen *s = static_cast<Seen *>(context);
  // A null value must not reach the string append, which would be undefined. The substitute also
  // keeps absent and empty apart: "get" logs "0:(none)", "set=" logs "2:".
  s->calls.push_back(std::to_string(index) + ":" + (value ? value : "(none)"));
  return index != s->stopAt;
}

// Both output texts are compared whole, so a row with empty ones also demands that nothing is
// printed.
struct LoopCase {
  const char *list;
  std::vector<std::string> calls;
  const char *out;
  const char *err;
};

class SubOptionLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(SubOptionLoop, SplitsMatchesAndStopsAsGetsubopt) {
  const LoopCase &c = GetParam();
  std::string text = c.list;
  Seen seen;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // &text[0] is valid even for the empty list, where it points at the terminator.
  runSubOptions(&text[0], SubOptionTable{kNames, kNeeds}, record, &seen);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  EXPECT_EQ(seen.calls, c.calls);
}

// Names match exactly: "ge", "gets" and "GET" all miss "get". A missing value is reported on
// stdout and an unknown name on stderr, and either one ends the list, so "reg,get" makes no call
// at all.
INSTANTIATE_TEST_SUITE_P(
    Lists, SubOptionLoop,
    testing::Values(
        LoopCase{"", {}, "", ""},
        LoopCase{"get", {"0:(none)"}, "", ""},
        LoopCase{"reg=0x0b,set=5", {"1:0x0b", "2:5"}, "", ""},
        // A value may hold "=": only the first one splits.
        LoopCase{"set=a=b", {"2:a=b"}, "", ""},
        // An empty value after "=" is present and empty.
        LoopCase{"set=", {"2:"}, "", ""},
        // A value is not needed where the table says so, and is passed on when given.
        LoopCase{"get=7,get", {"0:7", "0:(none)"}, "", ""},
        LoopCase{"get,reg", {"0:(none)"}, "Missing value for suboption 'reg'\n", ""},
        LoopCase{"reg,get", {}, "Missing value for suboption 'reg'\n", ""},
        // Unknown names show the whole sub-option and end the list.
        LoopCase{"gets=1,get", {}, "", "No match found for token: /gets=1/\n"},
        LoopCase{"GET", {}, "", "No match found for token: /GET/\n"},
        LoopCase{"ge", {}, "", "No match found for token: /ge/\n"},
        LoopCase{"get,,set=1", {"0:(none)"}, "", "No match found for token: //\n"},
        // A trailing comma leaves nothing more to look at.
        LoopCase{"get,", {"0:(none)"}, "", ""}));

TEST(SubOptionLoopStop, AnActionThatStopsEndsTheList) {
  std::string text = "reg=1,set=2,get";
  Seen seen;
  // Index 2 is "set", so the trailing "get" must never reach record.
  seen.stopAt = 2;
  runSubOptions(&text[0], SubOptionTable{kNames, kNeeds}, record, &seen);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"1:1", "2:2"}));
}

struct ColorCase {
  const char *value;
  clientLedState_t state;
};

class ColorWords : public testing::TestWithParam<ColorCase> {};

// "off" counts as "o" and "cbx" as "cb", since later letters are ignored. Case matters, and "co"
// has no blinking state to map to.
TEST_P(ColorWords, FirstLetterAndForBlinkTheSecondChooseTheState) {
  EXPECT_EQ(colorCode(GetParam().value), GetParam().state) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Words, ColorWords,
    testing::Values(ColorCase{"o", LED_OFF}, ColorCase{"off", LED_OFF}, ColorCase{"g", LED_GREEN},
                    ColorCase{"green", LED_GREEN}, ColorCase{"y", LED_YELLOW}, ColorCase{"r", LED_RED},
                    ColorCase{"b", LED_BLUE}, ColorCase{"cg", LED_GREEN_BLINK},
                    ColorCase{"cy", LED_YELLOW_BLINK}, ColorCase{"cr", LED_RED_BLINK},
                    ColorCase{"cb", LED_BLUE_BLINK}, ColorCase{"cbx", LED_BLUE_BLINK},
                    ColorCase{"c", LED_NOT_SUPPORTED}, ColorCase{"co", LED_NOT_SUPPORTED},
                    ColorCase{"Green", LED_NOT_SUPPORTED}, ColorCase{"", LED_NOT_SUPPORTED},
                    ColorCase{"x", LED_NOT_SUPPORTED}));

struct TripleCase {
  const char *value;
  int r, g, b;  // -1: refused, rgb untouched
};

class ColorTriples : public testing::TestWithParam<TripleCase> {};

TEST_P(ColorTriples, FieldsAtColonsMissingOnesZeroLowEightBits) {
  const TripleCase &c = GetParam();
  const std::string text = c.value;
  // No row expects a 9, so an untouched byte cannot pass for a parsed one.
  uint8_t rgb[3] = {9, 9, 9};
  bool ok = parseColorTriple(text.c_str(), rgb);
  EXPECT_EQ(ok, c.r >= 0) << c.value;
  // The string comparison covers the full length, so a terminator written over a colon would show
  // up here.
  EXPECT_EQ(text, c.value) << "left as it was";
  // In "010:0X1f:x" the first two fields are valid, yet all three bytes must stay 9: nothing may
  // be stored until every field looked at has passed.
  EXPECT_EQ(rgb[0], ok ? c.r : 9) << c.value;
  EXPECT_EQ(rgb[1], ok ? c.g : 9) << c.value;
  EXPECT_EQ(rgb[2], ok ? c.b : 9) << c.value;
}

// In "256:-1:0x20", 256 keeps low bits 0, -1 becomes 255 and 0x20 is 32.
INSTANTIATE_TEST_SUITE_P(Triples, ColorTriples,
                         testing::Values(TripleCase{"255:0:0", 255, 0, 0}, TripleCase{"255", 255, 0, 0},
                                         TripleCase{"", 0, 0, 0}, TripleCase{"1:2:3:4", 1, 2, 3},
                                         TripleCase{"256:-1:0x20", 0, 255, 32},
                                         // strtok skips empty fields.
                                         TripleCase{"1::2", 1, 2, 0}, TripleCase{":5", 5, 0, 0},
                                         TripleCase{"::", 0, 0, 0}, TripleCase{"010:0X1f", 8, 31, 0},
                                         // Fields after the third are not looked at.
                                         TripleCase{"1:2:3:x", 1, 2, 3},
                                         // A field that is no number refuses the triple.
                                         TripleCase{"010:0X1f:x", -1, -1, -1}, TripleCase{"abc", -1, -1, -1},
                                         TripleCase{"1:2x:3", -1, -1, -1}, TripleCase{"1: 2 :3", -1, -1, -1},
                                         TripleCase{"0x", -1, -1, -1},
                                         TripleCase{"99999999999999999999999", -1, -1, -1}));

struct ByteCase {
  const char *text;
  int value;  // -1: refused
};

class Bytes : public testing::TestWithParam<ByteCase> {};

// "013" is octal 11, and "08" is refused because 8 is no octal digit. "0x1ff" is 511 and keeps
// 255, but a number too long to convert is refused, not cut down.
TEST_P(Bytes, BaseZeroLowEightBitsAndNothingForText) {
  uint8_t byte = 42;
  bool ok = parseByte(GetParam().text, &byte);
  EXPECT_EQ(ok, GetParam().value >= 0) << GetParam().text;
  EXPECT_EQ(byte, ok ? GetParam().value : 42) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Numbers, Bytes,
                         testing::Values(ByteCase{"11", 11}, ByteCase{"0x0b", 11}, ByteCase{"013", 11},
                                         ByteCase{"0x1ff", 255}, ByteCase{"-1", 255}, ByteCase{"256", 0},
                                         ByteCase{"+7", 7}, ByteCase{"abc", -1}, ByteCase{"", -1},
                                         ByteCase{"7x", -1}, ByteCase{"7 ", -1}, ByteCase{"0x", -1},
                                         ByteCase{"08", -1}, ByteCase{"-", -1},
                                         ByteCase{"99999999999999999999999", -1}));

// Needs its own flag because negative results such as -3 are valid, so no value can stand for a
// refusal.
struct FloatCase {
  const char *text;
  bool ok;
  float value;
};

class Floats : public testing::TestWithParam<FloatCase> {};

// The whole text must be a number, fractions included. Unlike the byte parser, this one accepts
// overflow: "1e99" gives infinity.
TEST_P(Floats, WholeNumbersOnlyAndNoNaN) {
  float v = 42;
  bool ok = parseFloat(GetParam().text, &v);
  EXPECT_EQ(ok, GetParam().ok) << GetParam().text;
  EXPECT_EQ(v, ok ? GetParam().value : 42.0f) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Numbers, Floats,
                         testing::Values(FloatCase{"10", true, 10}, FloatCase{"12.5", true, 12.5f},
                                         FloatCase{"-3", true, -3}, FloatCase{"1e1", true, 10},
                                         FloatCase{"0x10", true, 16}, FloatCase{"1e99", true, HUGE_VALF},
                                         FloatCase{"inf", true, HUGE_VALF}, FloatCase{"abc", false, 0},
                                         FloatCase{"", false, 0}, FloatCase{"10mA", false, 0},
                                         FloatCase{"10 ", false, 0}, FloatCase{"1,5", false, 0},
                                         FloatCase{"nan", false, 0}, FloatCase{"-nan", false, 0},
                                         FloatCase{".", false, 0}));

TEST(OnWords, OnlyOnIgnoringCaseMeansOn) {
  for (const char *w : {"on", "ON", "On", "oN"}) EXPECT_TRUE(isOnWord(w)) << w;
  // "onn" and " on" show that neither extra letters nor a leading space are tolerated.
  for (const char *w : {"off", "1", "yes", "", "onn", " on"}) EXPECT_FALSE(isOnWord(w)) << w;
}

}  // namespace
