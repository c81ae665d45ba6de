// Helpers of the SPI suites: captured output and the bus log of one node.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "board.h"

namespace spitest {

using testing_board::captured;

// The log lines of one device, without the device's name.
inline std::vector<std::string> lines(const testing_board::Board &b, const std::string &node) {
  std::vector<std::string> out;
  for (const auto &l : b.log())
    if (l.compare(0, node.size() + 1, node + " ") == 0) out.push_back(l.substr(node.size() + 1));
  return out;
}

// Only the transfers of one device, as "out .. in ..".
inline std::vector<std::string> frames(const testing_board::Board &b, const std::string &node) {
  std::vector<std::string> out;
  for (const auto &l : lines(b, node)) {
    size_t at = l.find(" out ");
    if (l.compare(0, 5, "xfer ") == 0 && at != std::string::npos) out.push_back(l.substr(at + 1));
  }
  return out;
}

// The set-up requests that open sends, with the values the driver asks for.
inline std::vector<std::string> setup(unsigned mode, unsigned speed) {
  return {"wr-mode " + std::to_string(mode),   "rd-mode " + std::to_string(mode),
          "wr-bits 8",                         "rd-bits 8",
          "wr-speed " + std::to_string(speed), "rd-speed " + std::to_string(speed)};
}

// `boardsim init` settings of the ADC124S021's input codes.
inline std::vector<std::string> adcCodes(int ch0, int ch1, int ch2, int ch3 = 4000) {
  std::vector<std::string> a;
  for (int ch : {0, 1, 2, 3}) {
    a.push_back("--set");
    a.push_back("adc124s021.ch" + std::to_string(ch) + "=" + std::to_string(ch == 0 ? ch0 : ch == 1 ? ch1 : ch == 2 ? ch2 : ch3));
  }
  return a;
}

}  // namespace spitest
