// The frame's tick, scheduler pass and collection over hours of virtual time. Expected
// call times are worked by hand from the scheduling rules: a good call is next due at the
// next slot of its interval after the call; a failed one 180 s after its collection while
// retries of the slot remain (attempts 3: two retries), else at its next slot.
#include "tests/shell/frame_schedule_test.h"

#include <fstream>

namespace dh {
namespace {

using test::CallPlay;
using test::kDay0;
using test::kStart;
using test::LoggerSpec;

constexpr int64_t H = 3600, M = 60;

class FrameScheduleTest : public test::FrameTimeTest {
 protected:
  FrameScheduleTest() : site_(dir_.path()) { site_.EnablePort(0, 0); }

  void Start() {
    frame_ = site_.MakeFrame();
    frame_->StartTimer();
  }
  // Start times of one logger's calls.
  std::vector<int64_t> StartsOf(const std::string& id) const {
    std::vector<int64_t> out;
    for (const auto& s : site_.starts)
      if (s.id == id) out.push_back(s.at);
    return out;
  }
  // Every expected start happened in its due second or the pass after it, and nothing
  // else started in the window.
  void ExpectStarts(const std::string& id, const std::vector<int64_t>& expected, int64_t from, int64_t to) {
    std::vector<int64_t> got;
    for (int64_t t : StartsOf(id))
      if (t >= from && t < to) got.push_back(t);
    ASSERT_EQ(got.size(), expected.size()) << id;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_GE(got[i], expected[i]) << id << " call " << i;
      EXPECT_LE(got[i], expected[i] + 1) << id << " call " << i;
    }
  }
  std::vector<ErrorRecord> ErrorRecords() { return site_.ErrorRecords(); }

  test::FrameInstallation site_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(FrameScheduleTest, PortOpeningRunsContinueByItselfInThe31stSecond) {
  Start();
  ctx_.Advance(500);  // the first tick: the dialog opens and the ports start opening
  EXPECT_EQ(frame_->GetPortState(), 1);
  ASSERT_NE(frame_->OpeningPorts(), nullptr);
  EXPECT_FALSE(frame_->OpeningPorts()->IsEnabled(COpeningPorts::kContinue));
  RunUntil(kStart + 1);
  EXPECT_EQ(frame_->GetPortState(), 2);
  EXPECT_EQ(frame_->OpeningPorts()->Caption(), "All ports opened");
  EXPECT_TRUE(frame_->OpeningPorts()->IsEnabled(COpeningPorts::kContinue));
  // State 2 from the second second: the counter was 30 before its rise 31 s later.
  RunUntil(kStart + 31);
  EXPECT_EQ(frame_->GetPortState(), 2);
  RunUntil(kStart + 32);
  EXPECT_EQ(frame_->GetPortState(), 3);
  EXPECT_EQ(frame_->OpeningPorts(), nullptr);
}

TEST_F(FrameScheduleTest, EveryPortFailingGives255AndNoCall) {
  site_.AddLogger({"1000001", "100", 0, 3600});
  frame_ = site_.MakeFrame();
  site_.channels[0]->failOpen = true;
  frame_->StartTimer();
  RunUntil(kStart + 2);
  EXPECT_EQ(frame_->GetPortState(), 255);
  EXPECT_EQ(frame_->OpeningPorts()->Rows()[0].image, 27);
  EXPECT_EQ(frame_->OpeningPorts()->Rows()[0].column2, "Comm1: the port is in use by another program.");
  RunUntil(kDay0 + 2 * H);
  EXPECT_EQ(frame_->GetPortState(), 3);
  EXPECT_TRUE(site_.starts.empty());
}

TEST_F(FrameScheduleTest, TwoTicksInOneSecondWorkOnce) {
  Start();
  RunUntil(kDay0);
  const long passes = frame_->Schedule().passes;
  frame_->OnTimer(1);  // a second tick within the same second
  frame_->OnTimer(1);
  EXPECT_EQ(frame_->Schedule().passes, passes);
  RunUntil(kDay0 + 10);
  EXPECT_EQ(frame_->Schedule().passes, passes + 10);
}

struct Row {
  const char* what;
  std::vector<LoggerSpec> loggers;
  std::map<std::string, CallPlay> plays;
  int64_t runTo;
  // Expected starts from 00:00 of day 0, logger by logger.
  std::map<std::string, std::vector<int64_t>> starts;
};

TEST_F(FrameScheduleTest, CallTimesOverADay) {
  const int64_t D = kDay0;
  const std::vector<Row> rows = {
      {"hourly logger on the hour",
       {{"1000001", "100", 0, 3600}},
       {{"1000001", {30, {0}}}},
       D + 5 * H + 1,
       {{"1000001", {D, D + H, D + 2 * H, D + 3 * H, D + 4 * H, D + 5 * H}}}},
      {"daily logger failing with 3: slot, collection + 180 twice, next day",
       {{"1000003", "300", int32_t(D + 2 * H), 0}},
       {{"1000003", {20, {3}}}},
       D + 26 * H + 10 * M,
       // 02:00:00 ends 02:00:20 -> 02:03:20 ends 02:03:40 -> 02:06:40 -> next day.
       {{"1000003",
         {D + 2 * H, D + 2 * H + 200, D + 2 * H + 400, D + 26 * H, D + 26 * H + 200, D + 26 * H + 400}}}},
      {"120 s interval never retried",
       {{"1000002", "200", 0, 120}},
       {{"1000002", {10, {5}}}},
       D + 10 * M + 1,
       {{"1000002", {D, D + 120, D + 240, D + 360, D + 480, D + 600}}}},
      {"two loggers on one number: the earlier first",
       {{"1000004", "400", int32_t(D + 10 * M), 3600}, {"1000005", "400", int32_t(D + 5 * M), 3600}},
       {{"1000004", {40, {0}}}, {"1000005", {40, {0}}}},
       D + H + 11 * M,
       {{"1000005", {D + 5 * M, D + H + 5 * M}}, {"1000004", {D + 10 * M, D + H + 10 * M}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row on its own clock from the same start.
    VirtualContext clock(kStart);
    clock.timerHost = &clock;
    clock.programFolder = dir_.path();
    ScopedContext inRow(clock);
    test::MemoryDir dir;
    test::FrameInstallation site(dir.path());
    site.EnablePort(0, 0);
    for (const LoggerSpec& l : row.loggers) site.AddLogger(l);
    site.plays = row.plays;
    // The first call of each logger is at the start (its slot lies in the past): the
    // table starts at 00:00.
    auto frame = site.MakeFrame();
    frame->StartTimer();
    clock.Advance((row.runTo - clock.UtcNow()) * 1000);
    for (const auto& [id, expected] : row.starts) {
      std::vector<int64_t> got;
      for (const auto& s : site.starts)
        if (s.id == id && s.at >= D) got.push_back(s.at);
      std::string seen;
      for (int64_t t : got) seen += " " + std::to_string(t - D);
      ASSERT_EQ(got.size(), expected.size()) << id << " started at (s after 00:00):" << seen;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_GE(got[i], expected[i]) << id << " call " << i;
        EXPECT_LE(got[i], expected[i] + 1) << id << " call " << i;
      }
    }
  }
}

TEST_F(FrameScheduleTest, FailingDailyLoggerKeepsOneRecordAndCountsOnce) {
  site_.AddLogger({"1000003", "300", int32_t(kDay0 + 2 * H), 0});
  site_.plays["1000003"] = {20, {3}};
  Start();
  RunUntil(kDay0 + 3 * H);
  const auto records = ErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ErrorCodeOf(records[0]), 3);
  EXPECT_EQ(ErrorLastCallTimeOf(records[0]), kDay0 + 2 * H + 400);  // the third call's
  EXPECT_EQ(frame_->GetPendingCount(), 1);
}

TEST_F(FrameScheduleTest, RestartContinuesFromTheScheduleStateFiles) {
  site_.AddLogger({"1000003", "300", int32_t(kDay0 + 2 * H), 0});
  site_.plays["1000003"] = {20, {3}};
  Start();
  // After the second failure (02:03:40): the third attempt is due at 02:06:40.
  RunUntil(kDay0 + 2 * H + 5 * M);
  frame_.reset();
  site_.starts.clear();
  Start();
  RunUntil(kDay0 + 2 * H + 8 * M);
  ExpectStarts("1000003", {kDay0 + 2 * H + 400}, kDay0, kDay0 + 3 * H);
}

TEST_F(FrameScheduleTest, OutstationCalledAtItsTimeAndThreeMoreAtTheSpacing) {
  site_.EnablePort(0, 2);
  site_.Record().SetU8(shellcfg::kOutstationSwitch[0], 1);
  site_.Record().SetI32(shellcfg::kOutstationTime[0], 6 * 3600);
  site_.plays["KLT 1"] = {30, {0, 5, 0}};
  Start();
  RunUntil(kDay0 + 6 * H + 20 * M);
  const int64_t t = kDay0 + 6 * H;
  ExpectStarts("KLT 1", {t, t + 180, t + 360, t + 540}, kDay0, kDay0 + 7 * H);
  // Then the next day at its time.
  EXPECT_EQ(site_.channels[0]->GetCurrentCall() ? site_.channels[0]->GetCurrentCall()->DueTime : 0,
            t + 24 * H);
  // The failed second call is recorded as 76.
  const auto records = ErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ErrorCodeOf(records[0]), 76);
}

TEST_F(FrameScheduleTest, SilentModemTakenOutAndOfferedAgainAtTheHour) {
  site_.AddLogger({"1000001", "100", 0, 3600});
  Start();
  RunUntil(kDay0 + 10 * M);
  test::PlayingChannel* c = site_.channels[0];
  c->SetNoReplyCount(8);
  RunUntil(kDay0 + 10 * M + 1);
  EXPECT_EQ(c->Available(), 0);
  RunUntil(kDay0 + H);
  EXPECT_EQ(c->Available(), 0);
  // The held hourly call runs 01:00:00 to 01:00:20; the first idle pass after the hour
  // offers the modem again.
  RunUntil(kDay0 + H + 19);
  EXPECT_EQ(c->Available(), 0);
  RunUntil(kDay0 + H + 21);
  EXPECT_EQ(c->Available(), 1);
  EXPECT_EQ(c->GetNoReplyCount(), 6);
}

TEST_F(FrameScheduleTest, DailyJobWaitsForTheCallInProgress) {
  site_.AddLogger({"1000001", "100", int32_t(kDay0 - 10), 86400});
  site_.plays["1000001"] = {120, {0}};
  Start();
  RunUntil(kDay0 - 20);
  const long jobs = frame_->Schedule().dailyJobs;
  EXPECT_EQ(jobs, 1);  // the first working second counts as a day change
  // The call from 23:59:50 runs past midnight until 00:01:50.
  RunUntil(kDay0 + 109);
  EXPECT_EQ(frame_->Schedule().dailyJobs, jobs);
  RunUntil(kDay0 + 111);
  EXPECT_EQ(frame_->Schedule().dailyJobs, jobs + 1);
}

TEST_F(FrameScheduleTest, SilentDailyCallerRecorded67OncePerSilence) {
  site_.AddLogger({"1000006", "600", 0, 86400});
  Start();
  RunUntil(kDay0 + 10);
  CallEntry* e = CCallList::FindEntryById(frame_->CallList()->MainList(), "1000006");
  ASSERT_NE(e, nullptr);
  e->CallInClass = 1;  // calls in by itself, once a day
  e->DailyCallInExpected = 1;
  e->BaseTime = int32_t(kDay0 - 3 * 86400);
  e->LastCallTime = int32_t(kDay0 - 2 * 86400);
  frame_->RunDailyJob();
  frame_->RunDailyJob();  // the next day, still silent: no second record
  const auto records = ErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ErrorCodeOf(records[0]), 67);
  EXPECT_EQ(ErrorLastCallTimeOf(records[0]), kDay0 + 10);  // now, for the record only
  EXPECT_EQ(e->LastCallTime, kDay0 - 2 * 86400);
  EXPECT_EQ(e->ResultCode, 67);
  EXPECT_EQ(frame_->GetPendingCount(), 1);
}

TEST_F(FrameScheduleTest, SmsServiceCollectedAt1020IsNextDueAt1100) {
  site_.EnablePort(0, 9);
  site_.Record().SetI32(shellcfg::kMessagePollInterval, 3600);
  Start();
  RunUntil(kDay0 + 10 * H + 5 * M);  // the 10:00 session is over
  CallEntry* sms = nullptr;
  for (const auto& e : frame_->CallList()->MainList())
    if (e->JobType == kJobSmsService) sms = e.get();
  ASSERT_NE(sms, nullptr);
  // A session that starts at 10:19:40 and runs 20 s.
  site_.plays[sms->LoggerId] = {20, {0}};
  frame_->ResetChannelCallStates();
  sms->DueTime = int32_t(kDay0 + 10 * H + 19 * M + 40);
  RunUntil(kDay0 + 10 * H + 20 * M + 1);
  EXPECT_EQ(StartsOf(sms->LoggerId).back(), kDay0 + 10 * H + 19 * M + 40);
  EXPECT_EQ(sms->DueTime, kDay0 + 11 * H);
  EXPECT_EQ(sms->LastGoodCallTime, kDay0 + 10 * H + 19 * M + 40);
}

TEST_F(FrameScheduleTest, CloseAskedDuringAReloadHappensAfterIt) {
  Start();
  bool closed = false;
  CMainFrame* frame = frame_.get();
  frame_->SetView({.closeFrame = [&] { closed = true; }});
  RunUntil(kDay0);
  frame->ScheduleRef().reloadRunning = true;
  frame->OnClose();
  RunUntil(kDay0 + 3);
  EXPECT_FALSE(closed);
  frame->ScheduleRef().reloadRunning = false;
  RunUntil(kDay0 + 4);
  EXPECT_TRUE(closed);
}

TEST_F(FrameScheduleTest, CallingOffHandsOutNoLoggerCallsAndTakesBackHeldOnes) {
  site_.AddLogger({"1000001", "100", 0, 3600});
  Start();
  RunUntil(kDay0 + 30 * M);  // between calls: the 01:00 call is held
  ASSERT_NE(site_.channels[0]->GetCurrentCall(), nullptr);
  RunSettings rs = frame_->GetRunSettings();
  rs.calling = kCallingOff;
  frame_->SetRunSettings(rs);
  EXPECT_EQ(site_.channels[0]->GetCurrentCall(), nullptr);
  const size_t before = site_.starts.size();
  RunUntil(kDay0 + 2 * H);
  EXPECT_EQ(site_.starts.size(), before);
}

// Sending jobs are logged in "sentsms.txt" when collected; the channels carry the SMS
// encoder and the listing hooks of the message side.
TEST_F(FrameScheduleTest, SentSmsJobsGoToTheSentMessageLog) {
  site_.EnablePort(0, 9);
  Start();
  RunUntil(kStart + 60);
  ASSERT_TRUE(site_.channels.count(0));
  EXPECT_NE(site_.channels[0]->Settings().smsEncoder, nullptr);
  EXPECT_NE(site_.channels[0]->Settings().listingHooks, nullptr);
  CDialhomeCallList* calls = frame_->CallList();
  const int64_t now = kStart + 60;
  auto text = calls->CreateSmsTextJob("+447700900123", "hello there", now);
  calls->QueueJob(*text, 'T', now, 0, nullptr, nullptr, 0);
  const uint8_t bytes[] = {0x01, 0xAB};
  auto binary = calls->CreateBinarySmsJob("A1234", "07700900123", bytes, 2, now);
  calls->QueueJob(*binary, 'S', now, 0, nullptr, nullptr, 0);
  RunUntil(kStart + 240);
  std::ifstream in(site_.DataFolder() + "/smsarchive/sentsms.txt", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Identity,", 0), 0u);
  for (const auto& line : lines) EXPECT_EQ(line.size(), 699u);  // 698 columns and CR
  // The two jobs may run in either order.
  const bool textFirst = lines[1].rfind("SMS TEXT,", 0) == 0;
  const std::string& sentText = lines[textFirst ? 1 : 2];
  const std::string& sentBytes = lines[textFirst ? 2 : 1];
  EXPECT_EQ(sentText.rfind("SMS TEXT,", 0), 0u);
  EXPECT_EQ(sentText.substr(43, 13), "447700900123,");
  EXPECT_EQ(sentText.substr(62, 12), "hello there,");
  EXPECT_EQ(sentBytes.rfind("A1234,", 0), 0u);
  EXPECT_EQ(sentBytes.substr(43, 12), "07700900123,");
  EXPECT_EQ(sentBytes.substr(62, 5), "01AB,");
}

}  // namespace
}  // namespace dh
