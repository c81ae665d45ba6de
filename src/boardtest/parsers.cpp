// The sub-option parsers of -l, -r, -n and -o.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "boardtest.h"
#include "names.h"
#include "outcome.h"
#include "suboption.h"
#include "texts.h"

namespace {

// ---- -l ---------------------------------------------------------------------
const clientLedID_t kClientLedIds[] = {CLIENT_LED_SYSTEM, CLIENT_LED_H2, CLIENT_LED_H2O};

bool clientLedAction(void *context, int index, char *value) {
  ParseClientLed *self = static_cast<ParseClientLed *>(context);
  // Indexes 0 to 2 are sys, h2 and h2o in the same order as kClientLedIds, so the index picks the
  // LED directly; 3 (per) and 4 (cyc) go on to the number path.
  if (index <= names::LED_H2O) {
    // A word that names no state is refused here, so that no revision's
    // library gets to guess what it meant.
    clientLedState_t state = self->parseColor(value);
    if (state == LED_NOT_SUPPORTED) return refuseValue(names::kClientLed[index], value);
    report(MSG_LED_WRITE, setLEDState(kClientLedIds[index], state));
    return true;
  }
  // Text that is no number is as unsupported as a number out of range, and
  // the list goes on after either.
  float v = 0;
  // EBADF covers both text that parseFloat() refuses and a setter that returns EBADF. Either gets
  // the fixed message below, while other codes go to report() with their strerror text.
  int r = !parseFloat(value, &v) ? EBADF : index == names::LED_PER ? setLEDBlnkPeriod(v) : setLEDDutyCycle(v);
  if (r == EBADF) {
    fputs(MSG_VALUE_NOT_SUPPORTED, stderr);
    noteFailure();
  } else {
    report(MSG_LED_WRITE, r);
  }
  return true;
}

// ---- -r and -n ------------------------------------------------------------------
bool relayAction(void *context, int index, char *value) {
  // isOn() is false for anything but "on" in any letter case, so rel1=yes asks for relay 1 off and
  // is not refused.
  report(MSG_RELAY_WRITE, index, setRelayState(index, static_cast<ParseRelay *>(context)->isOn(value)));
  return true;
}

bool onBrdLedAction(void *context, int index, char *value) {
  report(MSG_ONBRD_LED_WRITE, index, setOnBrdLedState(index, static_cast<ParseOnBrdLed *>(context)->isOn(value)));
  return true;
}

// ---- -o -----------------------------------------------------------------------
bool out420Action(void *, int index, char *value) {
  using namespace names;
  float v = 0;
  switch (index) {
    case OUT_CUR: {
      if (!parseFloat(value, &v)) return refuseValue(kOut420[index], value);
      int set = output420_setAll(v, v);
      float scratch1, scratch2;
      // The two readings are dropped; only the return code matters, and it is reported just when
      // the set itself returned 0.
      int readBack = output420_getAll(&scratch1, &scratch2);
      // One line for the sub-option; the set's own failure comes first.
      report(MSG_OUT420_CURRENT, set != 0 ? set : readBack);
      break;
    }
    case OUT_CUR1:
    case OUT_CUR2:
      if (!parseFloat(value, &v)) return refuseValue(kOut420[index], value);
      report(MSG_OUT420_CURRENT, output420_set(index == OUT_CUR1 ? 1 : 2, v));
      break;
    case OUT_RST:
      report(MSG_OUT420_CURRENT, output420_reset());
      break;
    case OUT_CLR:
      report(MSG_OUT420_CURRENT, output420_clear());
      break;
    case OUT_OUT1:
    case OUT_OUT2:
      // value cannot be null here, because kOut420Needs marks out1 and out2 as needing one. The
      // comparison is exact, so only lower-case "on" enables the output.
      report(MSG_OUT420_STATE, output420_setOuputEnable(index == OUT_OUT1 ? 1 : 2, strcmp(value, "on") == 0));
      break;
    default: {
      // mod1=020 gives mode 2. The numbers follow the order of kModeNames in report.cpp; 0 marks
      // an unknown word, which stops the list before the library is called.
      int mode = strcmp(value, "420") == 0 ? 1 : strcmp(value, "020") == 0 ? 2 : strcmp(value, "024") == 0 ? 3 : 0;
      if (mode == 0) {
        printNoMatch(value);
        return false;
      }
      report(MSG_OUT420_MODE, output420_setMode(index == OUT_MOD1 ? 1 : 2, mode));
      break;
    }
  }
  return true;
}

}  // namespace

// The object travels as the untyped context and is cast back in clientLedAction, so the action
// passed here must be the one that expects this class.
void ParseClientLed::parse() { runSubOptions(optarg, names::kClientLedTable, clientLedAction, this); }

clientLedState_t ParseClientLed::parseColor(const char *value) { return colorCode(value); }

void ParseRelay::parse() { runSubOptions(optarg, names::kRelayTable, relayAction, this); }

bool ParseRelay::isOn(const char *value) { return isOnWord(value); }

void ParseOnBrdLed::parse() { runSubOptions(optarg, names::kOnBrdLedTable, onBrdLedAction, this); }

bool ParseOnBrdLed::isOn(const char *value) { return isOnWord(value); }

void Parse420Output::parse() {
  // Opened once for the whole list. A list that stops early still reaches the close below, because
  // runSubOptions() returns normally then.
  int r = output420_open();
  if (r != 0) {
    printf(MSG_OUT420_OPEN, strerror(r), r);
    exit(1);
  }
  runSubOptions(optarg, names::kOut420Table, out420Action, this);
  output420_close();
}
