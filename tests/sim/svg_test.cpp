// `boardsim show --svg`: the board's front drawn, checked as a person would
// look at it, rendered by librsvg and read back pixel by pixel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "board.h"

using testing_board::Board;
using testing_board::readHostFile;
using testing_board::runProcess;

namespace {

// An 8-bit RGB or RGBA PNG, not interlaced, as rsvg-convert writes it.
struct Image {
  // channels stays 0 for a colour type other than RGB or RGBA, which decodePng then refuses.
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;  // rows of width * channels bytes

  // Skips y whole rows and x pixels, and leaves out alpha: in a picture 480 wide with 4 channels,
  // (80, 80) starts at (80 * 480 + 80) * 4 = 153920. The point must lie inside the picture.
  uint32_t rgb(uint32_t x, uint32_t y) const {
    const uint8_t *p = &pixels[(y * width + x) * channels];
    return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  }
};

// Each byte is made unsigned before it is shifted, or a char above 0x7f could spread its sign over
// the higher bits. 00 00 01 e0 gives 480.
uint32_t be32(const std::string &s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) << 24 | static_cast<uint8_t>(s[at + 1]) << 16 |
                               static_cast<uint8_t>(s[at + 2]) << 8 | static_cast<uint8_t>(s[at + 3]));
}

bool decodePng(const std::string &file, Image &img) {
  if (file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  std::string idat;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, which is skipped:
  // 12 + len in all. The 13-byte IHDR at 8 puts the next chunk at 33.
  for (size_t at = 8; at + 8 <= file.size();) {
    uint32_t len = be32(file, at);
    std::string type = file.substr(at + 4, 4);
    if (type == "IHDR") {
      img.width = be32(file, at + 8);
      img.height = be32(file, at + 12);
      if (file[at + 16] != 8 || file[at + 20] != 0) return false;  // 8 bits, no interlace
      img.channels = file[at + 17] == 6 ? 4 : file[at + 17] == 2 ? 3 : 0;
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream, cut anywhere, so they are joined before
      // unpacking.
      idat += file.substr(at + 8, len);
    }
    at += 12 + len;
  }
  if (!img.channels) return false;
  size_t stride = img.width * img.channels;
  // Each row has one byte in front that names its filter, hence stride + 1.
  std::vector<uint8_t> raw((stride + 1) * img.height);
  uLongf rawLen = raw.size();
  if (uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef *>(idat.data()), idat.size()) != Z_OK) return false;
  img.pixels.assign(stride * img.height, 0);
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint8_t *in = &raw[y * (stride + 1) + 1];
    uint8_t *row = &img.pixels[y * stride];
    const uint8_t *up = y ? &img.pixels[(y - 1) * stride] : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // a is the same channel one pixel to the left, b the byte above, c the one above a; outside
      // the picture they count as 0. They are read from finished pixels, so rows go top down and
      // bytes left to right.
      int a = i >= img.channels ? row[i - img.channels] : 0, b = up ? up[i] : 0;
      int c = up && i >= img.channels ? up[i - img.channels] : 0;
      int pred = 0;
      switch (raw[y * (stride + 1)]) {
        case 0: pred = 0; break;
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          // Paeth takes the neighbour nearest to a + b - c, ties going to a, then b. With a = 10,
          // b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is taken.
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return false;
      }
      // The sum wraps at 256, as the filter is defined: 250 + 10 gives 4.
      row[i] = static_cast<uint8_t>(in[i] + pred);
    }
  }
  return true;
}

// A step that fails is reported without ending the test, and an image that could not be decoded
// may be empty. Callers therefore check the width before they read pixels.
Image render(const Board &b) {
  std::string svg = b.path("/tmp/board.svg"), png = b.path("/tmp/board.png");
  auto r = b.boardsim({"show", b.root(), "--svg", svg});
  EXPECT_EQ(r.status, 0) << r.err;
  r = runProcess({"/usr/bin/rsvg-convert", svg, "-o", png}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  Image img;
  EXPECT_TRUE(decodePng(readHostFile(png), img));
  return img;
}

// Places in the picture: LED centres, the ring of a blinking LED, the boxes.
struct Spot {
  const char *what;
  uint32_t x, y, rgb;
};

TEST(BoardPicture, ShowsTheLedsInTheirColoursAndTheSwitchedLoads) {
  Board b;
  auto r = b.run({NORVANE_PROGRAM, "-l", "sys=y,h2=cb,h2o=r,per=1,cyc=50", "-r", "rel1=on", "-f", "on"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Image img = render(b);
  ASSERT_EQ(img.width, 480u);
  // A blinking LED's ring is looked for 32 pixels right of its centre: 352 for hydrogen at 320,
  // and 112 for the system LED at 80, where only the background may show.
  const Spot spots[] = {
      {"system LED yellow", 80, 80, 0xffff00},   {"moisture LED red", 200, 80, 0xff0000},
      {"hydrogen LED blue", 320, 80, 0x0000ff},  {"hydrogen blinks: ring", 352, 80, 0xffffff},
      {"system steady: no ring", 112, 80, 0x0b3d2e}, {"relay 0 off", 66, 190, 0x303030},
      {"relay 1 on", 182, 190, 0xffb000},        {"fan on", 66, 260, 0xffb000},
      {"heater off", 414, 190, 0x303030},
  };
  for (const Spot &s : spots) EXPECT_EQ(img.rgb(s.x, s.y), s.rgb) << s.what;
}

TEST(BoardPicture, DarkLedsAfterPowerOn) {
  Board b;
  Image img = render(b);
  ASSERT_EQ(img.width, 480u);
  for (uint32_t x : {80u, 200u, 320u}) EXPECT_EQ(img.rgb(x, 80), 0x202020u) << x;
}

}  // namespace
