// A day and a bit of one installation on one virtual clock: every kind of entry the
// scheduler keeps, calling side by side on two modems, an outstation port and a GSM port.
// Each expected start is worked by hand from the scheduling rules:
// - a held entry starts in the pass of its due second (or the next one);
// - held entries start only while no call is in progress, and the collection of ended
//   calls waits until none is; the pass after a collection hands entries out, the one
//   after that starts them;
// - a good call is next due at its next slot after the collection, a failed one 180 s
//   after the collection while retries remain (3 attempts), else at its next slot; an
//   interval under 180 s is never retried;
// - an outstation is called at its time and three more times 180 s after each call's start;
// - a message port is next due on the hour after its collection;
// - the day change waits for a pass with nothing busy or ended, and that pass starts
//   nothing.
#include <algorithm>
#include <fstream>
#include <set>

#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "platform/paths.h"
#include "tests/shell/frame_schedule_test.h"

namespace dh {
namespace {

using test::CallPlay;
using test::kDay0;
using test::LoggerSpec;

constexpr int64_t D = kDay0, H = 3600, M = 60;
constexpr int64_t kEnd = D + 26 * H + 31 * M;

class DayTableTest : public test::FrameTimeTest {
 protected:
  DayTableTest() : site_(dir_.path()) {
    site_.EnablePort(0, 0);  // two modems
    site_.EnablePort(1, 0);
    site_.EnablePort(2, 2);  // the outstation line
    site_.EnablePort(3, 9);  // a GSM modem polled for messages
    site_.Record().SetU8(shellcfg::kOutstationSwitch[0], 1);
    site_.Record().SetI32(shellcfg::kOutstationTime[0], int32_t(6 * H));
    site_.Record().SetI32(shellcfg::kMessagePollInterval, int32_t(H));
  }

  void Start() {
    frame_ = site_.MakeFrame();
    frame_->StartTimer();
  }
  void RunUntil(int64_t second) { test::FrameTimeTest::RunUntil(second); }
  std::vector<ErrorRecord> ErrorRecords() { return site_.ErrorRecords(); }
  CallEntry* Entry(const std::string& id) { return CCallList::FindEntryById(frame_->CallList()->MainList(), id); }
  int SlotHolding(const CallEntry* e) {
    for (auto [slot, c] : site_.channels)
      if (c->GetCurrentCall() == e) return slot;
    return -1;
  }

  test::FrameInstallation site_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(DayTableTest, EveryCallOfTheDayStartsWhenTheRulesSay) {
  const std::vector<LoggerSpec> loggers = {
      {"1000001", "100", 0, 3600},                         // hourly, on the hour
      {"1000002", "200", 60, 120},                         // every odd minute, always failing
      {"1000003", "300", int32_t(D + 2 * H + 30 * M), 0},  // daily at 02:30, failing with 3
      {"1000004", "400", int32_t(D + 46 * M), 3600},       // two loggers on one number
      {"1000005", "400", int32_t(D + 44 * M), 3600},
      {"1000006", "600", 0, 86400, 10, 0},                 // calls in by itself: never called
      {"1000007", "700", int32_t(D + 19 * H + 30 * M), 0}, // daily at 19:30
      {"1000008", "800", 0, 86400, 20, 0},                 // called only when forced
      {"1000009", "900", int32_t(D + 24 * H - 10), 0},     // daily, across the next midnight
  };
  for (const LoggerSpec& l : loggers) site_.AddLogger(l);
  // The calling-in logger is expected to call every day and never has.
  const uint8_t daily = 1;
  CArchiveFile setup;
  ASSERT_EQ(setup.WriteBlock(JoinPath(GetLoggerPathPrefix("1000006"), "R1000006.rdo"), 80, 255, &daily, 1, 1, true), 1);

  site_.plays = {
      {"1000001", {20, {0}}}, {"1000002", {10, {5}}}, {"1000003", {15, {3}}}, {"1000004", {40, {0}}},
      {"1000005", {40, {0}}}, {"1000007", {20, {0}}}, {"1000008", {20, {0}}}, {"1000009", {15, {0}}},
      {"KLT 1", {30, {0, 5, 0}}},
  };
  Start();
  RunUntil(D - 200);
  ASSERT_EQ(frame_->GetPortState(), kPortsRunning);
  std::string smsId;
  for (const auto& e : frame_->CallList()->MainList())
    if (e->JobType == kJobSmsService) smsId = e->LoggerId;
  ASSERT_FALSE(smsId.empty());
  // The 10:00 message session runs for 20 minutes.
  site_.plays[smsId] = {20, {0}, {{D + 10 * H, 1200}}};

  // 02:34, between the daily logger's second and third attempts: the program restarts and
  // carries on from the schedule-state files.
  RunUntil(D + 2 * H + 34 * M);
  frame_.reset();
  Start();

  // 07:20:30: the second modem has left 8 commands unanswered.
  RunUntil(D + 7 * H + 20 * M + 30);
  site_.channels[1]->SetNoReplyCount(8);
  RunUntil(D + 7 * H + 20 * M + 31);
  EXPECT_EQ(site_.channels[1]->Available(), 0);
  RunUntil(D + 8 * H);
  EXPECT_EQ(site_.channels[1]->Available(), 0);
  // 08:00:00 to 08:00:20 two calls are in progress; the first idle pass after the hour
  // offers the modem again with its count at 6.
  RunUntil(D + 8 * H + 21);
  EXPECT_EQ(site_.channels[1]->Available(), 1);
  EXPECT_EQ(site_.channels[1]->GetNoReplyCount(), 6);

  // 19:10:30: a forced call of the logger that is never called by itself. The modems
  // hold the 19:11 call and the daily 19:30 call; the forced call takes the daily one's.
  RunUntil(D + 19 * H + 10 * M + 30);
  CallEntry* dailyHeld = Entry("1000007");
  ASSERT_NE(dailyHeld, nullptr);
  const int displacedSlot = SlotHolding(dailyHeld);
  EXPECT_GE(displacedSlot, 0);
  frame_->CallList()->QueueJob(*Entry("1000008"), 'A', D + 19 * H + 10 * M + 30, 0, nullptr, nullptr, 0);

  RunUntil(kEnd);

  std::map<std::string, std::vector<int64_t>> expected;
  for (int64_t h = 0; h <= 26; ++h) expected["1000001"].push_back(D + h * H);
  // Midnight of the next day: the 23:59:50 call runs until 00:00:05, its collection, the
  // daily job and the walk take a pass each.
  expected["1000001"][24] = D + 24 * H + 8;
  for (int64_t t = D + 60; t <= kEnd; t += 120) {
    // The 10:00 message session blocks every start until its collection at 10:20:00.
    if (t > D + 10 * H && t < D + 10 * H + 20 * M) continue;
    expected["1000002"].push_back(t);
    if (t == D + 9 * H + 59 * M) expected["1000002"].push_back(D + 10 * H + 20 * M + 2);
  }
  // Collection + 180 twice (15 s calls), the restart between, then the next day.
  expected["1000003"] = {D + 2 * H + 30 * M, D + 2 * H + 33 * M + 15, D + 2 * H + 36 * M + 30, D + 26 * H + 30 * M};
  for (int64_t h = 0; h <= 25; ++h) {
    expected["1000005"].push_back(D + h * H + 44 * M);
    expected["1000004"].push_back(D + h * H + 46 * M);
  }
  expected["1000006"] = {};
  expected["1000007"] = {D + 19 * H + 30 * M};
  expected["1000008"] = {D + 19 * H + 10 * M + 30};
  expected["1000009"] = {D + 24 * H - 10};
  expected["KLT 1"] = {D + 6 * H, D + 6 * H + 3 * M, D + 6 * H + 6 * M, D + 6 * H + 9 * M};
  for (int64_t h = 0; h <= 26; ++h) expected[smsId].push_back(D + h * H);
  expected[smsId][24] = D + 24 * H + 8;

  std::map<std::string, std::vector<int64_t>> got;
  for (const auto& s : site_.starts)
    if (s.at >= D) got[s.id].push_back(s.at);
  for (const auto& [id, times] : expected) {
    SCOPED_TRACE(id);
    const std::vector<int64_t>& seen = got[id];
    std::string list;
    for (int64_t t : seen) list += " " + std::to_string(t - D);
    EXPECT_EQ(seen.size(), times.size()) << "started at (s after 00:00):" << list;
    if (seen.size() != times.size()) continue;
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_GE(seen[i], times[i]) << "call " << i << ":" << list;
      EXPECT_LE(seen[i], times[i] + 1) << "call " << i << ":" << list;
    }
  }
  for (const auto& [id, times] : got) EXPECT_TRUE(expected.count(id)) << id << " was called";

  // The forced call ran on the modem that had held the daily call.
  for (const auto& s : site_.starts)
    if (s.id == "1000008") EXPECT_EQ(s.slot, displacedSlot);
  // Nothing started on the silent modem while it was out.
  for (const auto& s : site_.starts)
    if (s.slot == 1) EXPECT_FALSE(s.at > D + 7 * H + 21 * M + 10 && s.at < D + 8 * H + 21) << s.id << " " << s.at - D;

  // One record per logger and code, updated in place; each is current.
  std::multiset<std::pair<std::string, int>> records;
  for (const ErrorRecord& r : ErrorRecords())
    if (r[errrec::kDeleted] == 0) records.insert({ErrorIdentityOf(r), ErrorCodeOf(r)});
  const std::multiset<std::pair<std::string, int>> want = {
      {"1000002", 5}, {"1000003", 3}, {"KLT 1", 76}, {"1000006", 67}};
  EXPECT_EQ(records, want);
  EXPECT_EQ(frame_->GetPendingCount(), 4);
  for (const ErrorRecord& r : ErrorRecords())
    if (ErrorCodeOf(r) == 3) EXPECT_EQ(ErrorLastCallTimeOf(r), D + 26 * H + 30 * M);
  // The message session collected at 10:20 was next due at 11:00 (it started then).
  EXPECT_EQ(std::count(got[smsId].begin(), got[smsId].end(), D + 11 * H), 1);
}

}  // namespace
}  // namespace dh
