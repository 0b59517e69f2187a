// The logger-type image list: 155 icons of 16 x 16, image i showing the icon resource
// the table of shell/logger_image_table.h gives it. Lent to the port panels and the
// windows that list loggers.
#pragma once

#include <wx/imaglist.h>

#include "dialogs/ui/icon_bitmap.h"

#include <string>

namespace dh {

class CLoggerImageList : public wxImageList {
 public:
  // Loads the icons from the "icons" folder of the program folder. An icon that cannot be
  // loaded takes a drawn placeholder, so every later image keeps its index.
  explicit CLoggerImageList(const std::string& programFolder);
  int Missing() const { return missing_; }

 private:
  int missing_ = 0;
};


}  // namespace dh
