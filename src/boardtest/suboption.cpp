// Sub-option loop and value parsers shared by the option handlers.
#include "suboption.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "outcome.h"
#include "texts.h"

void printNoMatch(const char *text) {
  fprintf(stderr, MSG_NO_MATCH, text);
  noteFailure();
}

bool refuseValue(const char *name, const char *value) {
  printf(MSG_BAD_VALUE, name, value);
  noteFailure();
  return false;
}

void runSubOptions(char *list, const SubOptionTable &table, SubOptionAction act, void *context) {
  char *cursor = list;
  bool stop = false;
  while (*cursor != '\0' && !stop) {
    char *value = nullptr;
    // getsubopt() overwrites the comma with a null, moves cursor past it and points value at the
    // text after "=", or leaves it null. For an unknown name it returns -1 with value at the whole
    // token, which is what gets printed.
    int index = getsubopt(&cursor, const_cast<char *const *>(table.names), &value);
    if (index < 0) {
      printNoMatch(value);
      stop = true;
    } else if (table.needsValue[index] && value == nullptr) {
      printf(MSG_MISSING_VALUE, table.names[index]);
      noteFailure();
      stop = true;
    } else {
      // A null value gets this far only for names that need none, so an action may use it
      // unchecked for the others.
      stop = !act(context, index, value);
    }
  }
}

namespace {

// strtol in base 0 over exactly [text, end).
bool wholeByte(const char *text, const char *end, uint8_t *byte) {
  char *stop = nullptr;
  errno = 0;
  long v = strtol(text, &stop, 0);
  // strtol stops at ':' by itself, so the first field of 0x10:5 gives 16 with stop equal to end,
  // while 12x stops short and is refused.
  if (stop == text || stop != end || errno == ERANGE) return false;
  *byte = static_cast<uint8_t>(v);
  return true;
}

}  // namespace

bool parseByte(const char *text, uint8_t *byte) { return wholeByte(text, text + strlen(text), byte); }

bool parseFloat(const char *text, float *value) {
  char *stop = nullptr;
  float v = strtof(text, &stop);
  if (stop == text || *stop != '\0' || isnan(v)) return false;
  *value = v;
  return true;
}

bool parseColorTriple(const char *text, uint8_t rgb[3]) {
  uint8_t got[3] = {0, 0, 0};
  const char *p = text;
  for (int i = 0; i < 3; ++i) {
    while (*p == ':') ++p;
    // Fields not reached keep their 0: 255::16 gives 255, 16, 0.
    if (*p == '\0') break;
    const char *end = strchr(p, ':');
    if (!end) end = p + strlen(p);
    if (!wholeByte(p, end, &got[i])) return false;
    p = end;
  }
  memcpy(rgb, got, sizeof got);
  return true;
}

clientLedState_t colorCode(const char *value) {
  switch (value[0]) {
    case 'o': return LED_OFF;
    case 'g': return LED_GREEN;
    case 'y': return LED_YELLOW;
    case 'r': return LED_RED;
    case 'b': return LED_BLUE;
    case 'c':
      // For the bare word "c" this is the terminating null, which falls to the default. Later
      // characters are not looked at, so "cg" and "cgreen" are the same.
      switch (value[1]) {
        case 'g': return LED_GREEN_BLINK;
        case 'y': return LED_YELLOW_BLINK;
        case 'r': return LED_RED_BLINK;
        case 'b': return LED_BLUE_BLINK;
        default: return LED_NOT_SUPPORTED;
      }
    default: return LED_NOT_SUPPORTED;
  }
}

bool isOnWord(const char *value) { return strcasecmp(value, "on") == 0; }
