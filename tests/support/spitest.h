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

}  // namespace spitest
