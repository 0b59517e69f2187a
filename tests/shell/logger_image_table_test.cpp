/*
 * Checks the lookup from a logger image index to an icon number, and the file path built from a
 * program folder and such a number.
 */
#include "shell/logger_image_table.h"

#include <gtest/gtest.h>

namespace dh {
namespace {

TEST(LoggerImageTable, IconOfEachImage) {
  struct Case {
    int index, icon;
  };
  // Several indexes share one icon, as 109 and 136 share 247, and -1 gives 139 just as index 0
  // does.
  const Case cases[] = {
      {0, 139},   {85, 139},  {1, 141},   {2, 140},   {5, 144},   {22, 161},  {23, 163},  {25, 162},
      {29, 241},  {34, 146},  {46, 186},  {47, 185},  {56, 132},  {57, 133},  {84, 240},  {100, 139},
      {101, 280}, {103, 277}, {104, 139}, {109, 247}, {136, 247}, {110, 248}, {137, 248}, {116, 289},
      {150, 301}, {153, 156}, {154, 188}, {155, 139}, {-1, 139},
  };
  for (const Case& c : cases) EXPECT_EQ(LoggerImageIconResource(c.index), c.icon) << "image " << c.index;
}

TEST(LoggerImageTable, IconFilesLieUnderTheProgramFolder) {
  EXPECT_EQ(IconFilePath("/opt/dh", 139), "/opt/dh/icons/139.png");
}

}  // namespace
}  // namespace dh
