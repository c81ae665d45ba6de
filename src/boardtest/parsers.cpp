// The sub-option parsers of -l, -r, -n and -o.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "boardtest.h"
#include "suboption.h"
#include "texts.h"

namespace {

// ---- -l ---------------------------------------------------------------------
const char *const kClientLedNames[] = {"sys", "h2", "h2o", "per", "cyc", nullptr};
const bool kClientLedNeeds[] = {true, true, true, true, true};
const clientLedID_t kClientLedIds[] = {CLIENT_LED_SYSTEM, CLIENT_LED_H2, CLIENT_LED_H2O};

bool clientLedAction(void *context, int index, char *value) {
  ParseClientLed *self = static_cast<ParseClientLed *>(context);
  int r;
  if (index <= 2) {
    r = setLEDState(kClientLedIds[index], self->parseColor(value));
    if (r != 0) printf(MSG_LED_WRITE, strerror(r), r);
    return true;
  }
  float v = strtof(value, nullptr);
  r = index == 3 ? setLEDBlnkPeriod(v) : setLEDDutyCycle(v);
  if (r == EBADF) fputs(MSG_VALUE_NOT_SUPPORTED, stderr);
  return true;
}

// ---- -r and -n ------------------------------------------------------------------
const char *const kRelayNames[] = {"rel0", "rel1", "rel2", nullptr};
const char *const kOnBrdLedNames[] = {"led0", "led1", "led2", nullptr};
const bool kAllNeed[] = {true, true, true};

bool relayAction(void *context, int index, char *value) {
  int r = setRelayState(index, static_cast<ParseRelay *>(context)->isOn(value));
  if (r != 0) printf(MSG_RELAY_WRITE, index, strerror(r), r);
  return true;
}

bool onBrdLedAction(void *context, int index, char *value) {
  int r = setOnBrdLedState(index, static_cast<ParseOnBrdLed *>(context)->isOn(value));
  if (r != 0) printf(MSG_ONBRD_LED_WRITE, index, strerror(r), r);
  return true;
}

// ---- -o -----------------------------------------------------------------------
enum { CUR, CUR1, CUR2, RST, CLR, OUT1, OUT2, MOD1, MOD2 };
const char *const kOut420Names[] = {"cur", "cur1", "cur2", "rst", "clr", "out1", "out2", "mod1", "mod2", nullptr};
const bool kOut420Needs[] = {true, true, true, false, false, true, true, true, true};

void report(const char *format, int r) {
  if (r != 0) printf(format, strerror(r), r);
}

bool out420Action(void *, int index, char *value) {
  switch (index) {
    case CUR: {
      float v = strtof(value, nullptr);
      int set = output420_setAll(v, v);
      float scratch1, scratch2;
      int readBack = output420_getAll(&scratch1, &scratch2);
      // One line for the sub-option; the set's own failure comes first.
      report(MSG_OUT420_CURRENT, set != 0 ? set : readBack);
      break;
    }
    case CUR1:
    case CUR2:
      report(MSG_OUT420_CURRENT, output420_set(index == CUR1 ? 1 : 2, strtof(value, nullptr)));
      break;
    case RST:
      report(MSG_OUT420_CURRENT, output420_reset());
      break;
    case CLR:
      output420_clear();
      break;
    case OUT1:
    case OUT2:
      report(MSG_OUT420_STATE, output420_setOuputEnable(index == OUT1 ? 1 : 2, strcmp(value, "on") == 0));
      break;
    default: {
      int mode = strcmp(value, "420") == 0 ? 1 : strcmp(value, "020") == 0 ? 2 : strcmp(value, "024") == 0 ? 3 : 0;
      if (mode == 0) {
        printNoMatch(value);
        return false;
      }
      report(MSG_OUT420_MODE, output420_setMode(index == MOD1 ? 1 : 2, mode));
      break;
    }
  }
  return true;
}

}  // namespace

void ParseClientLed::parse() {
  runSubOptions(optarg, SubOptionTable{kClientLedNames, kClientLedNeeds}, clientLedAction, this);
}

void ParseRelay::parse() { runSubOptions(optarg, SubOptionTable{kRelayNames, kAllNeed}, relayAction, this); }

void ParseOnBrdLed::parse() {
  runSubOptions(optarg, SubOptionTable{kOnBrdLedNames, kAllNeed}, onBrdLedAction, this);
}

void Parse420Output::parse() {
  int r = output420_open();
  if (r != 0) {
    printf(MSG_OUT420_OPEN, strerror(r), r);
    exit(1);
  }
  runSubOptions(optarg, SubOptionTable{kOut420Names, kOut420Needs}, out420Action, this);
  output420_close();
}
