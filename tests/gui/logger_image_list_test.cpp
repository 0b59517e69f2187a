/*
 * Builds the image list from a temporary copy of the icons folder, once whole and once with an
 * icon deleted, and compares the bitmaps pixel by pixel. The whole list is loaded before the
 * deletion, so it serves as the reference for the second.
 */
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <filesystem>

#include "shell/logger_image_table.h"
#include "shell/ui/logger_image_list.h"
#include "tests/test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Compares size and colours only: bitmaps that differ just in alpha or mask still count as the
// same.
bool SamePixels(const wxBitmap& a, const wxBitmap& b) {
  const wxImage x = a.ConvertToImage(), y = b.ConvertToImage();
  if (x.GetSize() != y.GetSize()) return false;
  for (int i = 0; i < x.GetWidth(); ++i)
    for (int j = 0; j < x.GetHeight(); ++j)
      if (x.GetRed(i, j) != y.GetRed(i, j) || x.GetGreen(i, j) != y.GetGreen(i, j) || x.GetBlue(i, j) != y.GetBlue(i, j))
        return false;
  return true;
}

TEST(LoggerImageList, EveryImageFromItsIconAndAMissingIconKeepsTheOthersInPlace) {
  test::TempDir dir;
  fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(dir.path()) / "icons");
  CLoggerImageList full(dir.path());
  EXPECT_EQ(full.GetImageCount(), kLoggerImageCount);
  EXPECT_EQ(full.Missing(), 0);
  EXPECT_TRUE(SamePixels(full.GetBitmap(85), full.GetBitmap(0)));
  EXPECT_TRUE(SamePixels(full.GetBitmap(109), full.GetBitmap(136)));
  EXPECT_FALSE(SamePixels(full.GetBitmap(1), full.GetBitmap(2)));

  fs::remove(fs::path(dir.path()) / "icons" / "141.png");  // image 1
  CLoggerImageList gap(dir.path());
  EXPECT_EQ(gap.GetImageCount(), kLoggerImageCount);
  EXPECT_EQ(gap.Missing(), 1);
  // Had the later images moved down to fill the gap, index 2 would hold the whole list's image 3.
  EXPECT_FALSE(SamePixels(gap.GetBitmap(1), full.GetBitmap(1)));
  EXPECT_TRUE(SamePixels(gap.GetBitmap(2), full.GetBitmap(2)));
  EXPECT_TRUE(SamePixels(gap.GetBitmap(154), full.GetBitmap(154)));
}

}  // namespace
}  // namespace dh
