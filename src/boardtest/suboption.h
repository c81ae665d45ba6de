// Sub-option lists of Norvane ("name" or "name=value", comma-separated) and
// the value parsers they share. Pure logic: no board access.
#pragma once

#include <stdint.h>

#include "norvane.h"

// One parser's names, index 0 first, ended by a null entry; needsValue[i]
// says whether names[i] must carry a value.
struct SubOptionTable {
  const char *const *names;
  const bool *needsValue;
};

// Acts on one recognised sub-option; value is null when it had no "=".
// Returns false to stop the list (the stop flag), true to go on.
typedef bool (*SubOptionAction)(void *context, int index, char *value);

// Works through list (cut up in place) by the getsubopt rules: an unknown
// name prints the no-match message on standard error and stops; a name that
// needs a value and has none prints the missing-value message and stops.
// Both count as failures.
void runSubOptions(char *list, const SubOptionTable &table, SubOptionAction act, void *context);

// The no-match message on standard error; counts as a failure.
void printNoMatch(const char *text);

// A value the sub-option cannot take: says so, naming the sub-option and
// the value, counts the failure and returns false (the list stops).
bool refuseValue(const char *name, const char *value);

// A number by strtol in base 0 (decimal, 0x hexadecimal, 0 octal), low 8
// bits kept. False, and nothing stored, for text that is not wholly one
// number or a number beyond long.
bool parseByte(const char *text, uint8_t *byte);

// A number by strtof. False, and nothing stored, for text that is not wholly
// one number, or not a number (NaN). Numbers beyond float saturate to an
// infinity, as strtof gives them.
bool parseFloat(const char *text, float *value);

// "r:g:b" split at ':' by the strtok rules (empty fields skipped); each of
// the first three fields a byte by parseByte's rules, missing fields 0,
// fields after the third ignored. False, and rgb untouched, when one of the
// three is no number.
bool parseColorTriple(const char *text, uint8_t rgb[3]);

// LED state of a colour word: its first character and, after "c" (blink),
// its second; LED_NOT_SUPPORTED when the word names no state.
clientLedState_t colorCode(const char *value);

// True when the value equals "on" ignoring letter case.
bool isOnWord(const char *value);
