// Channel scaling: the 90-byte record that turns a channel's raw samples into engineering
// values and back, by one of seven scaling types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dh {

constexpr size_t kChannelScalingSize = 90;

// Record offsets.
namespace Scl {
constexpr size_t kCorrection = 0;    // 1: correct by the stored-sample gain and offset
constexpr size_t kStoredGain = 2;    // float; 0 reads as 1
constexpr size_t kStoredOffset = 6;  // float
constexpr size_t kType = 10;         // signed byte, 0..6
// Linear types 0, 2, 5, 6 (and any unknown type).
constexpr size_t kGain = 12;
constexpr size_t kOffset = 16;
constexpr size_t kLinearFlag = 20;
constexpr size_t kLinearUnits = 62;
// Type 1: flow from pipe geometry.
constexpr size_t kInch = 12;
constexpr size_t kDiameter = 14;  // D
constexpr size_t kLengthE = 18;   // E
constexpr size_t kPercentF = 22;  // F
constexpr size_t kPercentG = 26;  // G
constexpr size_t kPercentL = 30;  // L
constexpr size_t kDivisorK = 34;  // K; 0 reads as 1
constexpr size_t kPipeFlag = 38;
constexpr size_t kPipeUnits = 80;
// Types 3 (current loop) and 4 (counts).
constexpr size_t kFullScale = 12;  // S
constexpr size_t kLoopFlag = 16;
constexpr size_t kLoopUnits = 58;
// Unit block, relative to its start.
constexpr size_t kUnitValid = 0;    // u32, 1 when the block holds settings
constexpr size_t kUnitLowEnd = 4;   // low-end flag
constexpr size_t kUnitSpare = 5;    // three bytes
constexpr size_t kUnitOption = 8;   // type 4: bit 0 chooses the divisor 1000
constexpr size_t kUnitSign = 9;     // sign rule 0..4
constexpr size_t kUnitLowValue = 10;  // float Z (types 3 and 4)
}  // namespace Scl

// The volume-unit setting (configuration field 0 byte 144).
enum VolumeUnit : int { kVolumeLitres = 0, kVolumeUsGallons = 1, kVolumeImperialGallons = 2 };
// The setting in force in the configuration.
int ConfiguredVolumeUnit();

class ChannelScaling {
 public:
  ChannelScaling() { b_.fill(0); }
  explicit ChannelScaling(const uint8_t* bytes);

  uint8_t* data() { return b_.data(); }
  const uint8_t* data() const { return b_.data(); }

  uint8_t U8(size_t off) const { return b_[off]; }
  void SetU8(size_t off, uint8_t v) { b_[off] = v; }
  uint32_t U32(size_t off) const;
  void SetU32(size_t off, uint32_t v);
  float F32(size_t off) const;
  void SetF32(size_t off, float v);
  int Type() const { return int8_t(b_[Scl::kType]); }
  void SetType(int type) { b_[Scl::kType] = uint8_t(int8_t(type)); }
  // Start of the unit block of the record's type.
  size_t UnitBlock() const;

 private:
  std::array<uint8_t, kChannelScalingSize> b_;
};

// value = sample / gain + offset. May write corrected values back into the record.
void GetChannelScaling(ChannelScaling& record, double* gain, double* offset, int volumeUnit);
void GetChannelScaling(ChannelScaling& record, double* gain, double* offset);
// value = raw x slope + intercept, without the stored-sample correction.
void GetSetupChannelScaling(ChannelScaling& record, double* slope, double* intercept, int volumeUnit);
void GetSetupChannelScaling(ChannelScaling& record, double* slope, double* intercept);
// sample = value / gain + offset.
void GetInverseChannelScaling(ChannelScaling& record, double* gain, double* offset, int volumeUnit);
void GetInverseChannelScaling(ChannelScaling& record, double* gain, double* offset);

void SetScalingDefaults(ChannelScaling& record, int type);
void ValidateChannelUnits(ChannelScaling& record);

}  // namespace dh
