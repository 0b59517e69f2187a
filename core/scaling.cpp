/*
 * Turns a channel's scaling record into the two numbers that convert samples to values, or values
 * back to samples. The record's type picks the slope and intercept of a straight line; the forward
 * and inverse calls then fold in the stored-sample gain and offset when the correction flag is 1,
 * while the setup calls hand out the bare line. All of them may write to the record they are
 * given, repairing zero divisors and setting the correction flag by type.
 */
#include "core/scaling.h"

#include <cstring>

#include "core/config.h"
#include "platform/bytes.h"

namespace dh {

namespace {

constexpr double kPi = 3.1415926535;
constexpr double kUsGallonLitres = 3.7854;
constexpr double kImperialGallonLitres = 4.54609;

// Slope b and intercept c of value = raw x b + c. useLowEnd: types 3 and 4 take Z from
// their unit block (the inverse never does). Zero divisors are corrected in the record.
void SlopeAndIntercept(ChannelScaling& r, bool useLowEnd, int volumeUnit, double* b, double* c) {
  const int type = r.Type();
  switch (type) {
    // Only type 0 has a zero gain repaired in the record; types 2, 5 and 6 pass it on, so callers
    // must cope with a zero slope.
    case 0:
      if (r.F32(Scl::kGain) == 0.0f) r.SetF32(Scl::kGain, 1.0f);
      [[fallthrough]];
    case 2:
    case 5:
    case 6:
      *b = r.F32(Scl::kGain);
      *c = r.F32(Scl::kOffset);
      return;
    case 1: {
      double d = r.F32(Scl::kDiameter);
      double e = r.F32(Scl::kLengthE);
      if (r.U8(Scl::kInch)) {
        d *= 25.4;
        e *= 25.4;
      }
      // A percentage taken off the area: F, less G for each unit by which E falls short of half
      // the diameter. With d, E, F, G and K all 1 and L 17, h is 1.5 and the slope, before a
      // gallon factor, is 0.7854 x 0.985 x 0.83 x 0.001, about 0.000642.
      const double h = double(r.F32(Scl::kPercentF)) - (d * 0.5 - e) * double(r.F32(Scl::kPercentG));
      if (r.F32(Scl::kDivisorK) == 0.0f) r.SetF32(Scl::kDivisorK, 1.0f);
      const double k = r.F32(Scl::kDivisorK);
      const double l = r.F32(Scl::kPercentL);
      double slope = d * d * kPi * 0.25 / k * (100.0 - h) * 0.01 * (100.0 - l) * 0.01 * 0.001;
      if (volumeUnit == kVolumeUsGallons) slope *= kUsGallonLitres;
      else if (volumeUnit == kVolumeImperialGallons) slope *= kImperialGallonLitres;
      *b = slope;
      *c = 0;
      return;
    }
    case 3:
    case 4: {
      const double s = r.F32(Scl::kFullScale);
      const size_t u = Scl::kLoopUnits;
      double z = 0;
      if (useLowEnd && r.U32(u + Scl::kUnitValid) == 1 && r.U8(u + Scl::kUnitLowEnd) == 1)
        z = r.F32(u + Scl::kUnitLowValue);
      // Raw 400 gives z and raw 2000 gives s: for s = 100 and z = 0 the slope is 0.0625 and the
      // intercept -25.
      if (type == 3) {
        *b = (s - z) * 0.000625;
        *c = z - (s - z) * 0.25;
      } else {
        // Here raw 0 gives z and raw n gives s.
        const double n = (r.U8(u + Scl::kUnitOption) & 1) ? 1000.0 : 2000.0;
        *b = (s - z) / n;
        *c = z;
      }
      return;
    }
    default:
      *b = 1;
      *c = 0;
      return;
  }
}

// Types 0, 1 and 2 keep the flag the record came with. This must run before the flag is read.
void SetCorrectionByType(ChannelScaling& r) {
  const int type = r.Type();
  if (type == 3 || type == 4) r.SetU8(Scl::kCorrection, 1);
  else if (type == 5 || type == 6) r.SetU8(Scl::kCorrection, 0);
}

// The stored-sample gain, a zero corrected to 1 in the record.
double StoredGain(ChannelScaling& r) {
  if (r.F32(Scl::kStoredGain) == 0.0f) r.SetF32(Scl::kStoredGain, 1.0f);
  return r.F32(Scl::kStoredGain);
}

}  // namespace

int ConfiguredVolumeUnit() {
  const uint8_t* f = Config().GetRecord().Field(0);
  return f ? f[144] : 0;
}

ChannelScaling::ChannelScaling(const uint8_t* bytes) { std::memcpy(b_.data(), bytes, kChannelScalingSize); }

uint32_t ChannelScaling::U32(size_t off) const { return off + 4 <= b_.size() ? GetU32(&b_[off]) : 0; }
void ChannelScaling::SetU32(size_t off, uint32_t v) {
  if (off + 4 <= b_.size()) PutU32(&b_[off], v);
}
float ChannelScaling::F32(size_t off) const { return off + 4 <= b_.size() ? GetF32(&b_[off]) : 0.0f; }
void ChannelScaling::SetF32(size_t off, float v) {
  if (off + 4 <= b_.size()) PutF32(&b_[off], v);
}

size_t ChannelScaling::UnitBlock() const {
  switch (Type()) {
    case 1: return Scl::kPipeUnits;
    case 3:
    case 4: return Scl::kLoopUnits;
    default: return Scl::kLinearUnits;
  }
}

// The result fits value = stored / gain + offset. With type 2, slope 0.1, intercept 5, stored gain
// 2 and stored offset 10, the gain is 20 and the offset 4.5, so a stored 50 gives 7.
void GetChannelScaling(ChannelScaling& r, double* gain, double* offset, int volumeUnit) {
  double b, c;
  SlopeAndIntercept(r, true, volumeUnit, &b, &c);
  SetCorrectionByType(r);
  double g, o;
  if (r.Type() == 5) {
    // Type 5 divides by its gain: a zero gain would make every value infinite.
    g = b == 0 ? 1 : b;
    o = c;
  } else {
    if (b == 0) b = 1;
    g = 1.0 / b;
    o = c;
  }
  if (r.U8(Scl::kCorrection) == 1) {
    g *= StoredGain(r);
    // Needs the gain with the stored gain already in it, as the stored offset is in stored-sample
    // units.
    o -= double(r.F32(Scl::kStoredOffset)) / g;
  }
  *gain = g;
  *offset = o;
}

void GetChannelScaling(ChannelScaling& r, double* gain, double* offset) {
  GetChannelScaling(r, gain, offset, ConfiguredVolumeUnit());
}

// A zero slope is returned as it is, not replaced by 1.
void GetSetupChannelScaling(ChannelScaling& r, double* slope, double* intercept, int volumeUnit) {
  SlopeAndIntercept(r, true, volumeUnit, slope, intercept);
  SetCorrectionByType(r);
}

void GetSetupChannelScaling(ChannelScaling& r, double* slope, double* intercept) {
  GetSetupChannelScaling(r, slope, intercept, ConfiguredVolumeUnit());
}

// The result fits stored = value / gain + offset. The type 2 numbers above give gain 0.05 and
// offset -90, so 7 goes back to 50.
void GetInverseChannelScaling(ChannelScaling& r, double* gain, double* offset, int volumeUnit) {
  double b, c;
  SlopeAndIntercept(r, false, volumeUnit, &b, &c);
  SetCorrectionByType(r);
  if (b == 0) b = 1;
  double g = b;
  double o = -c;
  const bool correct = r.U8(Scl::kCorrection) == 1;
  if (correct) g /= StoredGain(r);
  o /= g;
  if (correct) o += r.F32(Scl::kStoredOffset);
  *gain = g;
  *offset = o;
}

void GetInverseChannelScaling(ChannelScaling& r, double* gain, double* offset) {
  GetInverseChannelScaling(r, gain, offset, ConfiguredVolumeUnit());
}

void SetScalingDefaults(ChannelScaling& r, int type) {
  r.SetU8(Scl::kCorrection, 1);
  switch (type) {
    case 1:
      r.SetType(1);
      r.SetU8(Scl::kPipeFlag, 0);
      r.SetU8(Scl::kInch, 0);
      r.SetF32(Scl::kDiameter, 1.0f);
      r.SetF32(Scl::kLengthE, 1.0f);
      r.SetF32(Scl::kPercentF, 1.0f);
      r.SetF32(Scl::kPercentG, 1.0f);
      r.SetF32(Scl::kPercentL, 17.0f);
      r.SetF32(Scl::kDivisorK, 1.0f);
      r.SetU32(Scl::kPipeUnits, 0);
      break;
    case 2:
      r.SetType(2);
      r.SetF32(Scl::kGain, 0.1f);
      r.SetF32(Scl::kOffset, 0.0f);
      r.SetU8(Scl::kLinearFlag, 0);
      r.SetU32(Scl::kLinearUnits, 0);
      break;
    case 3:
    case 4:
      r.SetType(type);
      r.SetF32(Scl::kFullScale, type == 3 ? 1600.0f : 2000.0f);
      r.SetU8(Scl::kLoopFlag, 0);
      r.SetU32(Scl::kLoopUnits, 0);
      break;
    default:
      r.SetType(type == 5 || type == 6 ? type : 0);
      r.SetF32(Scl::kGain, 1.0f);
      r.SetF32(Scl::kOffset, 0.0f);
      r.SetU8(Scl::kLinearFlag, 0);
      r.SetU32(Scl::kLinearUnits, 0);
      break;
  }
  // Comes after the type is set, since the type decides which unit block is checked.
  ValidateChannelUnits(r);
}

void ValidateChannelUnits(ChannelScaling& r) {
  const size_t u = r.UnitBlock();
  const bool loop = r.Type() == 3 || r.Type() == 4;
  if (!(r.U32(u + Scl::kUnitValid) == 1 && r.U8(u + Scl::kUnitSign) <= 4)) {
    for (size_t i = 0; i < 3; ++i) r.SetU8(u + Scl::kUnitSpare + i, 0);
    r.SetU8(u + Scl::kUnitOption, 0);
    r.SetU8(u + Scl::kUnitSign, 0);
    r.SetU8(u + Scl::kUnitLowEnd, 0);
    r.SetU8(u - 2, 0);
    r.SetU32(u + Scl::kUnitValid, 1);
    if (loop) {
      r.SetF32(u + Scl::kUnitLowValue, 0.0f);
      r.SetU8(u + Scl::kUnitLowEnd, 1);
    }
  }
  // A block without a low end was scaled from 0 already, so writing 0 here leaves the scaling
  // unchanged.
  if (loop && r.U8(u + Scl::kUnitLowEnd) != 1) {
    r.SetU8(u + Scl::kUnitLowEnd, 1);
    r.SetF32(u + Scl::kUnitLowValue, 0.0f);
  }
}

}  // namespace dh
