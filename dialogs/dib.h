// Pictures read at run time from ".bmp" files in the program folder (the help panel's logo,
// the main view, the splash and support boxes). The file is taken apart here into plain RGB
// rows; the window side turns them into a bitmap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh {

struct DibPaletteEntry {
  uint8_t red = 0, green = 0, blue = 0;
};

// A decoded picture: rows top-down, three bytes (R, G, B) per pixel.
struct DibImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* Pixel(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

// Largest file and picture side the loader takes.
constexpr uint64_t kMaxDibFileBytes = 64ull << 20;
constexpr int kMaxDibSide = 16384;

// Decodes a bitmap file held in memory. 1 when a picture was made, else 0 (image untouched).
// When palette is given and the picture has a colour table of at most 256 entries, the palette
// gets one entry per table colour.
int DecodeDib(const uint8_t* data, size_t size, DibImage* image, std::vector<DibPaletteEntry>* palette);
// Reads the file at path and decodes it as above.
int LoadDibFile(const std::string& path, DibImage* image, std::vector<DibPaletteEntry>* palette);

}  // namespace dh
