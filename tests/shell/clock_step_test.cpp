// The computer's clock stepped while the frame runs (the wall clock moves, the boot clock
// does not): no logger waits past its interval, and none is called twice for one slot.
#include <fstream>
#include <iterator>

#include "shell/call_list.h"
#include "tests/shell/frame_schedule_test.h"

namespace dh {
namespace {

using test::kDay0;
using test::kStart;

constexpr int64_t M = 60;

test::LoggerSpec Logger(const std::string& id, int64_t base, int32_t interval) {
  test::LoggerSpec l;
  l.id = id;
  l.phone = id.substr(4);
  l.base = int32_t(base);
  l.interval = interval;
  return l;
}
test::CallPlay Answers(int16_t result) {
  test::CallPlay p;
  p.results = {result};
  return p;
}

// A wall clock that an operator (or a time service that steps) can set: the steady and
// boot clocks run on untouched.
class SteppableClock : public VirtualContext {
 public:
  using VirtualContext::VirtualContext;
  int64_t UtcNow() override { return VirtualContext::UtcNow() + step + offset; }
  int64_t step = 0;
  // The offset of the machine whose tick runs (SiteTicker).
  int64_t offset = 0;
};

// One frame ticking with its own configuration and its own wall clock: an installation on
// a machine whose clock is `offset` seconds off the reference.
class SiteTicker : public ITimerClient {
 public:
  SiteTicker(test::FrameInstallation& site, SteppableClock& clock, int64_t offset)
      : site_(site), clock_(clock), offset_(offset), frame_(site.MakeFrame()) {}
  void OnTimer(int id) override {
    SetConfig(&site_.Config());
    clock_.offset = offset_;
    frame_->OnTimer(id);
    clock_.offset = 0;
  }
  CMainFrame& Frame() { return *frame_; }

 private:
  test::FrameInstallation& site_;
  SteppableClock& clock_;
  int64_t offset_;
  std::unique_ptr<CMainFrame> frame_;
};

class ClockStepTest : public test::FrameTimeTest {
 protected:
  ClockStepTest() : a_(dir_.path() + "/a"), b_(dir_.path() + "/b"), clock_(kStart), onClock_(clock_) {
    for (auto* s : {&a_, &b_}) s->EnablePort(0, 0);
    clock_.programFolder = dir_.path();
    clock_.timerHost = &clock_;
    clock_.random = [this] { return uint32_t(rng_()); };
  }
  ~ClockStepTest() override {
    for (auto& t : tickers_) clock_.KillTimer(t.get(), 1);
  }
  SiteTicker* Launch(test::FrameInstallation& site, int64_t offset = 0) {
    tickers_.push_back(std::make_unique<SiteTicker>(site, clock_, offset));
    clock_.SetTimer(tickers_.back().get(), 1, 500);
    return tickers_.back().get();
  }
  void RunFor(int64_t seconds) { clock_.Advance(seconds * 1000); }
  // The wall clock's second now (the reference machine's).
  int64_t Wall() { return clock_.UtcNow(); }
  // Calls of a logger started after the first `skip` calls of the installation.
  static std::vector<int64_t> StartsAfter(const test::FrameInstallation& site, const std::string& id, size_t skip) {
    std::vector<int64_t> out;
    for (size_t i = skip; i < site.starts.size(); ++i)
      if (site.starts[i].id == id) out.push_back(site.starts[i].at);
    return out;
  }
  // The schedule a logger's schedule-state file holds (due time -1 without one).
  static CallEntry Stored(const test::FrameInstallation& site, const std::string& id) {
    std::ifstream in(site.DataFolder() + "/R" + id.substr(0, 4) + "___/R" + id + "/R" + id + ".acl", std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), {});
    CallEntry e;
    e.DueTime = -1;
    if (b.size() >= kScheduleStateSize) DecodeScheduleState(reinterpret_cast<const uint8_t*>(b.data()), e);
    return e;
  }
  static int32_t StoredDue(const test::FrameInstallation& site, const std::string& id) { return Stored(site, id).DueTime; }

  test::FrameInstallation a_, b_;  // outlive the frames
  SteppableClock clock_;
  ScopedContext onClock_;
  std::vector<std::unique_ptr<SiteTicker>> tickers_;
};

// Set back an hour: the 2-minute logger is dialled within its interval, not an hour later,
// and the hourly one at the same distance from the step as before it; the moved due times
// are in the schedule-state files, so a restart keeps them.
TEST_F(ClockStepTest, SetBackAnHourTheLoggersAreCalledWithinTheirIntervals) {
  test::FrameInstallation& site = a_;
  site.AddLogger(Logger("1000001", kDay0, 120));
  site.AddLogger(Logger("1000002", kDay0, 3600));
  Launch(site);
  RunFor(kDay0 + 30 * M + 30 - kStart);  // 00:30:30, the 2-minute logger called at 00:30
  ASSERT_FALSE(StartsAfter(site, "1000001", 0).empty());
  ASSERT_EQ(site.starts.back().at, kDay0 + 30 * M);
  const int32_t hourlyDue = StoredDue(site, "1000002");
  ASSERT_EQ(hourlyDue, kDay0 + 3600);

  const int64_t steppedAt = Wall() - 3600;
  const size_t before = site.starts.size();
  clock_.step = -3600;
  RunFor(180);
  const std::vector<int64_t> calls = StartsAfter(site, "1000001", before);
  ASSERT_FALSE(calls.empty()) << "the 2-minute logger was not called within 180 s of the step";
  EXPECT_LE(calls.front() - steppedAt, 120);
  // Each slot once: no call of the 2-minute logger closer than its interval to the last.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i] - calls[i - 1], 120 - 1);
  // The wall clock is read in whole seconds: the step may show as a second less.
  EXPECT_GE(StoredDue(site, "1000002"), hourlyDue - 3600);
  EXPECT_LE(StoredDue(site, "1000002"), hourlyDue - 3599);
  // The hourly logger comes half an hour after the step, as it would have without it.
  RunFor(30 * M);
  const std::vector<int64_t> hourly = StartsAfter(site, "1000002", before);
  ASSERT_EQ(hourly.size(), 1u);
  // Its slot, or the next pass after the 2-minute logger's call of the same second.
  EXPECT_GE(hourly.front(), steppedAt + 30 * M - 30);
  EXPECT_LE(hourly.front(), steppedAt + 30 * M - 30 + 25);
}

// Set back an hour, 10 minutes after the loggers' base time: their schedules had begun, so
// they run on at their intervals, not from the base time again an hour later; a reload of
// the list from the loggers' records keeps that.
TEST_F(ClockStepTest, SetBackPastTheBaseTimeTheSchedulesRunOn) {
  test::FrameInstallation& site = a_;
  site.AddLogger(Logger("1000001", kDay0, 120));
  site.AddLogger(Logger("1000002", kDay0, 600));
  SiteTicker* ticker = Launch(site);
  RunFor(kDay0 + 10 * M + 30 - kStart);
  ASSERT_EQ(StartsAfter(site, "1000001", 0).back(), kDay0 + 10 * M);
  const size_t before = site.starts.size();
  const int64_t steppedAt = Wall() - 3600;
  clock_.step = -3600;
  RunFor(9 * M);
  // Between two calls, as the operator reloads the list.
  SetConfig(&site.Config());
  ticker->Frame().ReloadAndResetChannels();
  RunFor(11 * M);
  for (const auto& [id, interval] : {std::pair{"1000001", 120}, std::pair{"1000002", 600}}) {
    SCOPED_TRACE(id);
    const std::vector<int64_t> calls = StartsAfter(site, id, before);
    ASSERT_FALSE(calls.empty()) << "not called after the step";
    // The one port's calls of 20 s each may hold a call back a little.
    EXPECT_LE(calls.front() - steppedAt, interval + 45);
    for (size_t i = 1; i < calls.size(); ++i) {
      EXPECT_GE(calls[i] - calls[i - 1], interval - 1);
      EXPECT_LE(calls[i] - calls[i - 1], interval + 45) << "call " << i;
    }
    EXPECT_GE(calls.size(), size_t(20 * M / (interval + 45)));
  }
}

// Set forward an hour: every logger overdue is called once, then at its next slots; none
// is called again for each slot the step jumped over.
TEST_F(ClockStepTest, SetForwardEachOverdueCallIsMadeOnce) {
  test::FrameInstallation& site = a_;
  site.AddLogger(Logger("1000001", kDay0, 120));
  site.AddLogger(Logger("1000002", kDay0, 600));
  site.AddLogger(Logger("1000003", kDay0, 3600));
  Launch(site);
  RunFor(kDay0 + 5 * M - kStart);
  const size_t before = site.starts.size();
  clock_.step = 3600;
  const int64_t steppedAt = Wall();
  RunFor(170);
  // Each call lasts 20 s on the one port: the three overdue ones in the first minute, and
  // the 2-minute logger once more at its next slot (01:06, or when the port is free).
  EXPECT_EQ(StartsAfter(site, "1000002", before).size(), 1u);
  EXPECT_EQ(StartsAfter(site, "1000003", before).size(), 1u);
  const std::vector<int64_t> often = StartsAfter(site, "1000001", before);
  ASSERT_EQ(often.size(), 2u);
  EXPECT_LE(often[0] - steppedAt, 60);
  EXPECT_GE(often[1], steppedAt + M);
}

// A standby takes over from an active whose clock ran 10 minutes ahead of its own: the due
// times in the schedule-state files lie up to 10 minutes further off than their intervals,
// a retry of a failed call too; each logger is called within its interval of the takeover
// (and the call or two the one port makes before it).
TEST_F(ClockStepTest, TakeoverFromAPartnerWhoseClockRanAheadCallsEachLoggerWithinItsInterval) {
  for (auto* s : {&a_, &b_}) s->Record().SetU8(cfg::kMirror, 1);
  a_.Record().SetText(cfg::kMirror + 1, 129, b_.DataFolder());
  b_.Record().SetText(cfg::kMirror + 1, 129, a_.DataFolder());
  const struct {
    const char* id;
    int32_t interval;
    int16_t result;
  } loggers[] = {{"1000001", 120, 0}, {"1000002", 600, 0}, {"1000003", 600, 3}, {"1000004", 3600, 0}};
  for (auto* s : {&a_, &b_})
    for (const auto& l : loggers) {
      s->AddLogger(Logger(l.id, kDay0, l.interval));
      s->plays[l.id] = Answers(l.result);
    }
  const int64_t ahead = 600;
  SiteTicker* active = Launch(a_, ahead);
  RunFor(60);
  SiteTicker* standby = Launch(b_);
  // The active fails its 02:10 call of the third logger (its clock): the retry it writes is
  // due 180 s later by its clock, 780 s by the standby's. It stops straight after.
  RunFor(kDay0 + 2 * 3600 - kStart - 60);
  int i = 0;
  for (; i < 1200 && Stored(b_, "1000003").RetryCount == 0; ++i) RunFor(1);
  ASSERT_LT(i, 1200);
  ASSERT_EQ(active->Frame().GetRunSettings().calling, kCallingActive);
  ASSERT_EQ(standby->Frame().GetRunSettings().calling, kCallingStandby);
  ASSERT_TRUE(b_.starts.empty());
  clock_.KillTimer(active, 1);
  const int64_t stop = Wall();
  const size_t before = b_.starts.size();
  int64_t tookOver = -1;
  for (i = 0; i < 200 && tookOver < 0; ++i) {
    RunFor(1);
    if (standby->Frame().GetRunSettings().calling == kCallingActive) tookOver = Wall();
  }
  ASSERT_GE(tookOver, 0);
  EXPECT_LE(tookOver - stop, 95);
  RunFor(3600 + 60);
  for (const auto& l : loggers) {
    SCOPED_TRACE(l.id);
    const std::vector<int64_t> calls = StartsAfter(b_, l.id, before);
    ASSERT_FALSE(calls.empty());
    EXPECT_LE(calls.front() - tookOver, l.interval + 45);
  }
}

}  // namespace
}  // namespace dh
