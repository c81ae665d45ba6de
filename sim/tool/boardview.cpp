/*
 * Turns the text that the models print for `boardsim show` back into a picture of the board.
 * decode reads that text line by line into a Board, which print writes out as words and svg draws
 * as an image; neither of the two looks at the chip text again. The line prefixes and field names
 * matched here must therefore stay in step with what the models' show methods print, since a line
 * that matches no prefix is passed over silently. Status LED colours are settled only after the
 * last line, because they combine the LED controller's outputs with a GPIO line.
 */
#include "boardview.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace boardview {

namespace {

// The board's GPIO lines, by their sysfs numbers.
const struct {
  const char *name;
  int number;
} kLines[11] = {{"on-board LED 0", 64}, {"on-board LED 1", 65}, {"on-board LED 2", 66}, {"system LED yellow line", 67},
                {"relay 0", 68},        {"relay 1", 69},        {"relay 2", 70},        {"heater", 71},
                {"fan", 72},            {"output clear line", 74}, {"spare input", 75}};
// An index into kLines, and so into Board::lines, not a GPIO number: entry 3 is gpio 67.
// Reordering the table means changing this and the list of boxes in svg.
const int kYellowLine = 3;
// A line unexported while it was an output: the pin keeps its level.
const char kHeldLines[] = "gpio not exported, still driven: ";
// These two texts are also the state values themselves: lit, shortState and svg compare against
// the whole string, so set them only through these constants.
const char kHeldOn[] = "on (not exported, still driven)";
const char kHeldOff[] = "off (not exported, still driven)";

bool lit(const Line &l) { return l.state == "on" || l.state == kHeldOn; }

// A string shorter than the prefix compares unequal, so after a match the fixed offsets used in
// decode lie within the line.
bool startsWith(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// One colour channel of a status LED, as the TLC59108 model shows it.
struct Channel {
  bool lit = false;
  bool blinking = false;
  unsigned periodMs = 0;
  // In percent as the model prints it, not in 256ths as the chip holds it.
  double duty = 0;
};

// The numbers are the order of Board::leds and of the first index of channels in decode, which
// differs from the chip's wiring order. The -1 for another name makes decode skip the line.
int ledIndex(const std::string &name) { return name == "system" ? 0 : name == "moisture" ? 1 : name == "hydrogen" ? 2 : -1; }
int colourIndex(const std::string &name) { return name == "red" ? 0 : name == "green" ? 1 : name == "blue" ? 2 : -1; }

// The colour a person sees from the lit channels.
std::string mix(bool red, bool green, bool blue) {
  // The index is a bit mask, red 1, green 2, blue 4: red and green lit give 3, yellow.
  static const char *const names[8] = {"off", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
  return names[(red ? 1 : 0) | (green ? 2 : 0) | (blue ? 4 : 0)];
}

// Revision A: the PCF8574's latch drives an element lit with a 0. Patterns
// of each LED's elements (bits low to high).
std::string revALed(int led, unsigned lit) {
  // The caller has already inverted the latch, so a 1 in lit means a lit element. The system LED
  // has bits 0-1, moisture bits 2-4, hydrogen bits 5-7. Latch 0xF7 arrives as 0x08: for moisture
  // 0x08 >> 2 is 2, green, and the other two are off.
  if (led == 0) return (lit & 3) == 1 ? "red" : (lit & 3) == 2 ? "green" : (lit & 3) == 0 ? "off" : "unknown";
  unsigned p = (lit >> (led == 1 ? 2 : 5)) & 7;
  return p == 0 ? "off" : p == 2 ? "green" : p == 3 ? "yellow" : p == 4 ? "red" : "unknown";
}

}  // namespace

Board decode(const std::string &shown) {
  Board b;
  const char *const names[3] = {"system", "moisture", "hydrogen"};
  for (int i = 0; i < 3; ++i) b.leds[i].name = names[i];
  // The state keeps Line's own default until a gpio line of the text names this number.
  for (int i = 0; i < 11; ++i) b.lines[i] = Line{kLines[i].name, kLines[i].number};
  Channel channels[3][3];
  bool pcf = false;
  // All ones is the dark pattern, as an element lights with a 0.
  unsigned latch = 0xFF;

  std::istringstream in(shown);
  for (std::string line; std::getline(in, line);) {
    if (startsWith(line, "gpio: ")) {
      std::istringstream words(line.substr(6));
      for (std::string w; words >> w;) {
        // atoi stops at the '=', so the whole word can be passed.
        int number = std::atoi(w.c_str());
        size_t eq = w.find('='), slash = w.find('/');
        if (eq == std::string::npos || slash == std::string::npos) continue;
        // For "68=out/1" dir is "out" and value "1", which makes relay 0 "on"; any direction but
        // "out" is shown as "input" whatever its value.
        std::string dir = w.substr(eq + 1, slash - eq - 1), value = w.substr(slash + 1, 1);
        for (Line &l : b.lines)
          if (l.number == number) l.state = dir != "out" ? "input" : value == "1" ? "on" : "off";
      }
    } else if (startsWith(line, kHeldLines)) {
      // "gpio not exported, still driven: 68=1 69=0"
      std::istringstream words(line.substr(std::strlen(kHeldLines)));
      for (std::string w; words >> w;) {
        size_t eq = w.find('=');
        if (eq == std::string::npos) continue;
        int number = std::atoi(w.c_str());
        for (Line &l : b.lines)
          if (l.number == number) l.state = w.substr(eq + 1) == "1" ? kHeldOn : kHeldOff;
      }
    } else if (startsWith(line, "tlc59108: ") && line != "tlc59108: not fitted") {
      // The model prints its register line only when the chip is fitted, so the line alone
      // identifies the revision. Output lines have no colon after the chip's name and go to the
      // next branch.
      b.revision = 'B';
    } else if (startsWith(line, "tlc59108 out")) {
      // "tlc59108 out3 hydrogen red: 255 blinking 1000 ms 50.0 %"
      std::istringstream words(line.substr(12));
      // Read only to step over it: the LED and colour words say where the channel belongs.
      int ch;
      std::string led, colour, level, how;
      words >> ch >> led >> colour >> level >> how;
      if (!colour.empty() && colour.back() == ':') colour.pop_back();
      int li = ledIndex(led), ci = colourIndex(colour);
      // A dark output needs no entry, as a Channel starts unlit.
      if (li < 0 || ci < 0 || level == "dark") continue;
      Channel &c = channels[li][ci];
      // Brightness is dropped here: level 1 and level 255 count the same when the colours are
      // mixed.
      c.lit = std::atoi(level.c_str()) > 0;
      if (how == "blinking") {
        std::string ms;
        c.blinking = true;
        // The unit word "ms" has to be read away before the duty can be read as a number.
        words >> c.periodMs >> ms >> c.duty;
      }
    } else if (startsWith(line, "pcf8574: latch ")) {
      pcf = true;
      b.revision = 'A';
      latch = static_cast<unsigned>(std::strtoul(line.c_str() + 15, nullptr, 16));
    } else if (startsWith(line, "ad5420 output ")) {
      // "ad5420 output 1: control=0x100d data=0x8000 status=0x00 current=12.000 mA"
      int n = std::atoi(line.c_str() + 14);
      // The text numbers the outputs from 1, and atoi gives 0 where there is no number; this check
      // keeps n - 1 inside the array.
      if (n < 1 || n > 2) continue;
      Output &o = b.outputs[n - 1];
      unsigned control = 0, status = 0;
      const char *p = std::strstr(line.c_str(), "control=");
      if (p) control = static_cast<unsigned>(std::strtoul(p + 8, nullptr, 16));
      if ((p = std::strstr(line.c_str(), "status="))) status = static_cast<unsigned>(std::strtoul(p + 7, nullptr, 16));
      if ((p = std::strstr(line.c_str(), "current="))) o.mA = std::strtod(p + 8, nullptr);
      o.known = true;
      // In the example control=0x100d, bit 12 is set, so the output is enabled, and the low three
      // bits are 5, the 4-20 mA range.
      o.enabled = (control & 0x1000) != 0;
      o.fault = (status & 0x04) != 0;
      o.cleared = line.find("(cleared)") != std::string::npos;
      switch (control & 7) {
        case 5: o.range = "4-20 mA"; break;
        case 6: o.range = "0-20 mA"; break;
        case 7: o.range = "0-24 mA"; break;
        default: o.range = "no range";
      }
    } else if (startsWith(line, "adc124s021: ")) {
      b.adcKnown = true;
      for (int ch = 0; ch < 4; ++ch) {
        std::string key = "ch" + std::to_string(ch) + "=";
        const char *p = std::strstr(line.c_str(), key.c_str());
        // These codes are printed in decimal, unlike the hexadecimal thermocouple code below.
        if (p) b.inputCodes[ch] = static_cast<unsigned>(std::strtoul(p + key.size(), nullptr, 10));
      }
    } else if (startsWith(line, "ad7788: ")) {
      const char *p = std::strstr(line.c_str(), "code=");
      if (p) {
        b.thermocoupleKnown = true;
        b.thermocoupleCode = static_cast<unsigned>(std::strtoul(p + 5, nullptr, 16));
      }
    } else if (startsWith(line, "thermal: zone0 temp ")) {
      b.cpuTemperature = line.substr(20);
    }
  }

  // Read after the loop, so it does not matter whether the gpio line came before or after the LED
  // controller's lines.
  const bool yellowLine = lit(b.lines[kYellowLine]);
  for (int li = 0; li < 3; ++li) {
    StatusLed &led = b.leds[li];
    if (b.revision == 'B') {
      Channel *c = channels[li];
      led.colour = mix(c[0].lit, c[1].lit, c[2].lit);
      for (int ci = 0; ci < 3; ++ci) {
        // One blinking channel marks the whole LED as blinking. The chip has a single group period
        // and duty for all its outputs, so it does not matter which blinking channel's values are
        // kept.
        if (!c[ci].lit || !c[ci].blinking) continue;
        led.blinking = true;
        led.periodMs = c[ci].periodMs;
        led.dutyPercent = c[ci].duty;
      }
    } else if (pcf) {
      led.colour = revALed(li, ~latch & 0xFF);
    }
    // The system LED's own yellow line lights it yellow on either revision.
    if (li == 0 && yellowLine) {
      // This must follow the colour from the controller, which it replaces. The blink is cleared
      // too, as it belonged to the replaced colour.
      led.colour = "yellow";
      led.blinking = false;
    }
  }
  return b;
}

void print(FILE *out, const Board &b) {
  if (b.revision == '-') std::fprintf(out, "board: no LED controller fitted\n");
  else std::fprintf(out, "board: revision %c\n", b.revision);
  for (const StatusLed &l : b.leds) {
    std::fprintf(out, "  %s LED: %s", l.name.c_str(), l.colour.c_str());
    if (l.colour != "off" && l.blinking)
      std::fprintf(out, ", blinking every %u ms, lit %.1f %%", l.periodMs, l.dutyPercent);
    std::fprintf(out, "\n");
  }
  for (const Line &l : b.lines) std::fprintf(out, "  %s (gpio%d): %s\n", l.name.c_str(), l.number, l.state.c_str());
  for (int i = 0; i < 2; ++i) {
    const Output &o = b.outputs[i];
    std::fprintf(out, "  current output %d: ", i + 1);
    // The current is printed only for an output that is both known and enabled; a disabled one
    // still names its range.
    if (!o.known) std::fprintf(out, "unknown\n");
    else if (!o.enabled) std::fprintf(out, "disabled (%s)\n", o.range.c_str());
    else
      std::fprintf(out, "%.3f mA (%s)%s%s\n", o.mA, o.range.c_str(), o.fault ? ", current fault (open loop)" : "",
                   o.cleared ? ", held at the bottom of its range by the clear line" : "");
  }
  if (b.adcKnown)
    std::fprintf(out, "  current inputs: #1 code %u, #2 code %u, #3 code %u (channel 3 code %u)\n", b.inputCodes[0],
                 b.inputCodes[1], b.inputCodes[2], b.inputCodes[3]);
  if (b.thermocoupleKnown) std::fprintf(out, "  thermocouple: code 0x%04x\n", b.thermocoupleCode);
  if (!b.cpuTemperature.empty()) std::fprintf(out, "  processor temperature: %s millidegrees\n", b.cpuTemperature.c_str());
}

namespace {

const char *fill(const std::string &colour) {
  static const struct {
    const char *name, *rgb;
  } kColours[] = {{"red", "#ff0000"},   {"green", "#00ff00"},   {"blue", "#0000ff"}, {"yellow", "#ffff00"},
                  {"cyan", "#00ffff"},  {"magenta", "#ff00ff"}, {"white", "#ffffff"}, {"off", "#202020"}};
  // A colour missing from the table, such as the "unknown" of revALed, falls through to mid grey,
  // distinct from the darker "off".
  for (const auto &c : kColours)
    if (colour == c.name) return c.rgb;
  return "#808080";  // unknown
}

// A label centred on x. Labels are kept short enough that none reaches its
// neighbour: a character is at most 0.6 of the font size wide.
std::string text(int x, int y, const std::string &s, int size = 14) {
  // The string goes into the markup unescaped, so it must not contain '<' or '&'.
  return "  <text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" font-size=\"" + std::to_string(size) +
         "\" font-family=\"sans-serif\" text-anchor=\"middle\" fill=\"#e0e0e0\">" + s + "</text>\n";
}

// A switched line's state in a few words.
std::string shortState(const std::string &state) {
  // The boxes are 116 pixels apart. At font size 10 a character takes up to 6 pixels, so the full
  // "off" text of 32 characters could need 192, while the short one of 17 needs at most 102.
  if (state == kHeldOn) return "on, still driven";
  if (state == kHeldOff) return "off, still driven";
  return state;
}

}  // namespace

std::string svg(const Board &b) {
  // Layout (pixels): status LEDs at (80 + 120 i, 80), r 24; switches from y 170.
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"400\" viewBox=\"0 0 480 400\">\n"
      "  <rect x=\"0\" y=\"0\" width=\"480\" height=\"400\" fill=\"#0b3d2e\"/>\n";
  s += text(240, 24, std::string("Board front, revision ") + (b.revision == '-' ? "unknown" : std::string(1, b.revision)), 16);
  for (int i = 0; i < 3; ++i) {
    const StatusLed &l = b.leds[i];
    int x = 80 + 120 * i;
    s += "  <circle id=\"led-" + l.name + "\" cx=\"" + std::to_string(x) + "\" cy=\"80\" r=\"24\" fill=\"" +
         fill(l.colour) + "\" stroke=\"#000000\" stroke-width=\"2\"/>\n";
    if (l.blinking && l.colour != "off")  // a blinking LED wears a dashed ring
      s += "  <circle cx=\"" + std::to_string(x) + "\" cy=\"80\" r=\"32\" fill=\"none\" stroke=\"#ffffff\" "
           "stroke-width=\"3\" stroke-dasharray=\"6 4\"/>\n";
    s += text(x, 130, l.name);
    s += text(x, 146, l.colour + (l.blinking && l.colour != "off" ? " blinking" : ""), 11);
  }
  // Relays, heater, fan and the on-board LEDs: lit boxes when on.
  const int shown[] = {4, 5, 6, 7, 8, 0, 1, 2};
  // The list holds indexes into Board::lines. The system LED's yellow line, the output clear line
  // and the spare input get no box.
  for (int k = 0; k < 8; ++k) {
    const Line &l = b.lines[shown[k]];
    // Four boxes to a row: k = 5 gives x = 132, y = 250. The last column ends at 464 of 480
    // pixels, and the lower row's labels end at y 316, above the outputs' text at 344.
    int x = 16 + (k % 4) * 116, y = 170 + (k / 4) * 80;
    // Amber for on, dark for off; mid grey covers the rest, such as an input.
    const char *colour = lit(l) ? "#ffb000" : l.state == "off" || l.state == kHeldOff ? "#303030" : "#606060";
    std::string id = l.name;
    // An id may not contain spaces, so "relay 0" becomes "relay-0".
    for (char &c : id)
      if (c == ' ') c = '-';
    s += "  <rect id=\"" + id + "\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
         "\" width=\"100\" height=\"40\" rx=\"6\" fill=\"" + colour + "\" stroke=\"#000000\"/>\n";
    s += text(x + 50, y + 53, l.name, 11);
    s += text(x + 50, y + 66, shortState(l.state), 10);
  }
  for (int i = 0; i < 2; ++i) {
    const Output &o = b.outputs[i];
    char value[64];
    // snprintf cuts a text that is too long for the buffer instead of running past it.
    if (!o.known) std::snprintf(value, sizeof value, "unknown");
    else if (!o.enabled) std::snprintf(value, sizeof value, "disabled");
    else std::snprintf(value, sizeof value, "%.3f mA (%s)%s", o.mA, o.range.c_str(), o.fault ? " fault" : "");
    s += text(240, 344 + 24 * i, "Output " + std::to_string(i + 1) + ": " + value);
  }
  s += "</svg>\n";
  return s;
}

}  // namespace boardview
