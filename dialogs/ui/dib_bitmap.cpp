/*
 * Decodes a picture file through LoadDibFile and turns it into the bitmap CDib keeps.
 */
#include "dialogs/ui/dib_bitmap.h"

#include <wx/image.h>

#include <cstring>

#include "dialogs/dib.h"

namespace dh {

int CDib::LoadFile(const std::string& path) {
  fileName_ = path;
  bitmap_ = wxBitmap();
  DibImage image;
  if (!LoadDibFile(path, &image, nullptr)) return 0;
  wxImage img(image.width, image.height, false);
  // img's buffer takes width x height x 3 bytes, so rgb must have that size.
  std::memcpy(img.GetData(), image.rgb.data(), image.rgb.size());
  bitmap_ = wxBitmap(img);
  return bitmap_.IsOk() ? 1 : 0;
}

}  // namespace dh
