// A download's store over the logger's whole archive set: both channels' data files and
// then both header files, kept or set back as one. Every cut among the recorded writes is
// opened after the start's repair: every channel file passes the container's check, the set
// is consistent (every channel's data and header at the same count, that of the stores
// that returned or of one more), no new set is begun for it, and the next call, asking for
// what the archive lacks, leaves each of the logger's samples in it exactly once.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/crash/archive_restart.h"
#include "tests/crash/crash_rows.h"
#include "tests/crash/logger_download.h"
#include "tests/crash/store_env.h"

namespace dh::crash {
namespace {

struct SetState {
  std::string problem;  // "" when consistent
  bool any = false;     // some channel file of the set exists
  int64_t count = 0;    // the set's common count
};

int64_t DataCount(const std::string& folder, int channel) {
  CArchiveFile f;
  int64_t bytes = 0;
  if (f.GetKindSize(FormatChannelFileName(folder, 'A', 'D', channel, 1), 4, &bytes) < 0) return -1;
  return bytes / 2;
}

int64_t HeaderCount(const std::string& folder, int channel) {
  uint8_t count[4] = {};
  std::vector<BlockDescriptor> list = {{'A', 0, count, 4, 1, 0}};
  CArchiveFile f;
  if (f.ReadBlockList(FormatChannelFileName(folder, 'A', 'H', channel, 1), list) != 0 || list[0].found != 4) return -1;
  return GetI32(count);
}

// The set of archive number 1 as a reader that checks the whole set sees it: no other set
// begun, and every channel's data and header file there with one count, or none of them.
SetState ReadSet(const std::string& folder) {
  SetState s;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!IsChannelFileName(name)) continue;
    s.any = true;
    if (name.compare(1, 4, "0001") != 0) s.problem = "a new archive set was begun: " + name;
  }
  if (!s.problem.empty() || !s.any) return s;
  std::map<std::string, int64_t> counts;
  for (int c = 1; c <= kLoggerChannelsOn; ++c) {
    counts["data of channel " + std::to_string(c)] = DataCount(folder, c);
    counts["header of channel " + std::to_string(c)] = HeaderCount(folder, c);
  }
  s.count = counts.begin()->second;
  for (const auto& [what, n] : counts)
    if (n != s.count || n < 0) {
      s.problem = "the set is split:";
      for (const auto& [w, k] : counts) s.problem += " " + w + " " + (k < 0 ? std::string("missing") : std::to_string(k)) + ";";
      break;
    }
  return s;
}

// The check of both rows: `counts[k]` is what the set holds once k stores returned (-1:
// no set yet); `served` is everything the logger served.
std::string CheckSet(const std::string& folder, const CutState& state, const std::vector<int>& counts, int served) {
  StoreEnv env(folder);
  const std::string restart = RestartAndCheckArchives(folder);
  if (!restart.empty()) return restart;
  const SetState set = ReadSet(folder);
  if (!set.problem.empty()) return "after the start " + set.problem;
  const int64_t found = set.any ? set.count : -1;
  const size_t k = size_t(state.returned);
  if (found != counts[k] && (k + 1 >= counts.size() || found != counts[k + 1]))
    return "after the start the set holds " + std::to_string(found) + " samples a channel; " + std::to_string(state.returned) +
           " stores had returned (" + std::to_string(counts[k]) + ")";

  // The next call: what the set holds is taken as it is, and the rest is fetched.
  StartArchiveAppendJournal(folder);
  CallEntry e = LoggerEntry(folder);
  bool inconsistent = false;
  const ArchiveEventFn event = [&](int code) { inconsistent = inconsistent || code == kEventInconsistentArchive; };
  PrepareArchiveInfo(e, 0, 0, 'A', event);
  if (set.any && (e.FullDownload != 0 || e.ArchiveNumber != 1)) {
    StopArchiveAppendJournal();
    return "the next call begins a new archive set";
  }
  const int stored = set.any ? int(set.count) : 0;
  const bool rerun = stored == served || DownloadSamples(folder, e, stored, served - stored, event);
  StopArchiveAppendJournal();
  if (!rerun) return "the next call's download could not be written";
  if (inconsistent) return "the next call found the set inconsistent (event 79)";
  const SetState after = ReadSet(folder);
  if (!after.problem.empty()) return "after the next call " + after.problem;
  if (after.count != served)
    return "after the next call the set holds " + std::to_string(after.count) + " samples a channel; the logger served " +
           std::to_string(served);
  for (int c = 0; c < kLoggerChannelsOn; ++c) {
    std::vector<int16_t> got(static_cast<size_t>(served));
    CArchiveFile f;
    if (f.ReadSamples(FormatChannelFileName(folder, 'A', 'D', c + 1, 1), 4, got.data(), 2, 0, served, 0) != served)
      return "channel " + std::to_string(c + 1) + " cannot be read after the next call";
    for (int i = 0; i < served; ++i)
      if (got[size_t(i)] != LoggedValue(c, i))
        return "after the next call sample " + std::to_string(i) + " of channel " + std::to_string(c + 1) +
               " is not the logger's: a sample stored twice or lost";
  }
  return "";
}

// Every cut among the recorded writes, each with its least and most durable states and one
// chosen at random.
constexpr EngineLimits kEveryCut{100000, 1, 20261215};

// A set of 50 samples a channel, then two downloads into it.
constexpr int kHeld = 50;
const std::vector<int> kContinued = {kHeld, kHeld + 30, kHeld + 30 + 40};

const RegisterRow kTwoChannelStore(CrashRow{
    "TwoChannelStore",
    "after the start both channels' data and header files hold the same count, that of the stores that returned or one "
    "more, and the next call stores each sample once in the same set",
    [](const std::string& folder) {
      StoreEnv env(folder);
      CallEntry e = LoggerEntry(folder);
      DownloadSamples(folder, e, 0, kHeld);
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      StartArchiveAppendJournal(folder);
      CallEntry e = LoggerEntry(folder);
      for (size_t k = 1; k < kContinued.size(); ++k) {
        if (!DownloadSamples(folder, e, kContinued[k - 1], kContinued[k] - kContinued[k - 1])) return 1;
        returned();
      }
      return 0;
    },
    [](const std::string& folder, const CutState& state) {
      return CheckSet(folder, state, kContinued, kContinued.back());
    },
    nullptr, false, kEveryCut});

// No set yet: the first download makes every file of it, then one more continues it.
const std::vector<int> kFirst = {-1, 40, 40 + 25};

const RegisterRow kFirstStore(CrashRow{
    "FirstStore",
    "after the start the set is whole (every data and header file, at the count of the stores that returned or one "
    "more) or not there at all, and the next call stores each sample once",
    [](const std::string&) {},
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      StartArchiveAppendJournal(folder);
      CallEntry e = LoggerEntry(folder);
      for (size_t k = 1; k < kFirst.size(); ++k) {
        if (!DownloadSamples(folder, e, std::max(kFirst[k - 1], 0), kFirst[k] - std::max(kFirst[k - 1], 0))) return 1;
        returned();
      }
      return 0;
    },
    [](const std::string& folder, const CutState& state) { return CheckSet(folder, state, kFirst, kFirst.back()); },
    nullptr, false, kEveryCut});

}  // namespace
}  // namespace dh::crash
