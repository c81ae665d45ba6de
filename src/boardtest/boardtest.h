// Norvane, the board test program: parsers and handlers of its options.
// Every handler prints its own failures and counts them (outcome.h).
#pragma once

#include "norvane.h"

// Each parse() works on getopt's current optarg, which it cuts up in place,
// and reports every problem itself.
class ParseClientLed {
public:
  void parse();
  clientLedState_t parseColor(const char *value);
};

class ParseRelay {
public:
  virtual ~ParseRelay() {}
  void parse();
  bool isOn(const char *value);
};

class ParseOnBrdLed {
public:
  virtual ~ParseOnBrdLed() {}
  void parse();
  bool isOn(const char *value);
};

class Parse420Output {
public:
  virtual ~Parse420Output() {}
  // Ends the program with status 1 when the output device cannot be opened.
  void parse();
};

void printUsage();

// -i and -m.
void printDeviceInfo();
// 0 and the zone's temperature in degrees Celsius, or an errno (nothing stored).
int readBoardTemperature(float *celsius);
void printInputStatistics();

// -s, -b, -w and -t.
void setRs485Mode(const char *path);
// Echoes lines for ever. Returns false when the port does not open or is no
// terminal, true when the loopback ran and its line hung up or broke.
bool runLoopback(const char *path);
// Returns only when the watchdog device cannot be opened.
void kickWatchdog();
void runTlcTool();
