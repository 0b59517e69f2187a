/*
 * Turns the bytes of a bitmap file into top-down RGB rows: the headers are checked, the colour
 * table and pixel data are located, then each pixel is converted. LoadDibFile only reads the file
 * and hands its bytes to DecodeDib. Offsets are checked against the buffer before the pixel loop,
 * which therefore tests nothing but the palette index. Outputs are written last, so a refused file
 * leaves the caller's picture and palette as they were.
 */
#include "dialogs/dib.h"

#include "platform/bytes.h"
#include "platform/file.h"

namespace dh {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// The value of one pixel's masked field scaled to 0..255.
uint8_t MaskedChannel(uint32_t pixel, uint32_t mask) {
  // A mask of 0 has to leave here, since the shift loop below would never find a set bit.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1u)) ++shift;
  const uint32_t max = mask >> shift;
  const uint64_t v = (pixel & mask) >> shift;
  // Adding half of max rounds to the nearest value: a 5-bit field holding 16 gives (4080 + 15) /
  // 31 = 132. The product is 64 bits wide because a mask may cover up to 32 bits.
  return uint8_t((v * 255u + max / 2) / max);
}

}  // namespace

int DecodeDib(const uint8_t* data, size_t size, DibImage* image, std::vector<DibPaletteEntry>* palette) {
  // The minimum of 54 bytes covers the header reads at fixed offsets below and keeps size -
  // kFileHeaderSize from wrapping.
  if (!data || size < kFileHeaderSize + kInfoHeaderSize || size > kMaxDibFileBytes) return 0;
  if (GetU16(data) != 0x4D42) return 0;
  const uint8_t* info = data + kFileHeaderSize;
  // Later headers (108 and 124 bytes) start with the same 40; the size field says how long it is.
  const uint32_t headerSize = GetU32(info);
  if (headerSize < kInfoHeaderSize || headerSize > size - kFileHeaderSize) return 0;
  const int32_t width = GetI32(info + 4);
  const int32_t rawHeight = GetI32(info + 8);
  const uint16_t bpp = GetU16(info + 14);
  const uint32_t compression = GetU32(info + 16);
  const uint32_t coloursUsed = GetU32(info + 32);
  if (width < 1 || width > kMaxDibSide) return 0;
  // The lower bound is tested before the sign is turned, so negating rawHeight cannot overflow.
  if (rawHeight == 0 || rawHeight < -kMaxDibSide || rawHeight > kMaxDibSide) return 0;
  const bool topDown = rawHeight < 0;
  const int height = topDown ? -rawHeight : rawHeight;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
  const bool bitfields = compression == kBiBitfields;
  if (!(compression == kBiRgb || (bitfields && (bpp == 16 || bpp == 32)))) return 0;

  // The colour table: one entry per colour for pictures of 8 bits or fewer; above that only
  // what the header names, and with a 40-byte header the three masks come first.
  uint64_t colourCount = coloursUsed;
  if (bpp <= 8) {
    if (coloursUsed > (1u << bpp)) return 0;
    if (coloursUsed == 0) colourCount = 1u << bpp;
  } else if (coloursUsed > 256) {
    return 0;
  }
  const uint64_t tableStart = kFileHeaderSize + uint64_t(headerSize);
  // A longer header holds the masks inside itself, so they add nothing to the table size there.
  const uint64_t maskBytes = (bpp > 8 && bitfields && headerSize == kInfoHeaderSize) ? 12 : 0;
  const uint64_t tableBytes = bpp <= 8 ? colourCount * 4 : maskBytes + uint64_t(coloursUsed) * 4;
  const uint64_t computedBits = tableStart + tableBytes;
  if (computedBits > size) return 0;
  // The file's own offset of the bits is used when it lies in the file after the table.
  const uint64_t fileOffset = GetU32(data + 10);
  const uint64_t bitsStart = (fileOffset >= computedBits && fileOffset < size) ? fileOffset : computedBits;
  // Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 15 bytes, stored as 16.
  const uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
  if (bitsStart + stride * uint64_t(height) > size) return 0;

  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (bitfields) {
    const uint8_t* m = headerSize == kInfoHeaderSize ? data + tableStart : info + kInfoHeaderSize;
    if (headerSize != kInfoHeaderSize && headerSize < kInfoHeaderSize + 12) return 0;
    for (int i = 0; i < 3; ++i) masks[i] = GetU32(m + 4 * i);
  }

  std::vector<DibPaletteEntry> table;
  if (bpp <= 8) {
    table.resize(size_t(colourCount));
    for (size_t i = 0; i < table.size(); ++i) {
      const uint8_t* e = data + tableStart + i * 4;  // blue, green, red, reserved
      table[i] = {e[2], e[1], e[0]};
    }
  }

  DibImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(size_t(width) * size_t(height) * 3);
  for (int row = 0; row < height; ++row) {
    const uint8_t* src = data + bitsStart + stride * uint64_t(row);
    // A positive height means the bottom row is stored first, so stored row 0 goes to y = height -
    // 1.
    const int y = topDown ? row : height - 1 - row;
    uint8_t* dst = out.rgb.data() + size_t(y) * size_t(width) * 3;
    for (int x = 0; x < width; ++x, dst += 3) {
      if (bpp <= 8) {
        const size_t bit = size_t(x) * bpp;
        // The leftmost pixel sits in the highest bits: at 4 bits per pixel x = 0 shifts by 4 and x
        // = 1 by 0.
        const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index past a shortened table shows black.
        if (index < table.size()) dst[0] = table[index].red, dst[1] = table[index].green, dst[2] = table[index].blue;
        else dst[0] = dst[1] = dst[2] = 0;
      } else if (bpp == 24) {
        const uint8_t* p = src + size_t(x) * 3;
        dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
      } else {
        const uint32_t pixel = bpp == 16 ? GetU16(src + size_t(x) * 2) : GetU32(src + size_t(x) * 4);
        for (int c = 0; c < 3; ++c) dst[c] = MaskedChannel(pixel, masks[c]);
      }
    }
  }
  // For pictures above 8 bits the caller's palette is left alone, even when the file names
  // colours.
  if (palette && bpp <= 8) *palette = table;
  if (image) *image = std::move(out);
  return 1;
}

int LoadDibFile(const std::string& path, DibImage* image, std::vector<DibPaletteEntry>* palette) {
  std::string bytes;
  if (ReadWholeFile(path, size_t(kMaxDibFileBytes), bytes) != kCauseNone) return 0;
  return DecodeDib(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, palette);
}

}  // namespace dh
