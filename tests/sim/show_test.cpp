// `boardsim show` in board terms: what the status LEDs show, the relays,
// fan, heater and on-board LEDs, the current outputs and the inputs, after
// the board test program set them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board.h"

using testing::HasSubstr;
using testing_board::Board;

namespace {

// Gives the text from the line that starts with "board: " to the end. The search takes in the line
// feed before it, so the word inside a line does not match, and at + 1 drops that line feed again.
// Without such a line the result is empty and the comparisons fail.
std::string boardSection(const std::string &show) {
  size_t at = show.find("\nboard: ");
  return at == std::string::npos ? std::string() : show.substr(at + 1);
}

TEST(BoardsimShow, RevisionBInBoardTerms) {
  Board b;
  // One period of 1 with a cycle of 50 comes out below as 1000 ms and 50.0 %, for the hydrogen LED
  // only. Output 2 is not named here, so it must stay disabled.
  auto r = b.run({NORVANE_PROGRAM, "-l", "sys=y,h2=cg,h2o=r,per=1,cyc=50", "-r", "rel1=on", "-f", "on", "-o",
                  "mod1=420,out1=on,cur1=12"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string board = boardSection(b.boardsim({"show", b.root()}).out);
  // The whole section is compared, so a line added to it or worded differently has to be changed
  // here too.
  EXPECT_EQ(board,
            "board: revision B\n"
            "  system LED: yellow\n"
            "  moisture LED: red\n"
            "  hydrogen LED: green, blinking every 1000 ms, lit 50.0 %\n"
            "  on-board LED 0 (gpio64): off\n"
            "  on-board LED 1 (gpio65): off\n"
            "  on-board LED 2 (gpio66): off\n"
            "  system LED yellow line (gpio67): off\n"
            "  relay 0 (gpio68): off\n"
            "  relay 1 (gpio69): on\n"
            "  relay 2 (gpio70): off\n"
            "  heater (gpio71): off\n"
            "  fan (gpio72): on\n"
            "  output clear line (gpio74): off\n"
            "  spare input (gpio75): input\n"
            "  current output 1: 12.000 mA (4-20 mA)\n"
            "  current output 2: disabled (no range)\n"
            "  current inputs: #1 code 0, #2 code 0, #3 code 0 (channel 3 code 0)\n"
            "  thermocouple: code 0x0000\n"
            "  processor temperature: 42000 millidegrees\n");
}

TEST(BoardsimShow, RevisionAFromTheExpander) {
  // Channels count from 0 and inputs from 1: the code set on ch1 is shown as input #2.
  Board b({"--rev", "A", "--set", "adc124s021.ch1=2048"});
  auto r = b.run({NORVANE_PROGRAM, "-l", "sys=g,h2o=y,h2=r"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string board = boardSection(b.boardsim({"show", b.root()}).out);
  EXPECT_THAT(board, HasSubstr("board: revision A\n  system LED: green\n  moisture LED: yellow\n  hydrogen LED: red\n"));
  EXPECT_THAT(board, HasSubstr("current inputs: #1 code 0, #2 code 2048,"));
}

TEST(BoardsimShow, ABoardWithoutItsLedController) {
  Board b({"--rev", "none"});
  // No program has run on this board, so its lines are still "not exported" where the first test
  // finds them "off".
  std::string board = boardSection(b.boardsim({"show", b.root()}).out);
  EXPECT_THAT(board, HasSubstr("board: no LED controller fitted\n  system LED: off\n"));
  EXPECT_THAT(board, HasSubstr("relay 0 (gpio68): not exported\n"));
}

TEST(BoardsimShow, SvgThatCannotBeWrittenIsAnError) {
  Board b;
  // A picture that cannot be written gives status 1; a root that is no board gives 2.
  auto r = b.boardsim({"show", b.root(), "--svg", "/nonexistent-dir/board.svg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "boardsim: cannot write /nonexistent-dir/board.svg: No such file or directory\n");
}

}  // namespace
