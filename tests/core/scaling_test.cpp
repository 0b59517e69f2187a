// Channel scaling: forward and inverse conversions of every type, zero divisors, the
// defaults and the unit-block repair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/scaling.h"
#include "tests/test_util.h"

namespace dh {
namespace {

// Applies the divisor and offset that GetChannelScaling returns. The gain is a divisor even for a
// type that multiplies: type 6 with gain 4 needs g = 0.25, so that 8 / 0.25 + 1 = 33. The record
// is taken by value because the call may repair zero fields in it.
double Forward(ChannelScaling r, double sample, int volume = 0) {
  double g, o;
  GetChannelScaling(r, &g, &o, volume);
  return sample / g + o;
}

// Uses the same form with the inverse pair. For type 6 with gain 4 and offset 1, g = 4 and o =
// -0.25 take 33 back to 8.
double Inverse(ChannelScaling r, double value, int volume = 0) {
  double g, o;
  GetInverseChannelScaling(r, &g, &o, volume);
  return value / g + o;
}

ChannelScaling Linear(int type, float gain, float offset) {
  ChannelScaling r;
  r.SetType(type);
  r.SetF32(Scl::kGain, gain);
  r.SetF32(Scl::kOffset, offset);
  return r;
}

// Z is written in every case, but it counts only when the unit block is valid and its low-end flag
// is set, which lowEndValid does together. Option 1 makes type 4 reach full scale at 1000 counts
// instead of 2000.
ChannelScaling Loop(int type, float s, float z, bool lowEndValid, uint8_t option = 0) {
  ChannelScaling r;
  r.SetType(type);
  r.SetF32(Scl::kFullScale, s);
  if (lowEndValid) {
    r.SetU32(Scl::kLoopUnits + Scl::kUnitValid, 1);
    r.SetU8(Scl::kLoopUnits + Scl::kUnitLowEnd, 1);
  }
  r.SetF32(Scl::kLoopUnits + Scl::kUnitLowValue, z);
  r.SetU8(Scl::kLoopUnits + Scl::kUnitOption, option);
  return r;
}

// Works on a copy and returns it with the correction switched on. Over an identity scaling, stored
// gain 2 and stored offset 10 turn a sample of 30 into (30 - 10) / 2 = 10.
ChannelScaling Corrected(ChannelScaling r, float storedGain, float storedOffset) {
  r.SetU8(Scl::kCorrection, 1);
  r.SetF32(Scl::kStoredGain, storedGain);
  r.SetF32(Scl::kStoredOffset, storedOffset);
  return r;
}

// Lengths are in inches or millimetres according to the flag. L is a percentage loss, so 17 gives
// the factor 0.83, and K divides the result.
ChannelScaling Pipe(bool inch, float d, float e, float f, float g, float l, float k) {
  ChannelScaling r;
  r.SetType(1);
  r.SetU8(Scl::kInch, inch);
  r.SetF32(Scl::kDiameter, d);
  r.SetF32(Scl::kLengthE, e);
  r.SetF32(Scl::kPercentF, f);
  r.SetF32(Scl::kPercentG, g);
  r.SetF32(Scl::kPercentL, l);
  r.SetF32(Scl::kDivisorK, k);
  return r;
}

// Type 3 maps counts 400 to 2000 onto Z to S, and type 4 maps 0 to its full count onto Z to S.
// With S 3200 and Z 100, type 3 gives 100 at 400 counts and 3200 at 2000.
TEST(Scaling, ForwardValues) {
  struct Case {
    const char* what;
    ChannelScaling r;
    double sample;
    double value;
  } cases[] = {
      {"type 3 S 1600 at 400", Loop(3, 1600, 0, false), 400, 0},
      {"type 3 S 1600 at 2000", Loop(3, 1600, 0, false), 2000, 1600},
      {"type 3 Z used at 400", Loop(3, 3200, 100, true), 400, 100},
      {"type 3 Z used at 2000", Loop(3, 3200, 100, true), 2000, 3200},
      {"type 3 Z ignored without valid block", Loop(3, 3200, 100, false), 400, 0},
      {"type 4 divisor 2000", Loop(4, 2000, 0, false), 1234, 1234},
      {"type 4 divisor 1000", Loop(4, 2000, 0, true, 1), 1000, 2000},
      {"type 4 Z", Loop(4, 2100, 100, true), 2000, 2100},
      {"type 5 divides", Linear(5, 4, 1), 8, 3},
      {"type 6 multiplies", Linear(6, 4, 1), 8, 33},
      {"type 2 corrected", Corrected(Linear(2, 1, 0), 2, 10), 30, 10},
      {"type 6 never corrected", Corrected(Linear(6, 1, 0), 2, 10), 30, 30},
      {"type 0 zero gain reads as 1", Linear(0, 0, 5), 7, 12},
      {"unknown type is the identity", Linear(9, 3, 3), 7, 7},
      {"negative type is the identity", Linear(-1, 3, 3), 7, 7},
      // D 100 mm, E 0, F 0, G 0, L 0, K 1: area 7853.98 mm2 x 0.001.
      {"type 1 pipe", Pipe(false, 100, 0, 0, 0, 0, 1), 1, 7.853981633},
      // H = 10 - (50 - 10) x 0.1 = 6; factors 0.94 and 0.83; K 2.
      {"type 1 pipe with losses", Pipe(false, 100, 10, 10, 0.1f, 17, 2), 1, 7.853981633 / 2 * 0.94 * 0.83},
      {"type 1 inches", Pipe(true, 1, 0, 0, 0, 0, 1), 1, 25.4 * 25.4 * 3.1415926535 / 4 * 0.001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The tolerance is relative above 1 and absolute below it, so an expected 0 can still be
    // compared. For 3200 it allows 0.32.
    EXPECT_NEAR(Forward(c.r, c.sample), c.value, 1e-4 * std::max(1.0, std::fabs(c.value)));
  }
}

// Dividing by the litre result cancels the pipe's area and leaves the unit factor alone, so the
// check can be as tight as 1e-9.
TEST(Scaling, TypeOnePipeFollowsTheVolumeUnit) {
  const ChannelScaling r = Pipe(false, 100, 0, 0, 0, 0, 1);
  const double litres = Forward(r, 1, kVolumeLitres);
  EXPECT_NEAR(Forward(r, 1, kVolumeUsGallons) / litres, 3.7854, 1e-9);
  EXPECT_NEAR(Forward(r, 1, kVolumeImperialGallons) / litres, 4.54609, 1e-9);
  // The two gallon constants agree with GNU units to their five or six digits.
  EXPECT_NEAR(std::atof(test::RunCommand("units -t usgallon liter").c_str()), 3.7854, 2e-5);
  // The imperial gallon is exactly 4.54609 litres, so 1e-6 is enough. The US gallon, 3.785411784
  // litres, lies about 1.2e-5 from the rounded constant and needs the wider limit above. Text that
  // is not a number reads as 0 and fails both checks.
  EXPECT_NEAR(std::atof(test::RunCommand("units -t brgallon liter").c_str()), 4.54609, 1e-6);
}

// The type 3 and type 4 rows all have Z 0, and type 5 has no row, so the exact round trip is asked
// of the listed forms only.
TEST(Scaling, InverseUndoesForwardWhereItIsExact) {
  struct Case {
    const char* what;
    ChannelScaling r;
  } cases[] = {
      {"type 0", Linear(0, 2.5f, -3)},
      {"type 0 corrected", Corrected(Linear(0, 0.5f, 4), 4, 12)},
      {"type 2", Linear(2, 0.1f, 7)},
      {"type 2 corrected", Corrected(Linear(2, 3, 1), 2, 10)},
      {"type 6", Linear(6, 4, 1)},
      {"type 1", Pipe(false, 150, 5, 3, 0.2f, 17, 1.5f)},
      {"type 1 corrected inches", Corrected(Pipe(true, 4, 0.5f, 2, 1, 10, 1), 8, 100)},
      {"type 3 Z 0", Loop(3, 1600, 0, true)},
      {"type 3 corrected", Corrected(Loop(3, 250, 0, false), 2, 5)},
      {"type 4", Loop(4, 2000, 0, true, 1)},
      {"type 4 corrected", Corrected(Loop(4, 500, 0, false), 4, 0)},
  };
  for (const auto& c : cases) {
    // The same volume unit must go into both directions, because it changes the scale of type 1.
    for (int volume : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.what) + " volume " + std::to_string(volume));
      for (double value : {-50.0, 0.0, 1.0, 123.456, 9000.0}) {
        // The trip starts from the value: inverse to a sample, then forward again. Both directions
        // read the same stored floats, so their rounding cancels and the tolerance can be tighter
        // than in the forward table.
        const double sample = Inverse(c.r, value, volume);
        EXPECT_NEAR(Forward(c.r, sample, volume), value, 1e-6 * std::max(1.0, std::fabs(value)));
      }
    }
  }
}

// The getters take the record by reference and write a 1 over a zero divisor, so a later reader of
// the same record sees the repaired field.
TEST(Scaling, ZeroDivisorsAreCorrectedInTheRecord) {
  ChannelScaling r = Corrected(Linear(0, 0, 0), 0, 0);
  double g, o;
  GetChannelScaling(r, &g, &o, 0);
  EXPECT_EQ(r.F32(Scl::kGain), 1.0f);
  EXPECT_EQ(r.F32(Scl::kStoredGain), 1.0f);
  // An unrepaired zero would make the results infinite or not a number.
  EXPECT_TRUE(std::isfinite(g) && std::isfinite(o));

  // Type 5 divides by its gain: a zero gain is read as 1 there too.
  ChannelScaling divides = Linear(5, 0, 2);
  GetChannelScaling(divides, &g, &o, 0);
  EXPECT_EQ(g, 1.0);
  // With the gain read as 1, the result is 7 / 1 + 2 = 9.
  EXPECT_EQ(Forward(Linear(5, 0, 2), 7), 9.0);

  // Two different zeros meet here: K is repaired in the record, while the zero diameter gives a
  // zero area, and that slope is replaced in the result.
  ChannelScaling pipe = Pipe(false, 0, 0, 0, 0, 0, 0);
  GetInverseChannelScaling(pipe, &g, &o, 0);
  EXPECT_EQ(pipe.F32(Scl::kDivisorK), 1.0f);
  EXPECT_EQ(g, 1.0);  // a zero slope is read as 1
  EXPECT_TRUE(std::isfinite(o));
}

// The setup getter decides the correction byte itself: it clears it for type 5 and sets it for
// type 3, whatever the byte held before.
TEST(Scaling, SetupScalingAndCorrectionByte) {
  ChannelScaling r = Corrected(Linear(5, 4, 1), 2, 10);
  double slope, intercept;
  GetSetupChannelScaling(r, &slope, &intercept, 0);
  // The stored gain 2 and stored offset 10 have no part in the result; the plain gain 4 and offset
  // 1 come back.
  EXPECT_EQ(slope, 4);
  EXPECT_EQ(intercept, 1);
  EXPECT_EQ(r.U8(Scl::kCorrection), 0);

  ChannelScaling loop = Loop(3, 1600, 0, false);
  GetSetupChannelScaling(loop, &slope, &intercept, 0);
  EXPECT_EQ(loop.U8(Scl::kCorrection), 1);
  // The 1600 counts between 400 and 2000 cover a full scale of 1600, so the slope is 1 and 2000 /
  // 1 - 400 = 1600.
  EXPECT_NEAR(slope, 1, 1e-12);
  EXPECT_NEAR(intercept, -400, 1e-9);
}

TEST(Scaling, DefaultsOfEveryType) {
  for (int type = -1; type <= 8; ++type) {
    SCOPED_TRACE(type);
    ChannelScaling r;
    // The record is filled with a pattern first, so a checked field that the defaults fail to
    // write shows up instead of passing as a zero.
    std::memset(r.data(), 0xCC, kChannelScalingSize);
    SetScalingDefaults(r, type);
    EXPECT_EQ(r.U8(Scl::kCorrection), 1);
    // Types outside 1 to 6 are stored as 0, so -1, 7 and 8 must end with the same defaults as type
    // 0.
    const int stored = (type >= 1 && type <= 6) ? type : 0;
    EXPECT_EQ(r.Type(), stored);
    // The place of the unit block depends on the type, so it is asked for only after the defaults
    // have set one.
    const size_t u = r.UnitBlock();
    EXPECT_EQ(r.U32(u + Scl::kUnitValid), 1u);
    EXPECT_EQ(r.U8(u + Scl::kUnitSign), 0);
    // The byte two before the block belongs to it for this purpose and is reset along with it.
    EXPECT_EQ(r.U8(u - 2), 0);
    switch (stored) {
      case 1:
        EXPECT_EQ(r.F32(Scl::kPercentL), 17.0f);
        EXPECT_EQ(r.F32(Scl::kDivisorK), 1.0f);
        EXPECT_EQ(r.U8(Scl::kInch), 0);
        break;
      case 2:
        EXPECT_EQ(r.F32(Scl::kGain), 0.1f);
        break;
      case 3:
      case 4:
        EXPECT_EQ(r.F32(Scl::kFullScale), stored == 3 ? 1600.0f : 2000.0f);
        EXPECT_EQ(r.U8(u + Scl::kUnitLowEnd), 1);
        EXPECT_EQ(r.F32(u + Scl::kUnitLowValue), 0.0f);
        break;
      // Types 0, 5 and 6 share the identity defaults, gain 1 and offset 0.
      default:
        EXPECT_EQ(r.F32(Scl::kGain), 1.0f);
        EXPECT_EQ(r.F32(Scl::kOffset), 0.0f);
    }
  }
  // Type 4 defaults read a count of 1000 as 1000.
  ChannelScaling r;
  SetScalingDefaults(r, 4);
  EXPECT_NEAR(Forward(r, 1000), 1000, 1e-9);
}

TEST(Scaling, UnitBlockRepair) {
  // A valid block with a sign rule in range is kept as it is.
  ChannelScaling kept = Linear(2, 1, 0);
  // The unit block of type 2 starts at 62. Sign rule 4 is the highest one kept, and the odd values
  // 9 and 5 serve as marks that would vanish if the block were reset.
  kept.SetU32(62, 1);
  kept.SetU8(62 + Scl::kUnitSign, 4);
  kept.SetU8(62 + Scl::kUnitOption, 9);
  kept.SetU8(60, 5);
  ValidateChannelUnits(kept);
  EXPECT_EQ(kept.U8(62 + Scl::kUnitOption), 9);
  EXPECT_EQ(kept.U8(60), 5);

  // A sign rule of 5 resets the block, the byte before it by two included.
  ChannelScaling bad = kept;
  bad.SetU8(62 + Scl::kUnitSign, 5);
  ValidateChannelUnits(bad);
  EXPECT_EQ(bad.U32(62), 1u);
  EXPECT_EQ(bad.U8(62 + Scl::kUnitSign), 0);
  EXPECT_EQ(bad.U8(62 + Scl::kUnitOption), 0);
  EXPECT_EQ(bad.U8(60), 0);

  // Types 3 and 4 always end with the low-end flag set; setting it clears Z.
  ChannelScaling loop = Loop(3, 1600, 250, false);
  // The block is made valid with its low-end flag clear, so the repair has only the flag to put
  // right. Z was 250 and must become 0, as it would otherwise start to count.
  loop.SetU32(58, 1);
  loop.SetU8(58 + Scl::kUnitLowEnd, 0);
  ValidateChannelUnits(loop);
  EXPECT_EQ(loop.U8(58 + Scl::kUnitLowEnd), 1);
  EXPECT_EQ(loop.F32(58 + Scl::kUnitLowValue), 0.0f);

  // Type 1's block lies at 80 and reaches the record's end.
  ChannelScaling pipe = Pipe(false, 1, 1, 1, 1, 17, 1);
  // This is the byte two before the block at 80. The block was never marked valid, so the repair
  // resets it and this byte with it.
  pipe.SetU8(78, 3);
  ValidateChannelUnits(pipe);
  EXPECT_EQ(pipe.U32(80), 1u);
  EXPECT_EQ(pipe.U8(78), 0);
}

}  // namespace
}  // namespace dh
