/*
 * Fills the list in table order and counts the icons that failed to load.
 */
#include "shell/ui/logger_image_list.h"

#include "shell/logger_image_table.h"

namespace dh {

// The count passed here is only a size hint: Add numbers the images from 0.
CLoggerImageList::CLoggerImageList(const std::string& programFolder) : wxImageList(16, 16, true, kLoggerImageCount) {
  for (int i = 0; i < kLoggerImageCount; ++i) {
    bool loaded = false;
    Add(LoadIconBitmap(programFolder, LoggerImageIconResource(i), &loaded));
    if (!loaded) ++missing_;
  }
}

}  // namespace dh
