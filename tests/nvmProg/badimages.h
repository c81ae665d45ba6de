// Image files that nvmProg refuses whole, with the reason it gives: shared by
// the reader's unit test and the program's test on the simulated board.
#pragma once

#include <string>
#include <vector>

// Supplies a table of malformed or dataless image texts, each paired with the exact message its
// refusal must give. badImages() builds the table anew on each call and takes the text of one
// entry from randomBytes(). A test compares the parser's message with why character for character,
// so a change of wording or of a limit in the parser has to be made here too.
struct BadImage {
  std::string name, text, why;
};

// Linear congruential generator with a fixed seed: every run yields the same bytes, and the reason
// expected for RandomBytes depends on them.
inline std::string randomBytes(size_t n) {
  std::string s;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    // The shift leaves 9 bits and the cast keeps the low 8, so a byte is bits 23 to 30 of x.
    s += static_cast<char>(x >> 23);
  }
  return s;
}

// Several sizes sit one past a limit: 199 digits against 198, 65537 bytes against 65536. Texts
// with a NUL inside pass an explicit length, as a bare literal would end at the first NUL.
inline std::vector<BadImage> badImages() {
  return {
      BadImage{"BadDigit", "00000019\n0000001G 1 2\n", "line 2: value 1 \"0000001G\" is not hexadecimal"},
      BadImage{"Sign", "-1 -2\n", "line 1: value 1 \"-1\" has a sign"},
      BadImage{"Commas", "1,2,3\n", "line 1: value 1 \"1,2,3\" is not hexadecimal"},
      BadImage{"NineDigits", "1 123456789\n", "line 1: value 2 \"123456789\" is longer than 8 characters"},
      BadImage{"PrefixOnly", "0x\n", "line 1: value 1 \"0x\" is not hexadecimal"},
      BadImage{"NineValues", "1 2 3 4 5 6 7 8 9\n", "line 1: more than 8 values"},
      BadImage{"LongLine", std::string(199, '1') + "\n", "line 1: longer than 198 characters before a comment"},
      BadImage{"LongLineBeforeComment", std::string(150, ' ') + "1" + std::string(60, ' ') + ";x\n",
                 "line 1: longer than 198 characters before a comment"},
      BadImage{"NulInComment", std::string("1 ; a\0b\n2\n", 10), "line 1: a NUL byte"},
      BadImage{"NulInData", std::string("1\n2\0 3\n", 8), "line 2: a NUL byte"},
      BadImage{"LoneCarriageReturn", "1\r2\n", "line 1: a carriage return inside the line"},
      BadImage{"IndentedComment", "1\n  ; note\n", "line 2: no value before the comment (a comment line begins with ';')"},
      BadImage{"EightDataLines", "1\n2\n3\n4\n5\n6\n7\n\n", "line 8: more than 7 data lines (56 dwords)"},
      BadImage{"Binary", std::string("\x01\xff\x7f\x80 junk"), "line 1: value 1 is not hexadecimal"},
      BadImage{"Empty", "", "no data (every dword is 0, nothing to burn)"},
      BadImage{"TooLarge", std::string(65537, '\n'), "larger than 65536 bytes"},
      BadImage{"RandomBytes", randomBytes(300), "line 1: value 1 is longer than 8 characters"},
      BadImage{"ZerosOnly", "0 0 0 0\n\n", "no data (every dword is 0, nothing to burn)"},
      BadImage{"CommentsOnly", "; nothing\n", "no data (every dword is 0, nothing to burn)"},
  };
}
