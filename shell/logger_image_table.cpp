/*
 * Turns a logger image index into an icon resource number by a range table, and a resource number
 * into the path of its PNG.
 */
#include "shell/logger_image_table.h"


#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

struct Range {
  int first, last, icon;  // images first..last show icons icon, icon + 1, ...
};

// The ranges do not overlap, so their order has no effect on the answer. Indexes 85 to 100, 104,
// 117 to 133, 138 to 143, 151 and 152 are left out and fall to the default icon.
constexpr Range kRanges[] = {
    {0, 0, 139},     {1, 1, 141},     {2, 2, 140},     {3, 3, 143},     {4, 4, 142},     {5, 22, 144},
    {23, 24, 163},   {25, 25, 162},   {26, 28, 165},   {29, 29, 241},   {30, 31, 169},   {32, 33, 176},
    {34, 34, 146},   {35, 36, 171},   {37, 37, 175},   {38, 39, 173},   {40, 45, 179},   {46, 46, 186},
    {47, 47, 185},   {48, 49, 187},   {50, 51, 191},   {52, 52, 195},   {53, 55, 198},   {56, 57, 132},
    {58, 58, 201},   {59, 60, 189},   {61, 61, 197},   {62, 62, 196},   {63, 63, 194},   {64, 64, 193},
    {65, 67, 202},   {68, 68, 206},   {69, 70, 221},   {71, 72, 226},   {73, 73, 223},   {74, 77, 231},
    {78, 78, 236},   {79, 79, 235},   {80, 80, 237},   {81, 81, 239},   {82, 82, 238},   {83, 83, 242},
    {84, 84, 240},   {101, 102, 280}, {103, 103, 277}, {105, 106, 282}, {107, 108, 244}, {109, 110, 247},
    {111, 116, 284}, {134, 134, 265}, {135, 135, 264}, {136, 137, 247}, {144, 145, 269}, {146, 146, 273},
    {147, 147, 272}, {148, 149, 275}, {150, 150, 301}, {153, 153, 156}, {154, 154, 188},
};

}  // namespace

int LoggerImageIconResource(int index) {
  // Index 7 lies in {5, 22, 144} and gives 144 + (7 - 5) = 146.
  for (const Range& r : kRanges)
    if (index >= r.first && index <= r.last) return r.icon + (index - r.first);
  // Negative indexes and those past 154 end here too.
  return kDefaultLoggerIcon;
}

std::string IconFilePath(const std::string& programFolder, int resource) {
  return JoinPath(JoinPath(programFolder, "icons"), StrPrintf("%d.png", resource));
}

}  // namespace dh
