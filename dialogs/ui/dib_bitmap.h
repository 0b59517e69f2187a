// A picture file of the program folder as a bitmap the windows can draw (no palette: the
// display has none).
#pragma once

#include <wx/bitmap.h>

#include <string>

namespace dh {

class CDib {
 public:
  // 1 when the file gave a bitmap, 0 otherwise (the bitmap is then none).
  int LoadFile(const std::string& path);
  bool IsOk() const { return bitmap_.IsOk(); }
  const wxBitmap& Bitmap() const { return bitmap_; }
  const std::string& FileName() const { return fileName_; }

 private:
  wxBitmap bitmap_;
  std::string fileName_;
};

}  // namespace dh
