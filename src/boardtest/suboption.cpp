// Sub-option loop and value parsers shared by the option handlers.
#include "suboption.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "boardtest.h"
#include "texts.h"

void printNoMatch(const char *text) { fprintf(stderr, MSG_NO_MATCH, text); }

void runSubOptions(char *list, const SubOptionTable &table, SubOptionAction act, void *context) {
  char *cursor = list;
  bool stop = false;
  while (*cursor != '\0' && !stop) {
    char *value = nullptr;
    int index = getsubopt(&cursor, const_cast<char *const *>(table.names), &value);
    if (index < 0) {
      printNoMatch(value);
      stop = true;
    } else if (table.needsValue[index] && value == nullptr) {
      printf(MSG_MISSING_VALUE, table.names[index]);
      stop = true;
    } else {
      stop = !act(context, index, value);
    }
  }
}

uint8_t parseByte(const char *text) { return static_cast<uint8_t>(strtol(text, nullptr, 0)); }

void parseColorTriple(char *text, uint8_t rgb[3]) {
  char *save = nullptr;
  char *field = strtok_r(text, ":", &save);
  for (int i = 0; i < 3; ++i) {
    rgb[i] = field ? parseByte(field) : 0;
    if (field) field = strtok_r(nullptr, ":", &save);
  }
}

bool isOnWord(const char *value) { return strcasecmp(value, "on") == 0; }

clientLedState_t ParseClientLed::parseColor(const char *value) {
  switch (value[0]) {
    case 'o': return LED_OFF;
    case 'g': return LED_GREEN;
    case 'y': return LED_YELLOW;
    case 'r': return LED_RED;
    case 'b': return LED_BLUE;
    case 'c':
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

bool ParseRelay::isOn(const char *value) { return isOnWord(value); }
bool ParseOnBrdLed::isOn(const char *value) { return isOnWord(value); }
