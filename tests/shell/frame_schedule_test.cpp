// The frame's tick, scheduler pass and collection over hours of virtual time. Expected
// call times are worked by hand from the scheduling rules: a good call is next due at the
// next slot of its interval after the call; a failed one 180 s after its collection while
// retries of the slot remain (attempts 3: two retries), else at its next slot.
#include "tests/shell/frame_schedule_test.h"

#include <algorithm>

#include <fstream>

#include "core/textfile.h"
#include "messages/sms_store.h"
#include "platform/stop_request.h"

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
  // The unit word of a record: the scheduler's records carry none (-1).
  static int16_t UnitOf(const ErrorRecord& r) { return int16_t(GetU16(r.data() + errrec::kUnitId)); }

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
  EXPECT_EQ(UnitOf(records[0]), -1);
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
  // The outstation jobs leave the port in CR mode between calls.
  EXPECT_EQ(site_.channels[0]->IdleCrMode(), 1);
  EXPECT_EQ(site_.channels[0]->EngineCrMode(), 1);
  // The failed second call is recorded as 76.
  const auto records = ErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ErrorCodeOf(records[0]), 76);
  EXPECT_EQ(UnitOf(records[0]), -1);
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
  EXPECT_EQ(UnitOf(records[0]), -1);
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

// The operator's close (File > Exit, the title bar) in the middle of a logger call cuts it:
// the call is never collected, so the close gives it its call error record, as a stopped call.
TEST_F(FrameScheduleTest, CallCutByTheCloseGetsItsErrorRecord) {
  site_.AddLogger({"1000001", "100", int32_t(kDay0 + 60), 3600});
  site_.plays["1000001"] = {120, {0}};
  Start();
  bool closed = false;
  frame_->SetView({.closeFrame = [&] { closed = true; }});
  RunUntil(kDay0 + 90);
  ASSERT_EQ(StartsOf("1000001").size(), 1u);
  ASSERT_TRUE(ErrorRecords().empty());
  frame_->OnClose();
  RunUntil(kDay0 + 95);
  EXPECT_TRUE(closed);
  const auto records = ErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ErrorCodeOf(records[0]), CMainFrame::kCutCallResult);
  EXPECT_EQ(ErrorLastCallTimeOf(records[0]), StartsOf("1000001")[0]);
}

// A stop asked from outside (a service manager's signal, the desktop's log-off) cuts the call
// too, but no one stopped it at the logger: no error record says the operator did.
TEST_F(FrameScheduleTest, CallCutByAStopFromOutsideGetsNoErrorRecord) {
  site_.AddLogger({"1000001", "100", int32_t(kDay0 + 60), 3600});
  site_.plays["1000001"] = {120, {0}};
  Start();
  bool closed = false;
  frame_->SetView({.closeFrame = [&] { closed = true; }});
  RunUntil(kDay0 + 90);
  ASSERT_EQ(StartsOf("1000001").size(), 1u);
  RequestProgramStop();
  frame_->OnClose();
  RunUntil(kDay0 + 95);
  ClearProgramStopForTesting();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ErrorRecords().empty());
}

// The modem ports are reset at close while the timer goes on: the frame closes at the first
// tick after the last reset is done, or once the bound has passed; nothing sleeps.
TEST_F(FrameScheduleTest, CloseWaitsForTheModemResetsWithoutSleeping) {
  site_.EnablePort(1, 0);
  site_.EnablePort(2, 0);
  const struct {
    const char* name;
    int64_t doneAfterMs[3];  // per port, from the close asked; -1: not a modem
  } cases[] = {
      {"both modems done", {400, 900, -1}},
      {"one reset never ends", {300, 1000000, -1}},
      {"no modem", {-1, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    bool closed = false;
    RunUntil(ctx_.UtcNow() + 2);
    for (int s = 0; s < 3; ++s) site_.channels[s]->resetsAtClose = c.doneAfterMs[s] >= 0;
    const int64_t sleptBefore = ctx_.sleptMs;
    frame_->OnClose();  // the next tick starts the resets
    const int64_t start = ctx_.SteadyMs();
    int64_t closedAt = -1;
    int closes = 0;
    frame_->SetView({.closeFrame = [&] {
      closed = true;
      ++closes;
    }});
    while (ctx_.SteadyMs() - start < CMainFrame::kClosingResetBoundMs + 1000) {
      for (int s = 0; s < 3; ++s)
        if (c.doneAfterMs[s] >= 0 && ctx_.SteadyMs() - start >= c.doneAfterMs[s])
          site_.channels[s]->closingResetRunning = false;
      ctx_.Advance(10);
      if (closed && closedAt < 0) closedAt = ctx_.SteadyMs() - start;
      // Asked again (a second Exit, a stop signal) while the resets run, and after the
      // close: the close under way is neither cut short nor repeated.
      if (ctx_.SteadyMs() - start == 250 || ctx_.SteadyMs() - start == CMainFrame::kClosingResetBoundMs + 600)
        frame_->CloseWhenIdle();
    }
    EXPECT_EQ(closes, 1);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(site_.channels[s]->closingResets, c.doneAfterMs[s] >= 0 ? 1 : 0) << s;
    // Closed at the first tick after the last reset is done or the bound has passed (the
    // bound counted from the tick that started the resets).
    const int64_t lastDone = std::max({c.doneAfterMs[0], c.doneAfterMs[1], c.doneAfterMs[2], int64_t(0)});
    const int64_t from = std::min(lastDone, CMainFrame::kClosingResetBoundMs);
    ASSERT_GE(closedAt, 0);
    EXPECT_GE(closedAt, from);
    EXPECT_LE(closedAt, from + 2 * CMainFrame::kTimerMs);
    EXPECT_EQ(ctx_.sleptMs, sleptBefore);
    frame_.reset();
  }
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

// Every port type that gets service entries runs them on its own port, whatever type the
// port works as: a GSM port of type 20 holds a job-20 entry of port type 9.
TEST_F(FrameScheduleTest, PinnedServiceEntriesRunOnTheirPort) {
  for (int type : {9, 14, 15, 16, 18, 19, 20, 21}) {
    SCOPED_TRACE("port type " + std::to_string(type));
    VirtualContext clock(kStart);
    clock.programFolder = dir_.path();
    ScopedContext inRow(clock);
    test::MemoryDir dir;
    test::FrameInstallation site(dir.path());
    site.EnablePort(3, type);
    site.Record().SetI32(shellcfg::kMessagePollInterval, 3600);
    auto frame = site.MakeFrame();
    frame->StartTimer();
    clock.Advance((kDay0 + 2 * H + 5 * M - clock.UtcNow()) * 1000);
    std::vector<const CallEntry*> pinned;
    for (const auto& e : frame->CallList()->MainList())
      if (e->PinnedPort == 3) pinned.push_back(e.get());
    ASSERT_FALSE(pinned.empty());
    for (const CallEntry* e : pinned) {
      std::vector<int64_t> at;
      for (const auto& st : site.starts)
        if (st.id == e->LoggerId && st.slot == 3 && st.at >= kDay0) at.push_back(st.at);
      // At each hour's slot, or the second after (midnight's pass goes to the daily job).
      const std::vector<int64_t> due = {kDay0, kDay0 + H, kDay0 + 2 * H};
      ASSERT_EQ(at.size(), due.size()) << e->LoggerId << " job " << int(e->JobType);
      for (size_t i = 0; i < due.size(); ++i) {
        EXPECT_GE(at[i], due[i]);
        EXPECT_LE(at[i], due[i] + 1);
      }
    }
  }
}

// Twenty minutes of a busy site: two modem ports, five loggers every five minutes 30 s
// apart and one every two minutes, never more than two calls at once. Ports listen while
// they hold entries, and every call starts in its due second or the next.
TEST_F(FrameScheduleTest, HeldEntriesStartOnTimeBetweenListens) {
  site_.EnablePort(1, 0);
  struct Logger {
    std::string id;
    int64_t base;
    int interval;
  };
  const std::vector<Logger> loggers = {{"1000011", 7, 300},  {"1000012", 37, 300}, {"1000013", 67, 300},
                                       {"1000014", 97, 300}, {"1000015", 127, 300}, {"1000016", 20, 120}};
  int n = 0;
  for (const Logger& l : loggers) {
    site_.AddLogger({l.id, std::to_string(700 + n++), int32_t(kDay0 + l.base), l.interval});
    site_.plays[l.id] = {12, {0}};
  }
  Start();
  RunUntil(kDay0 + 20 * M);
  for (const Logger& l : loggers) {
    std::vector<int64_t> due;
    for (int64_t t = kDay0 + l.base; t < kDay0 + 20 * M - 30; t += l.interval) due.push_back(t);
    ExpectStarts(l.id, due, kDay0, kDay0 + 20 * M - 30);
  }
}

// A call whose archive cannot be written waits out the retrying open (30 s) inside the
// collection, on the window thread. The heartbeat goes on through the wait: the instance
// status file is rewritten each second (a partner takes over after 90 s of silence), and
// nothing is put to the operator in a box.
TEST_F(FrameScheduleTest, HeartbeatGoesOnThroughARetryingWait) {
  site_.AddLogger({"1000001", "100", int32_t(kDay0 + 60), 3600});
  Start();
  RunUntil(kDay0 + 30);
  test::PlayingChannel* c = site_.channels[0];
  const std::string status = site_.DataFolder() + "/AUTONorth.PLS";
  int64_t waited = 0, stale = -1;
  c->archivePending = true;
  c->writeArchives = [&] {
    const int64_t from = Ctx().UtcNow();
    CTextFile f;
    EXPECT_FALSE(f.OpenWithRetry(site_.DataFolder(), OpenFlag::kWrite));  // a folder is no file
    waited = Ctx().UtcNow() - from;
    const std::string bytes = test::ReadFileBytes(status);
    if (bytes.size() >= kStatusHeaderSize)
      stale = Ctx().UtcNow() - int64_t(GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + kStatusTimeOffset));
    return int8_t(-1);
  };
  RunUntil(kDay0 + 200);
  EXPECT_GE(waited, 29);
  EXPECT_GE(stale, 0);
  EXPECT_LE(stale, 1);
  EXPECT_GE(frame_->Schedule().nestedHeartbeats, 28);
  EXPECT_TRUE(ctx_.reports.empty());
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

// The pending messages are walked by the message-port run collected first after the mark
// was set, and only by it: the mark goes with that run, and later runs leave a message
// that has become pending since alone.
TEST_F(FrameScheduleTest, PendingMessagesAreWalkedByTheFirstMessageRunOnly) {
  site_.EnablePort(0, 9);
  LoggerSpec sender;
  sender.id = "SMS0001";
  sender.model = 63;
  sender.autoCalling = 0;
  sender.sms = "+447700900777";
  site_.AddLogger(sender);
  // A day message (four raw samples of the given day of January 2024) that once failed to
  // reach the archive.
  auto dayMessage = [&](int day) {
    SmsRecord r;
    r.SetSender(sender.sms);
    char when[32];
    std::snprintf(when, sizeof when, "24 01 %02d 09 00 00", day + 1);
    r.SetTimeText(when);
    r.SetDcs(0xF4);
    r.SetMessageType(1);
    r.SetTypeExtra(12);
    const uint16_t date = uint16_t((day + 1) | (1 << 5) | (24 << 9)), chans = 0x101;
    const uint8_t data[12] = {uint8_t(date), uint8_t(date >> 8), uint8_t(chans), uint8_t(chans >> 8), 1, 0, 2, 0, 3, 0, 4, 0};
    r.SetData(data, sizeof data);
    r.SetStatus(kSmsArchiveWriteFailed);
    return r;
  };
  auto pending = [&] {
    std::vector<std::string> times;
    CSmsStore store(kSmsPendingStoreName);
    SmsRecord r;
    for (int64_t at = store.LoadAndReadFirst(r.Bytes(), r.Size()); at >= 0; at = store.ReadNext(r.Bytes(), r.Size()))
      times.push_back(r.TimeText());
    return times;
  };
  Start();
  ASSERT_EQ(frame_->GetProcessUnprocessed(), 1) << "set at start";
  ASSERT_EQ(CSmsStore(kSmsPendingStoreName).AddRecord(dayMessage(8)), 1);
  RunUntil(kStart + 400);  // the port's first listing (due at its 300 s slot) is collected
  EXPECT_TRUE(pending().empty()) << "walked and archived";
  EXPECT_EQ(frame_->GetProcessUnprocessed(), 0);
  EXPECT_FALSE(frame_->Schedule().processingRunning);

  ASSERT_EQ(CSmsStore(kSmsPendingStoreName).AddRecord(dayMessage(9)), 1);
  RunUntil(kStart + 700);  // the next listing
  EXPECT_EQ(pending().size(), 1u) << "not walked again until asked";
  frame_->SetProcessUnprocessed(1);
  RunUntil(kStart + 1000);
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(frame_->Schedule().processingRunning);
}

// The panel's Abort is offered only where OnPortAbort would do something.
TEST_F(FrameScheduleTest, AbortIsLiveOnlyWhereThereIsSomethingToStop) {
  site_.EnablePort(1, 21);
  site_.EnablePort(2, 19);
  SetConfig(&site_.Config());
  std::map<int, test::ScriptedChannel*> channels;
  CMainFrame frame("dialhome");
  frame.Create(
      [&channels](const CommsChannelSettings& s) {
        auto c = std::make_unique<test::ScriptedChannel>(s);
        channels[s.portSlot] = c.get();
        return c;
      },
      [](const std::string&, const std::string&, const COfficeNames*) { return std::make_unique<CErrorFileStandIn>(); });
  struct Case {
    const char* what;
    int slot;
    uint8_t channelState;
    uint8_t callState;
    int available;
    int noReply;
    bool live;
  };
  const Case cases[] = {
      {"idle modem", 0, kChannelReady, kCallNone, 1, 0, false},
      {"entry merely held", 0, kChannelReady, kCallAssigned, 1, 0, false},
      {"call running", 0, kChannelReady, kCallInProgress, 1, 0, true},
      {"call running on a port still opening", 0, kChannelOpening, kCallInProgress, 1, 0, false},
      {"port that did not open", 0, kChannelPortNotOpen, kCallNone, 0, 9, false},
      {"modem stopped answering", 0, kChannelReady, kCallNone, 0, 8, true},
      {"modem marked off, not yet counted out", 0, kChannelReady, kCallNone, 0, 7, false},
      // The imports run inside the collection of their ports.
      {"folder import running", 1, kChannelReady, kCallCollecting, 1, 0, true},
      {"folder import due, not yet collected", 1, kChannelReady, kCallEnded, 1, 0, false},
      {"folder import idle", 1, kChannelReady, kCallNone, 1, 0, false},
      {"data-server import running", 2, kChannelReady, kCallCollecting, 1, 0, true},
      {"data-server import idle", 2, kChannelReady, kCallAssigned, 1, 0, false},
      {"modem call being collected", 0, kChannelReady, kCallCollecting, 1, 0, false},
  };
  for (const Case& c : cases) {
    test::ScriptedChannel* ch = channels.at(c.slot);
    ch->SetChannelState(c.channelState);
    ch->Hold(nullptr, c.callState);
    ch->SetAvailable(c.available);
    ch->SetNoReplyCount(c.noReply);
    EXPECT_EQ(frame.IsAbortLive(c.slot), c.live) << c.what;
  }
  EXPECT_FALSE(frame.IsAbortLive(5)) << "a slot without a channel";
}

}  // namespace
}  // namespace dh
