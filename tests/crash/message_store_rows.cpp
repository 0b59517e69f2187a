// Day and interval messages into a logger's archive set: each message pads the other
// channels of its series, places its samples and status words and rewrites every channel's
// header, as one store. Whatever a cut leaves, after the start every channel of the set
// holds data and header at one count, no temporary or kept copy is left beside the files,
// and the messages not yet stored (they are still pending) written again leave each sample
// in its place once.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archive_journal.h"
#include "core/datetime.h"
#include "core/logger_id.h"
#include "core/logger_folders.h"
#include "messages/interval_messages.h"
#include "messages/message_processor.h"
#include "shell/inert_channel.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/crash/archive_restart.h"
#include "tests/crash/crash_rows.h"
#include "tests/crash/store_env.h"

namespace dh::crash {
namespace {

constexpr char kId[] = "IVL0001";
constexpr int32_t kQuarter = 900;
const int64_t kSeriesStart = DateToDayStart(2024, 3, 1);

class NoCallList : public IMessageCallList {
 public:
  void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
};

struct Sent {
  int channel;
  int at;  // interval messages: the first sample's place in the series; day messages: the day of March
  int type;
  std::vector<int16_t> samples;
};

std::vector<int16_t> Ramp(int n, int from) {
  std::vector<int16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(int16_t(from + i));
  return v;
}

std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// A day of 96 quarter hours: the samples from its start, zeros after.
std::vector<int16_t> Day(std::vector<int16_t> v) {
  v.resize(96, 0);
  return v;
}

// What the logger sends (the first `setUp` make the set the row starts from) and what the
// set holds of each channel once all of it is stored.
struct Scenario {
  std::vector<Sent> sent;
  size_t setUp;
  std::vector<int> channels;
  std::vector<std::vector<int16_t>> final;
};

// Interval messages (type 9); the last overwrites samples already stored.
const Scenario kInterval = {
    {{0, 0, 9, {1, 2, 3, 4}}, {2, 2, 9, {40}}, {0, 6, 9, {7, 8}}, {2, 8, 9, {50, 51}}, {0, 1, 9, {-5, -6}}},
    2,
    {0, 2},
    {{1, -5, -6, 4, 0, 0, 7, 8, 0, 0}, {0, 0, 40, 0, 0, 0, 0, 0, 50, 51}}};

// Day messages: end-aligned halves of the 10th, whole days after; the last is the 11th again.
const Scenario kDays = {
    {{0, 10, 2, Ramp(48, 100)},
     {1, 10, 2, Ramp(48, 200)},
     {0, 11, 1, Ramp(10, 7)},
     {1, 11, 1, Ramp(10, 300)},
     {0, 12, 1, Ramp(5, 30)},
     {0, 11, 1, Ramp(10, -5)}},
    2,
    {0, 1},
    {Concat({std::vector<int16_t>(48, 0), Ramp(48, 100), Day(Ramp(10, -5)), Day(Ramp(5, 30))}),
     Concat({std::vector<int16_t>(48, 0), Ramp(48, 200), Day(Ramp(10, 300)), Day({})})}};

// Writes messages [from, to) as the post-call processing does; false at the first not stored.
bool WriteMessages(const Scenario& s, size_t from, size_t to, const std::function<void()>& returned = nullptr) {
  CInertChannel channel{CommsChannelSettings{}};
  NoCallList calls;
  MessageSteps steps;
  InstallIntervalMessageSteps(steps, calls);
  CallEntry e;
  e.LoggerId = kId;
  e.LoggerFolder = GetLoggerPathPrefix(kId);
  for (size_t k = from; k < to; ++k) {
    const Sent& m = s.sent[k];
    int result = 0;
    if (m.type == 9) {
      IntervalMessage im;
      im.type = 9;
      im.firstTime = kSeriesStart + int64_t(m.at) * kQuarter;
      im.seriesStart = kSeriesStart;
      im.interval = kQuarter;
      im.count = int(m.samples.size());
      im.channelIndex = m.channel;
      im.gainNumerator = 3;
      im.gainDenominator = 2;
      im.samples = m.samples.data();
      result = steps.writeType9Message(channel, e, im);
    } else {
      // The day ends at midnight after it.
      const PackedTime end = CLoggerIdCodec::SecondsToPackedTime(DateToDayStart(2024, 3, m.at + 1));
      CMessageProcessor processor(channel, calls, steps);
      result = processor.WriteDayMessage("", m.type, e, m.samples.data(), int(m.samples.size()), m.channel + 1, 0, end,
                                         false, false, m.type == 2, 0, 0);
    }
    if (result != 1) return false;
    if (returned) returned();
  }
  return true;
}

std::string LoggerFolder() { return ResolvePath(GetLoggerPathPrefix(kId)); }

int64_t DataCount(int c) {
  CArchiveFile f;
  int64_t bytes = 0;
  if (f.GetKindSize(FormatChannelFileName(LoggerFolder(), 'A', 'D', c + 1, 1), 4, &bytes) < 0) return -1;
  return bytes / 2;
}

int64_t HeaderCount(int c) {
  uint8_t count[4] = {};
  std::vector<BlockDescriptor> list = {{'A', 0, count, 4, 1, 0}};
  CArchiveFile f;
  if (f.ReadBlockList(FormatChannelFileName(LoggerFolder(), 'A', 'H', c + 1, 1), list) != 0 || list[0].found != 4)
    return -1;
  return int64_t(count[0]) | int64_t(count[1]) << 8 | int64_t(count[2]) << 16 | int64_t(count[3]) << 24;
}

// "" when every channel's data and header hold one count, that of the whole series.
std::string SplitSet(const Scenario& s, const std::string& when) {
  const int64_t count = DataCount(s.channels[0]);
  for (int c : s.channels)
    if (DataCount(c) != count || HeaderCount(c) != count)
      return when + " channel " + std::to_string(c + 1) + " holds " + std::to_string(DataCount(c)) +
             " samples and its header counts " + std::to_string(HeaderCount(c)) + "; the first channel holds " +
             std::to_string(count);
  return "";
}

std::string Check(const Scenario& s, const std::string& folder, const CutState& state) {
  StoreEnv env(folder);
  const std::string restart = RestartAndCheckArchives(folder);
  if (!restart.empty()) return restart;
  for (const auto& e : std::filesystem::recursive_directory_iterator(LoggerFolder())) {
    const std::string name = e.path().filename().string();
    if (name.size() > 12 && IsChannelFileName(name.substr(0, 12)))
      return "after the start " + name + " is left beside the channel files";
  }
  const std::string split = SplitSet(s, "after the start");
  if (!split.empty()) return split;
  // The message under way when the cut came is still pending, with those after it.
  StartArchiveAppendJournal(folder);
  const bool stored = WriteMessages(s, s.setUp + size_t(state.returned), s.sent.size());
  StopArchiveAppendJournal();
  if (!stored) return "the pending messages could not be written again";
  const std::string after = SplitSet(s, "after the pending messages");
  if (!after.empty()) return after;
  for (size_t i = 0; i < s.channels.size(); ++i) {
    const int c = s.channels[i];
    std::vector<int16_t> got(s.final[i].size() + 1, -1);
    CArchiveFile f;
    const int n = f.ReadSamples(FormatChannelFileName(LoggerFolder(), 'A', 'D', c + 1, 1), 4, got.data(), 2, 0,
                                int64_t(got.size()), 0);
    got.resize(size_t(std::max(n, 0)));
    if (got != s.final[i])
      return "after the pending messages channel " + std::to_string(c + 1) + " does not hold each sample once in its place";
  }
  return "";
}

CrashRow MessageRow(const char* name, const Scenario& s) {
  return CrashRow{
      name,
      "after the start every channel's data and header hold one count, nothing is left beside the files, and the "
      "messages still pending written again leave each sample once in its place",
      [&s](const std::string& folder) {
        StoreEnv env(folder);
        test::RegisterLogger(folder, kId);
        WriteMessages(s, 0, s.setUp);
      },
      [&s](const std::string& folder, const std::function<void()>& returned) {
        StoreEnv env(folder);
        StartArchiveAppendJournal(folder);
        return WriteMessages(s, s.setUp, s.sent.size(), returned) ? 0 : 1;
      },
      [&s](const std::string& folder, const CutState& state) { return Check(s, folder, state); },
      nullptr,
      false,
      EngineLimits{100000, 1, 20261216}};
}

const RegisterRow kIntervalRow(MessageRow("IntervalMessageStore", kInterval));
const RegisterRow kDayRow(MessageRow("DayMessageStore", kDays));

}  // namespace
}  // namespace dh::crash
