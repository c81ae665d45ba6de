// Without libFuzzer: every input of the target's corpus runs once, as a test.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz.h"

namespace {

std::vector<std::string> corpus() {
  std::vector<std::string> files;
  if (DIR *d = opendir(FUZZ_CORPUS_DIR)) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, InputIsHandledWithEveryPropertyHolding) {
  std::ifstream in(std::string(FUZZ_CORPUS_DIR) + "/" + GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed property aborts the test program: the input's name is in the log.
  EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
}

TEST(CorpusOfTarget, IsNotEmpty) { EXPECT_FALSE(corpus().empty()); }

INSTANTIATE_TEST_SUITE_P(Inputs, Corpus, testing::ValuesIn(corpus()),
                         [](const testing::TestParamInfo<std::string> &i) {
                           std::string n = i.param;
                           for (char &c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n + "_" + std::to_string(i.index);
                         });

}  // namespace
