// The alarm checks of newly stored samples against the levels of the logger record: the
// lowest sample below the low level (57), the highest above the high level (58), and the
// highest inside the daily window above its threshold (89). Every path that stores a
// logger's samples (downloads, packet exchanges, messages) checks through here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dh {

enum ChannelAlarmCode : int {
  kAlarmBelowLow = 57,
  kAlarmAboveHigh = 58,
  kAlarmAboveWindow = 89,
};

struct ChannelAlarm {
  int code = 0;
  float value = 0;   // the scaled value
  int32_t time = 0;  // program seconds of the sample
  bool operator==(const ChannelAlarm&) const = default;
};

// Engineering value of a raw sample by the scaling record's type, with the gain and
// offset of the record and its sign rule.
double EngineeringValue(const uint8_t* scaling, double raw, double gain, double offset);

// The alarms of one channel's samples, in the order 57, 58, 89. levelChannel picks the
// levels, the low switch and the window threshold; settingChannel the scaling record, the
// high switch and the window switch (the two differ where a logger's channels are stored
// apart from its record's). Sample k was taken at firstTime + k x interval. A record too
// short, a channel outside the record or no samples give no alarms.
std::vector<ChannelAlarm> FindChannelAlarms(std::span<const uint8_t> record, int levelChannel, int settingChannel,
                                            std::span<const int16_t> samples, int64_t firstTime, int32_t interval);
std::vector<ChannelAlarm> FindChannelAlarms(std::span<const uint8_t> record, int levelChannel, int settingChannel,
                                            std::span<const int32_t> samples, int64_t firstTime, int32_t interval);

}  // namespace dh
