// The board picture's labels: on the most crowded board (every LED blinking
// in a long colour name, every line in its longest state, both outputs with
// a fault) no label reaches another or the picture's edge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "boardview.h"

namespace {

struct Box {
  double left, right, top, bottom;
  std::string text;
};

// The label's extent, a character taken as 0.6 of the font size (wider
// than sans-serif's letters are on average).
std::vector<Box> labels(const std::string &svg) {
  std::vector<Box> boxes;
  std::regex element("<text x=\"([0-9]+)\" y=\"([0-9]+)\" font-size=\"([0-9]+)\"[^>]*text-anchor=\"middle\"[^>]*>([^<]*)</text>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), element), end; it != end; ++it) {
    double x = std::atof((*it)[1].str().c_str()), y = std::atof((*it)[2].str().c_str());
    double size = std::atof((*it)[3].str().c_str());
    double half = 0.6 * size * static_cast<double>((*it)[4].length()) / 2;
    boxes.push_back(Box{x - half, x + half, y - size, y + 0.25 * size, (*it)[4].str()});
  }
  return boxes;
}

TEST(BoardPicture, LabelsNeverOverlap) {
  boardview::Board b = boardview::decode(
      "gpio: 64=out/1 65=in/0 66=out/0\n"
      "gpio not exported, still driven: 67=1 68=1 69=0 70=1 71=0 72=1\n");
  b.revision = '-';
  for (auto &l : b.leds) {
    l.colour = "magenta";
    l.blinking = true;
  }
  b.lines[6].state = "not exported";
  for (auto &o : b.outputs) {
    o.known = o.enabled = o.fault = true;
    o.mA = 24;
    o.range = "0-24 mA";
  }
  std::vector<Box> boxes = labels(boardview::svg(b));
  ASSERT_EQ(boxes.size(), 1u + 3 * 2 + 8 * 2 + 2);  // title, LEDs, switched lines, outputs
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_GE(boxes[i].left, 0) << boxes[i].text;
    EXPECT_LE(boxes[i].right, 480) << boxes[i].text;
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const Box &p = boxes[i], &q = boxes[j];
      bool apart = p.right <= q.left || q.right <= p.left || p.bottom <= q.top || q.bottom <= p.top;
      EXPECT_TRUE(apart) << "\"" << p.text << "\" and \"" << q.text << "\"";
    }
  }
}

}  // namespace
