// The fault matrix's frame: one row per device and failure, with what the
// board software must do then (code, message, and the bus traffic allowed).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"

namespace faults {

// What a row breaks: a simulator fault line ("DEVICE KIND [ARGS]"), or
// "remove PATH" for a board file or line that is not there.
inline void inject(const testing_board::Board &b, const std::string &failure) {
  if (failure.rfind("remove ", 0) == 0)
    b.remove(failure.substr(7));
  else if (!failure.empty())
    b.fault(failure);
}

// A call of the row, shown in the table as written.
struct Call {
  const char *text;
  std::function<int()> run;
};
#define CALL(expr) ::faults::Call{#expr, [] { return static_cast<int>(expr); }}

inline std::string captured(const std::function<void()> &f) {
  testing::internal::CaptureStdout();
  f();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace faults
