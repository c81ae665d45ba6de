// The board as a person sees it, decoded from what the device models show:
// the status LEDs' visible colours, the relays, fan, heater and on-board
// LEDs, the current outputs and the inputs.
#pragma once

#include <cstdio>
#include <string>

namespace boardview {

struct StatusLed {
  std::string name;             // "system", "moisture", "hydrogen"
  std::string colour = "off";   // off, red, green, blue, yellow, cyan, magenta, white, unknown
  bool blinking = false;
  unsigned periodMs = 0;        // of the blink
  double dutyPercent = 0;       // lit part of the period
};

struct Line {
  std::string name;
  int number;
  // "on", "off", "input", "not exported", or "on"/"off" followed by
  // " (not exported, still driven)"
  std::string state = "not exported";
};

struct Output {
  bool known = false;
  bool enabled = false;
  double mA = 0;
  std::string range;  // "4-20 mA", "0-20 mA", "0-24 mA", "no range"
  bool fault = false;
  bool cleared = false;
};

struct Board {
  char revision = '-';  // 'A', 'B', or '-' with no LED controller
  StatusLed leds[3];
  Line lines[11];
  Output outputs[2];
  bool adcKnown = false;
  unsigned inputCodes[4] = {0, 0, 0, 0};  // ADC124S021 channels 0-3
  bool thermocoupleKnown = false;
  unsigned thermocoupleCode = 0;         // AD7788 input code
  std::string cpuTemperature;           // millidegrees as the thermal zone says
};

// Decodes the text of the models' show() (the chip lines of `boardsim show`).
Board decode(const std::string &shown);

// The board section of `boardsim show`.
void print(FILE *out, const Board &b);

// The board's front as an SVG picture.
std::string svg(const Board &b);

}  // namespace boardview
