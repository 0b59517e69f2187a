// Calibration lookup tables: a channel converted through a list of (x, y) points instead
// of a straight line. A table lives in the "LOOKUP" sub-folder of a folder as a pair of
// container files: "L<name>001.00H" with the scales and "L<name>001.00D" with the points
// (sample kind 33, {float x, float y} each).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh {

constexpr uint8_t kLookupTag = 'D';
constexpr uint8_t kLookupScalesSub = 1;  // two floats: x scale s0, y scale s1
constexpr uint8_t kLookupXValueSub = 3;  // float in x units
constexpr uint8_t kLookupYValueSub = 4;  // float in y units
constexpr uint8_t kLookupPointKind = 33;
constexpr uint32_t kLookupPointSize = 8;
// No series holds more points than 999 files of 16 full blocks.
constexpr size_t kMaxLookupPoints = 999u * 16u * 8000u;

constexpr int kLookupOk = 0;
constexpr int kLookupOutside = 255;

struct LookupPoint {
  float x = 0;
  float y = 0;
};

struct LookupScales {
  float s0 = 1.0f;  // x
  float s1 = 1.0f;  // y
};

class LookupTable {
 public:
  // "<folder>\LOOKUP\L<name>001.00H" and its data twin ending in 'D'. The name goes
  // through the outside-name sanitiser.
  static std::string HeaderPath(const std::string& folder, const std::string& name);
  static std::string DataPath(const std::string& folder, const std::string& name);

  // Loads the table. yValue and xValue (either may be null) keep what the caller put in
  // them when the header holds no such value, and come back multiplied by s1 and s0.
  // Points with a NaN coordinate are dropped; the rest are sorted by x. Returns 0.
  int Load(const std::string& folder, const std::string& name, float* yValue = nullptr, float* xValue = nullptr);

  // y for x: 0 when a value was produced, 255 when x lies before the table (or the table
  // has a single point). Without points y = x.
  int Interpolate(double x, double* y) const { return Interpolate(points_.data(), scales_, x, y, int(points_.size())); }
  static int Interpolate(const LookupPoint* points, const LookupScales& scales, double x, double* y, int count);

  const std::vector<LookupPoint>& Points() const { return points_; }
  const LookupScales& Scales() const { return scales_; }
  void Clear() {
    points_.clear();
    scales_ = LookupScales{};
  }

 private:
  std::vector<LookupPoint> points_;
  LookupScales scales_;
};

}  // namespace dh
