// Bitmap files typed byte by byte, and files made by ImageMagick in its older and newer header
// forms, decode to the same pixels; damaged headers are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "dialogs/dib.h"
#include "platform/bytes.h"
#include "tests/test_util.h"

namespace dh {
namespace {

struct DibSpec {
  int width = 2, height = 2;
  uint16_t bpp = 8;
  uint32_t coloursUsed = 0;
  uint32_t compression = 0;
  uint32_t tableEntries = 0;   // entries actually written
  std::vector<uint8_t> bits;   // rows as stored (bottom-up unless height < 0)
  int32_t offsetField = -1;    // -1: right after the table
  size_t cutBits = 0;          // bytes cut from the end
};

// A file with a 40-byte header, table entry i = (red i*10, green 1, blue 2).
std::string MakeDib(const DibSpec& s) {
  std::vector<uint8_t> f(54, 0);
  f[0] = 'B', f[1] = 'M';
  PutU32(&f[14], 40);
  PutI32(&f[18], s.width);
  PutI32(&f[22], s.height);
  PutU16(&f[26], 1);
  PutU16(&f[28], s.bpp);
  PutU32(&f[30], s.compression);
  PutU32(&f[46], s.coloursUsed);
  for (uint32_t i = 0; i < s.tableEntries; ++i) {
    f.push_back(2), f.push_back(1), f.push_back(uint8_t(i * 10)), f.push_back(0);
  }
  const uint32_t offset = s.offsetField >= 0 ? uint32_t(s.offsetField) : uint32_t(f.size());
  PutU32(&f[10], offset);
  while (f.size() < offset) f.push_back(0xEE);
  f.insert(f.end(), s.bits.begin(), s.bits.end());
  f.resize(f.size() - std::min(s.cutBits, f.size()));
  PutU32(&f[2], uint32_t(f.size()));
  return std::string(f.begin(), f.end());
}

int Decode(const std::string& bytes, DibImage* img, std::vector<DibPaletteEntry>* pal = nullptr) {
  return DecodeDib(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), img, pal);
}

TEST(Dib, PalettePicturesFindTheirBitsAfterTheTableTheyName) {
  // 8-bit with 16 colours used: 16 table entries, the bits right after them.
  DibSpec s;
  s.coloursUsed = 16;
  s.tableEntries = 16;
  s.bits = {3, 15, 0, 0, /* bottom row */ 1, 2, 0, 0 /* top row */};
  DibImage img;
  std::vector<DibPaletteEntry> pal;
  ASSERT_EQ(Decode(MakeDib(s), &img, &pal), 1);
  EXPECT_EQ(pal.size(), 16u);
  EXPECT_EQ(img.Pixel(0, 1)[0], 30);   // bottom row stored first
  EXPECT_EQ(img.Pixel(1, 1)[0], 150);
  EXPECT_EQ(img.Pixel(0, 0)[0], 10);
  EXPECT_EQ(img.Pixel(1, 0)[1], 1);
  EXPECT_EQ(img.Pixel(1, 0)[2], 2);
}

TEST(Dib, LowBitDepthsAndTopDownRows) {
  struct Row {
    uint16_t bpp;
    int height;
    std::vector<uint8_t> bits;
    std::vector<int> reds;  // red of (0,0), (1,0), (0,1), (1,1)
  } rows[] = {
      {1, 2, {0x80, 0, 0, 0, 0x40, 0, 0, 0}, {0, 10, 10, 0}},
      {4, 2, {0x12, 0, 0, 0, 0x34, 0, 0, 0}, {30, 40, 10, 20}},
      {8, -2, {5, 6, 0, 0, 7, 8, 0, 0}, {50, 60, 70, 80}},  // negative height: top row first
  };
  for (const Row& r : rows) {
    DibSpec s;
    s.bpp = r.bpp;
    s.height = r.height;
    s.tableEntries = r.bpp == 1 ? 2 : 16;
    s.coloursUsed = s.tableEntries;
    s.bits = r.bits;
    DibImage img;
    ASSERT_EQ(Decode(MakeDib(s), &img), 1) << r.bpp;
    EXPECT_EQ(img.Pixel(0, 0)[0], r.reds[0]) << r.bpp;
    EXPECT_EQ(img.Pixel(1, 0)[0], r.reds[1]) << r.bpp;
    EXPECT_EQ(img.Pixel(0, 1)[0], r.reds[2]) << r.bpp;
    EXPECT_EQ(img.Pixel(1, 1)[0], r.reds[3]) << r.bpp;
  }
}

TEST(Dib, DamagedFilesAreRefused) {
  DibSpec good;
  good.tableEntries = 256;
  good.bits = std::vector<uint8_t>(8, 1);
  ASSERT_EQ(Decode(MakeDib(good), nullptr), 1);

  struct Bad {
    const char* what;
    std::function<void(DibSpec&)> change;
    std::function<void(std::string&)> patch;
  } bad[] = {
      {"not BM", nullptr, [](std::string& f) { f[0] = 'X'; }},
      {"bits cut short", [](DibSpec& s) { s.cutBits = 1; }, nullptr},
      {"colours used 0xFFFFFFFF", [](DibSpec& s) { s.coloursUsed = 0xFFFFFFFF; }, nullptr},
      {"colours used past 2^bpp", [](DibSpec& s) { s.coloursUsed = 257; }, nullptr},
      {"width 2^30", [](DibSpec& s) { s.width = 1 << 30; }, nullptr},
      {"width 0", [](DibSpec& s) { s.width = 0; }, nullptr},
      {"height 0", [](DibSpec& s) { s.height = 0; }, nullptr},
      {"bpp 7", [](DibSpec& s) { s.bpp = 7; }, nullptr},
      {"run-length compressed", [](DibSpec& s) { s.compression = 1; }, nullptr},
      {"bit fields on 8 bits", [](DibSpec& s) { s.compression = 3; }, nullptr},
      {"header size past the file", nullptr, [](std::string& f) { PutU32(reinterpret_cast<uint8_t*>(&f[14]), 1u << 30); }},
      {"header size below 40", nullptr, [](std::string& f) { PutU32(reinterpret_cast<uint8_t*>(&f[14]), 12); }},
  };
  for (const Bad& b : bad) {
    DibSpec s = good;
    if (b.change) b.change(s);
    std::string f = MakeDib(s);
    if (b.patch) b.patch(f);
    DibImage img;
    img.width = 77;
    EXPECT_EQ(Decode(f, &img), 0) << b.what;
    EXPECT_EQ(img.width, 77) << b.what;
  }
  EXPECT_EQ(Decode(std::string("BM"), nullptr), 0);
}

TEST(Dib, OffsetFieldIsUsedWhenItLiesAfterTheTable) {
  DibSpec s;
  s.bpp = 24;
  s.width = 1;
  s.height = 1;
  s.bits = {0x00, 0x00, 0xFF, 0};  // red, padded to 4
  s.offsetField = 54 + 8;           // a gap the header does not explain
  DibImage img;
  ASSERT_EQ(Decode(MakeDib(s), &img), 1);
  EXPECT_EQ(img.Pixel(0, 0)[0], 255);
  EXPECT_EQ(img.Pixel(0, 0)[2], 0);
  // An offset inside the header is ignored: the bits follow the (empty) table.
  s.offsetField = 20;
  img = DibImage{};
  ASSERT_EQ(Decode(MakeDib(s), &img), 1);
  EXPECT_EQ(img.Pixel(0, 0)[0], 255);
}

TEST(Dib, ImageMagickFilesInOlderAndNewerHeadersGiveTheSameRedPixels) {
  test::TempDir dir;
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  struct File {
    const char* args;
    const char* name;
  } files[] = {
      {"-size 3x2 xc:red BMP3:", "a.bmp"},                 // 40-byte header, 24 bits
      {"-size 3x2 xc:red BMP:", "b.bmp"},                  // V5 header
      {"-size 3x2 xc:red -type Palette BMP3:", "c.bmp"},   // colour table
      {"-size 3x2 xc:red -type Palette BMP:", "d.bmp"},
      {"-size 3x2 xc:red -alpha on BMP:", "e.bmp"},        // 32 bits with bit fields
  };
  for (const File& f : files) {
    const std::string path = dir / f.name;
    ASSERT_EQ(std::system(("convert " + std::string(f.args) + path + " 2>/dev/null").c_str()), 0) << f.name;
    DibImage img;
    ASSERT_EQ(LoadDibFile(path, &img, nullptr), 1) << f.name;
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(img.Pixel(x, y)[0], 255) << f.name;
        EXPECT_EQ(img.Pixel(x, y)[1], 0) << f.name;
        EXPECT_EQ(img.Pixel(x, y)[2], 0) << f.name;
      }
  }
  EXPECT_EQ(LoadDibFile(dir / "missing.bmp", nullptr, nullptr), 0);
}

}  // namespace
}  // namespace dh
