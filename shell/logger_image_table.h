// The logger-type image list's contents: which icon resource each of its 155 images
// shows. The wx side (shell/ui) loads the icons in this order; which image a logger gets
// is LoggerTypeImageIndex's business (core/logger_types.h).
#pragma once

#include <string>

namespace dh {

constexpr int kLoggerImageCount = 155;
// The icon of every image the table does not name.
constexpr int kDefaultLoggerIcon = 139;
// The five state icons of the status bar: calling active, standby, off; direct calling
// on, off.
constexpr int kStateIconFirst = 257;
constexpr int kStateIconCount = 5;
// The window's large icon.
constexpr int kFrameIcon = 128;

// The icon resource of image i (0..154); kDefaultLoggerIcon for any other index.
int LoggerImageIconResource(int index);

// Where an icon resource lies: "icons/<number>.png" under the program folder.
std::string IconFilePath(const std::string& programFolder, int resource);

}  // namespace dh
