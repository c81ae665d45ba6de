// Sub-option lists of Norvane ("name" or "name=value", comma-separated) and
// the value parsers they share. Pure logic: no board access.
#pragma once

#include <stdint.h>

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
void runSubOptions(char *list, const SubOptionTable &table, SubOptionAction act, void *context);

// The no-match message on standard error.
void printNoMatch(const char *text);

// A number by strtol in base 0 (decimal, 0x hexadecimal, 0 octal), low 8 bits.
uint8_t parseByte(const char *text);

// "r:g:b" split at ':' by the strtok rules (empty fields skipped); missing
// fields are 0, fields after the third are ignored. Cuts text in place.
void parseColorTriple(char *text, uint8_t rgb[3]);

// True when the value equals "on" ignoring letter case.
bool isOnWord(const char *value);
