// Bitmap files from outside: any bytes decode to a picture whose rows were all inside the
// file, or to nothing.
#include <cstddef>
#include <cstdint>

#include "dialogs/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::DibImage image;
  std::vector<dh::DibPaletteEntry> palette;
  if (dh::DecodeDib(data, size, &image, &palette)) {
    if (image.rgb.size() != size_t(image.width) * size_t(image.height) * 3) __builtin_trap();
    if (palette.size() > 256) __builtin_trap();
  }
  return 0;
}
