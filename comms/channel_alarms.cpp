/*
 * Scales logger samples to engineering values and tests them against the levels held in the logger
 * record. Both public overloads hand over to one template, which goes through the samples once to
 * find the lowest and highest raw values and the highest scaled value inside the daily window. The
 * results are compared with the levels after that pass, so a call gives at most one alarm of each
 * code.
 */
#include "comms/channel_alarms.h"

#include <cmath>

#include "core/logger_record.h"
#include "core/scaling.h"
#include "platform/bytes.h"

namespace dh {

double EngineeringValue(const uint8_t* scaling, double raw, double gain, double offset) {
  const int type = int8_t(scaling[Scl::kType]);
  double v;
  if (type == 5 || type == 6) {
    // Both b and k are divisors for type 5. A zero offset therefore counts as 1, and a zero raw
    // value takes the value of b.
    double b = offset == 0.0 ? 1.0 : offset;
    if (raw == 0.0) raw = b;
    const double k = raw * 0.12715658;
    if (type == 6) {
      v = k;
    } else {
      v = (10000000.0 / (b * b) - 10000000.0 / (k * k)) * gain;
    }
  } else {
    // A zero gain divides as 1. Raw 250 with gain 10 and offset -5 gives 20.
    v = raw / (gain == 0.0 ? 1.0 : gain) + offset;
  }
  // The place of the unit block in the scaling record depends on the type, and its sign rule
  // applies only when its valid word is 1.
  const size_t unit = type == 1 ? 80 : (type == 3 || type == 4) ? 58 : 62;
  if (GetU32(scaling + unit + Scl::kUnitValid) == 1) {
    switch (scaling[unit + Scl::kUnitSign]) {
      case 1: if (v < 0) v = 0; break;
      case 2: if (v > 0) v = 0; break;
      case 3: v = std::fabs(v); break;
      case 4: if (v > 0) v = -v; break;
      default: break;
    }
  }
  return v;
}

namespace {

// Seconds of the day, for any program second.
int64_t SecondOfDay(int64_t t) { return ((t % 86400) + 86400) % 86400; }

template <typename Sample>
std::vector<ChannelAlarm> FindAlarms(std::span<const uint8_t> rec, int c, int sc, std::span<const Sample> samples,
                                     int64_t firstTime, int32_t interval) {
  std::vector<ChannelAlarm> out;
  // The size check covers the fixed record offsets read below; the empty check lets minAt and
  // maxAt start at sample 0.
  if (rec.size() < lrec::kSize || samples.empty()) return out;
  if (c < 0 || sc < 0 || c >= kLoggerChannels || sc >= kLoggerChannels) return out;
  ChannelScaling scaling(&rec[lrec::kScaling + lrec::kScalingSize * size_t(sc)]);
  double gain = 1, offset = 0;
  GetChannelScaling(scaling, &gain, &offset);
  auto value = [&](size_t k) { return EngineeringValue(scaling.data(), double(samples[k]), gain, offset); };
  // The product is formed in 64 bits and only the finished time is narrowed.
  auto timeOf = [&](size_t k) { return int32_t(firstTime + int64_t(k) * interval); };

  const int64_t windowStart = SecondOfDay(int32_t(GetI32(&rec[lrec::kWindowStart])));
  const int64_t windowEnd = SecondOfDay(int32_t(GetI32(&rec[lrec::kWindowEnd])));
  const bool windowOn = rec[lrec::kDesc3Bytes + size_t(sc)] == 1;
  const double windowThreshold = GetF32(&rec[lrec::kDesc2Values + 4 * size_t(c)]);

  // The lowest and highest samples are found on the raw values, the first of equals.
  size_t minAt = 0, maxAt = 0;
  // An index equal to the sample count means that no sample has passed the window test yet.
  size_t peakAt = samples.size();
  double peak = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    if (samples[k] > samples[maxAt]) maxAt = k;
    if (samples[k] < samples[minAt]) minAt = k;
    if (!windowOn) continue;
    const int64_t day = SecondOfDay(timeOf(k));
    // Both ends belong to the window. A start after the end runs over midnight: with 79200 to
    // 21600, second 82800 is inside and 43200 is outside.
    const bool inWindow = windowStart <= windowEnd ? (day >= windowStart && day <= windowEnd)
                                                   : (day >= windowStart || day <= windowEnd);
    if (!inWindow) continue;
    const double v = value(k);
    // The first hit is taken whatever its size, because peak starts at 0 and a negative threshold
    // can let negative values through.
    if (v > windowThreshold && (peakAt == samples.size() || v > peak)) {
      peak = v;
      peakAt = k;
    }
  }
  const double low = GetF32(&rec[lrec::kChannelValuesB + 4 * size_t(c)]);
  const double high = GetF32(&rec[lrec::kChannelValuesA + 4 * size_t(c)]);
  const double vMin = value(minAt);
  const double vMax = value(maxAt);
  // The comparison is strict, so a value equal to its level raises no alarm.
  if (low > vMin && rec[lrec::kChannelBytesC + size_t(c)] == 1)
    out.push_back({kAlarmBelowLow, float(vMin), timeOf(minAt)});
  if (high < vMax && rec[lrec::kChannelBytesB + size_t(sc)] == 1)
    out.push_back({kAlarmAboveHigh, float(vMax), timeOf(maxAt)});
  if (peakAt < samples.size() && windowThreshold < peak)
    out.push_back({kAlarmAboveWindow, float(peak), timeOf(peakAt)});
  return out;
}

}  // namespace

std::vector<ChannelAlarm> FindChannelAlarms(std::span<const uint8_t> record, int levelChannel, int settingChannel,
                                            std::span<const int16_t> samples, int64_t firstTime, int32_t interval) {
  return FindAlarms(record, levelChannel, settingChannel, samples, firstTime, interval);
}

std::vector<ChannelAlarm> FindChannelAlarms(std::span<const uint8_t> record, int levelChannel, int settingChannel,
                                            std::span<const int32_t> samples, int64_t firstTime, int32_t interval) {
  return FindAlarms(record, levelChannel, settingChannel, samples, firstTime, interval);
}

}  // namespace dh
