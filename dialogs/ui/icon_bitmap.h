// Icon resources: one 16 x 16 PNG per resource number under the program folder.
#pragma once

#include <wx/bitmap.h>

#include <string>

namespace dh {

// One icon resource as a 16 x 16 bitmap; a placeholder when it cannot be loaded.
wxBitmap LoadIconBitmap(const std::string& programFolder, int resource, bool* loaded = nullptr);

}  // namespace dh
