/*
 * Loads a calibration table from a header and a data file and converts values through it by linear
 * interpolation. Load fills the scales and the sorted points; Interpolate depends on that order
 * and uses s0 and s1 to bring the stored coordinates into the caller's units. A data file that
 * yields no points is no error: the table stays empty and x comes back unchanged as y.
 */
#include "archive/lookup_table.h"

#include <algorithm>
#include <cmath>

#include "core/archive_file.h"
#include "platform/bytes.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace dh {

namespace {

std::string TablePath(const std::string& folder, const std::string& name, char kindLetter) {
  return JoinPath(JoinPath(folder, "LOOKUP"), "L" + SanitizePathPart(name) + "001.00" + kindLetter);
}

// A scale of 0 would divide by zero; it reads as 1 as other zero factors do.
float UsableScale(float s) { return (s == 0.0f || std::isnan(s)) ? 1.0f : s; }

}  // namespace

std::string LookupTable::HeaderPath(const std::string& folder, const std::string& name) {
  return TablePath(folder, name, 'H');
}

std::string LookupTable::DataPath(const std::string& folder, const std::string& name) {
  return TablePath(folder, name, 'D');
}

int LookupTable::Load(const std::string& folder, const std::string& name, float* yValue, float* xValue) {
  Clear();
  uint8_t scales[8] = {};
  uint8_t xv[4] = {}, yv[4] = {};
  std::vector<BlockDescriptor> list = {{kLookupTag, kLookupScalesSub, scales, 8, 1, 0},
                                       {kLookupTag, kLookupXValueSub, xv, 4, 1, 0},
                                       {kLookupTag, kLookupYValueSub, yv, 4, 1, 0}};
  CArchiveFile file;
  if (file.ReadBlockList(HeaderPath(folder, name), list) == 0) {
    // A block counts only at its full length; otherwise both scales keep their default of 1. s1
    // needs no zero guard, as it is a factor and not a divisor.
    if (list[0].found == 8) {
      scales_.s0 = UsableScale(GetF32(scales));
      scales_.s1 = GetF32(scales + 4);
    }
    if (xValue && list[1].found == 4) *xValue = GetF32(xv);
    if (yValue && list[2].found == 4) *yValue = GetF32(yv);
  }
  // Applied even if the header held no value, so a default put in by the caller must be unscaled.
  if (xValue) *xValue *= scales_.s0;
  if (yValue) *yValue *= scales_.s1;

  std::vector<uint8_t> bytes;
  if (file.ReadAllBlocksOfKind(DataPath(folder, name), kLookupPointKind, bytes) == 1) {
    const size_t n = std::min(bytes.size() / kLookupPointSize, kMaxLookupPoints);
    points_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      LookupPoint p{GetF32(&bytes[i * 8]), GetF32(&bytes[i * 8 + 4])};
      if (std::isnan(p.x) || std::isnan(p.y)) continue;  // no place in an ordered table
      points_.push_back(p);
    }
    // Stable, so points with equal x keep their file order, which decides the y taken at a step.
    std::stable_sort(points_.begin(), points_.end(),
                     [](const LookupPoint& a, const LookupPoint& b) { return a.x < b.x; });
  }
  return kLookupOk;
}

int LookupTable::Interpolate(const LookupPoint* points, const LookupScales& scales, double x, double* y, int count) {
  if (!points || count <= 0) {
    *y = x;
    return kLookupOk;
  }
  const double s0 = UsableScale(scales.s0);
  const double s1 = scales.s1;
  if (x < points[0].x * s0) return kLookupOutside;
  if (count == 1) return kLookupOutside;
  // Starts at the last segment, so an x beyond the last point is extrapolated along it. For points
  // (0,0), (10,100), (20,400) with scales of 1, x 15 gives 250 and x 30 gives 700.
  int k = count - 1;
  for (int i = 1; i <= count - 2; ++i) {
    if (points[i].x * s0 > x) {
      k = i;
      break;
    }
  }
  const LookupPoint& lo = points[k - 1];
  const LookupPoint& hi = points[k];
  if (hi.x == lo.x) {
    // Two points at one x: a step, not a slope.
    *y = double(hi.y) * s1;
    return kLookupOk;
  }
  *y = (lo.y + (x / s0 - lo.x) * (double(hi.y) - lo.y) / (double(hi.x) - lo.x)) * s1;
  return kLookupOk;
}

}  // namespace dh
