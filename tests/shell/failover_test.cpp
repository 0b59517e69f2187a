// Two installations that stand in for each other: crossed data and mirror folders, one
// virtual clock, each frame ticking with its own configuration in force.
#include <filesystem>
#include <fstream>

#include "tests/shell/frame_schedule_test.h"

namespace dh {
namespace {

using test::kDay0;
using test::LoggerSpec;

TEST(FailoverDecision, Table) {
  struct Case {
    uint8_t calling;
    bool partner;
    int state;
    int header;
    int64_t waitUntil;
    uint8_t calling2;
    bool markDead;
    bool reload;
    int64_t waitUntil2;
  };
  const int64_t now = 1000;
  const Case cases[] = {
      {255, false, -1, -1, -1, 1, false, false, -1},  // no partner: active, states kept
      {255, true, -1, -1, -1, 255, false, false, -1},
      {255, true, 3, 3, -1, 255, false, false, -1},
      {255, true, 4, 3, -1, 1, true, true, -1},       // stale partner: mark it, take over
      {255, true, 4, 4, -1, 1, false, true, -1},      // already marked
      {255, true, 0, 0, -1, 1, false, true, -1},
      {255, true, 1, 1, -1, 1, false, true, -1},
      {255, true, 2, 2, -1, 255, false, false, 1002},  // both standing by: wait first
      {255, true, 2, 2, 1002, 255, false, false, 1002},
      {255, true, 2, 2, 1000, 1, false, true, -1},     // still 2 after the wait
      {1, true, 3, 3, -1, 255, false, false, -1},
      {1, true, 2, 2, -1, 1, false, false, -1},
      {1, false, 3, 3, -1, 1, false, false, -1},
      {0, true, 3, 3, -1, 0, false, false, -1},
  };
  for (const Case& c : cases) {
    FailoverInput in;
    in.calling = c.calling;
    in.partnerConfigured = c.partner;
    in.partnerState = c.state;
    in.partnerHeaderState = c.header;
    in.now = now;
    in.standbyWaitUntil = c.waitUntil;
    in.randomWait = 2;
    const FailoverOutcome out = DecideFailover(in);
    SCOPED_TRACE(testing::Message() << int(c.calling) << " " << c.partner << " " << c.state << " " << c.waitUntil);
    EXPECT_EQ(out.calling, c.calling2);
    EXPECT_EQ(out.markPartnerDead, c.markDead);
    EXPECT_EQ(out.reloadStates, c.reload);
    EXPECT_EQ(out.standbyWaitUntil, c.waitUntil2);
  }
}

// One frame ticking with its own configuration.
class Ticker : public ITimerClient {
 public:
  Ticker(test::FrameInstallation& site, std::unique_ptr<CMainFrame> frame) : site_(site), frame_(std::move(frame)) {}
  void OnTimer(int id) override {
    SetConfig(&site_.Config());
    frame_->OnTimer(id);
  }
  CMainFrame& Frame() { return *frame_; }

 private:
  test::FrameInstallation& site_;
  std::unique_ptr<CMainFrame> frame_;
};

class FailoverTest : public test::FrameTimeTest {
 protected:
  FailoverTest() : a_(dir_.path() + "/a"), b_(dir_.path() + "/b") {
    for (auto* s : {&a_, &b_}) s->EnablePort(0, 0);
    Cross(a_, b_);
    Cross(b_, a_);
    for (auto* s : {&a_, &b_}) s->AddLogger({"1000001", "100", 0, 3600});
  }
  ~FailoverTest() override {
    for (auto& t : tickers_) ctx_.KillTimer(t.get(), 1);
  }
  static void Cross(test::FrameInstallation& self, test::FrameInstallation& partner) {
    self.Record().SetU8(cfg::kMirror, 1);
    self.Record().SetText(cfg::kMirror + 1, 129, partner.DataFolder());
  }
  Ticker* Launch(test::FrameInstallation& site) {
    tickers_.push_back(std::make_unique<Ticker>(site, site.MakeFrame()));
    ctx_.SetTimer(tickers_.back().get(), 1, 500);
    return tickers_.back().get();
  }
  // Killed: the frame stops ticking where it is and writes nothing more.
  void Kill(Ticker* t) { ctx_.KillTimer(t, 1); }
  static uint8_t Calling(Ticker* t) { return t->Frame().GetRunSettings().calling; }
  int StoredState(test::FrameInstallation& site) {
    std::ifstream in(site.DataFolder() + "/AUTONorth.PLS", std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), {});
    return b.size() >= 30 ? GetI16(reinterpret_cast<const uint8_t*>(b.data()) + 28) : -1;
  }

  test::FrameInstallation a_, b_;
  std::vector<std::unique_ptr<Ticker>> tickers_;
};

TEST_F(FailoverTest, StandbyTakesOverFromAStoppedPartnerAndContinuesItsSchedule) {
  Ticker* a = Launch(a_);
  RunUntil(kDay0 - 10);
  EXPECT_EQ(Calling(a), kCallingActive);
  Ticker* b = Launch(b_);
  RunUntil(kDay0 + 30);
  EXPECT_EQ(Calling(a), kCallingActive);
  EXPECT_EQ(Calling(b), kCallingStandby);
  EXPECT_EQ(StoredState(b_), 2);

  // A stops ticking at 02:00:40, after its 02:00 call; B takes over 90-93 s later.
  RunUntil(kDay0 + 2 * 3600 + 40);
  const int64_t stop = kDay0 + 2 * 3600 + 40;
  Kill(a);
  RunUntil(stop + 89);
  EXPECT_EQ(Calling(b), kCallingStandby);
  RunUntil(stop + 93);
  EXPECT_EQ(Calling(b), kCallingActive);
  EXPECT_EQ(StoredState(a_), 4);
  EXPECT_EQ(StoredState(b_), 3);

  // Each hour's slot is called once by the two together, none twice.
  RunUntil(kDay0 + 6 * 3600 + 60);
  std::map<int64_t, int> perSlot;
  for (auto* site : {&a_, &b_})
    for (const auto& s : site->starts)
      if (s.at >= kDay0) ++perSlot[s.at / 3600];
  EXPECT_EQ(perSlot.size(), 7u);
  for (const auto& [slot, n] : perSlot) EXPECT_EQ(n, 1) << "hour " << slot - kDay0 / 3600;

  // A restarted stays standby.
  Ticker* a2 = Launch(a_);
  RunUntil(kDay0 + 6 * 3600 + 300);
  EXPECT_EQ(Calling(a2), kCallingStandby);
  EXPECT_EQ(Calling(b), kCallingActive);
}

// The active one stopped (SIGSTOP) for two minutes across its 02:00 call: the partner takes
// over and makes that call. The resumed one finds the partner active at its first tick,
// before its scheduler looks at the list it held, so the slot is not called twice.
TEST_F(FailoverTest, AResumedActiveGivesWayBeforeItCallsAnything) {
  Ticker* a = Launch(a_);
  RunUntil(kDay0 - 10);
  Launch(b_);
  RunUntil(kDay0 + 2 * 3600 - 60);
  ASSERT_EQ(Calling(a), kCallingActive);
  const size_t aStarts = a_.starts.size();
  Kill(a);
  RunUntil(kDay0 + 2 * 3600 + 60);
  ASSERT_EQ(StoredState(b_), kInstanceActive);
  ctx_.SetTimer(a, 1, 500);
  RunUntil(kDay0 + 2 * 3600 + 300);
  EXPECT_EQ(a_.starts.size(), aStarts);
  EXPECT_EQ(Calling(a), kCallingStandby);
  EXPECT_EQ(StoredState(b_), kInstanceActive);
  std::map<int64_t, int> perSlot;
  for (auto* site : {&a_, &b_})
    for (const auto& st : site->starts)
      if (st.at >= kDay0) ++perSlot[st.at / 3600];
  for (const auto& [slot, n] : perSlot) EXPECT_EQ(n, 1) << "hour " << slot - kDay0 / 3600;
}

// The active one's machine sleeps five minutes across its 02:00 call (its steady clock
// stands still meanwhile); the partner, on a machine that ran on, marked it dead and took
// over. The resumed one takes the partner's file at its word as after a stop: it stands by
// without calling, and never writes "active" over the mark.
TEST_F(FailoverTest, AResumedActiveAfterASuspendGivesWay) {
  CInstanceStatusFile partner("North", b_.DataFolder());
  ASSERT_TRUE(partner.WriteState(kInstanceStandby));
  Ticker* a = Launch(a_);
  RunUntil(kDay0 + 2 * 3600 - 60);
  ASSERT_EQ(Calling(a), kCallingActive);
  ASSERT_EQ(StoredState(a_), kInstanceActive);
  const size_t aStarts = a_.starts.size();

  ctx_.Suspend(300'000);
  const uint8_t dead[2] = {kInstanceDead, 0};
  ASSERT_TRUE(WriteStatusFileInPlace(a_.DataFolder() + "/AUTONorth.PLS", kStatusStateOffset, dead, sizeof dead));
  ASSERT_TRUE(partner.WriteState(kInstanceActive));

  for (int second = 0; second < 60; ++second) {
    RunUntil(ctx_.UtcNow() + 1);
    partner.WriteState(kInstanceActive);
    ASSERT_NE(StoredState(a_), kInstanceActive) << second;
  }
  EXPECT_EQ(Calling(a), kCallingStandby);
  EXPECT_EQ(StoredState(a_), kInstanceStandby);
  EXPECT_EQ(a_.starts.size(), aStarts);
}

TEST_F(FailoverTest, StartedInTheSameInstantOneBecomesActive) {
  for (uint32_t seed : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u}) {
    SCOPED_TRACE(seed);
    rng_.seed(seed);
    for (auto& t : tickers_) ctx_.KillTimer(t.get(), 1);
    tickers_.clear();
    for (auto* s : {&a_, &b_}) std::filesystem::remove(s->DataFolder() + "/AUTONorth.PLS");
    const int64_t start = ctx_.UtcNow();
    Ticker* a = Launch(a_);
    Ticker* b = Launch(b_);
    // Running from about 32 s after the start; one is active within 10 s of that.
    RunUntil(start + 32 + 10);
    for (int i = 0; i < 20; ++i) {
      RunUntil(ctx_.UtcNow() + 1);
      EXPECT_EQ((Calling(a) == kCallingActive) + (Calling(b) == kCallingActive), 1) << "second " << i;
    }
  }
}

TEST_F(FailoverTest, UnreachableOrTornPartnerFileGivesNoEarlyTakeover) {
  Ticker* a = Launch(a_);
  RunUntil(kDay0 - 10);
  Ticker* b = Launch(b_);
  RunUntil(kDay0 + 60);
  ASSERT_EQ(Calling(b), kCallingStandby);
  // A torn file, once: A writes a whole one again in the next second.
  std::filesystem::resize_file(a_.DataFolder() + "/AUTONorth.PLS", 20);
  RunUntil(kDay0 + 200);
  EXPECT_EQ(Calling(b), kCallingStandby);
  EXPECT_EQ(Calling(a), kCallingActive);

  // The mirror folder unreachable: nothing before 90 s.
  b_.Record().SetText(cfg::kMirror + 1, 129, dir_.path() + "/nowhere/data");
  SetConfig(&b_.Config());
  b->Frame().OpenStatusFiles();
  const int64_t lost = ctx_.UtcNow();
  RunUntil(lost + 88);
  EXPECT_EQ(Calling(b), kCallingStandby);
}

TEST_F(FailoverTest, MirrorThatIsTheDataFolderMeansNoPartnerSaidOnce) {
  a_.Record().SetText(cfg::kMirror + 1, 129, a_.DataFolder());
  std::vector<std::string> reports;
  ctx_.report = [&](ReportLevel, const std::string& t) { reports.push_back(t); };
  Ticker* a = Launch(a_);
  RunUntil(kDay0 + 120);
  EXPECT_EQ(Calling(a), kCallingActive);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [](const std::string& t) { return t.find("mirror folder") != std::string::npos; }),
            1);
}

// The machine's clock set forward or back while both keep running: wall-clock time moves by
// a step, the steady clock does not.
class SteppingClock : public VirtualContext {
 public:
  using VirtualContext::VirtualContext;
  int64_t UtcNow() override { return VirtualContext::UtcNow() + step; }
  int64_t step = 0;
};

TEST_F(FailoverTest, ClockStepsCauseNoTakeover) {
  SteppingClock clock(test::kStart);
  clock.programFolder = dir_.path();
  clock.timerHost = &clock;
  clock.random = [this] { return uint32_t(rng_()); };
  ScopedContext onClock(clock);
  std::vector<std::unique_ptr<Ticker>> tickers;
  auto launch = [&](test::FrameInstallation& site) {
    tickers.push_back(std::make_unique<Ticker>(site, site.MakeFrame()));
    clock.SetTimer(tickers.back().get(), 1, 500);
    return tickers.back().get();
  };
  auto runFor = [&](int64_t seconds) { clock.Advance(seconds * 1000); };
  Ticker* a = launch(a_);
  runFor(60);
  Ticker* b = launch(b_);
  runFor(60);
  ASSERT_EQ(Calling(a), kCallingActive);
  ASSERT_EQ(Calling(b), kCallingStandby);

  const int64_t steps[] = {+300, -3600, +95, -1, +86400};
  for (int64_t step : steps) {
    SCOPED_TRACE(step);
    clock.step += step;
    for (int i = 0; i < 20; ++i) {
      runFor(10);
      EXPECT_EQ(Calling(a), kCallingActive) << i;
      EXPECT_EQ(Calling(b), kCallingStandby) << i;
    }
    EXPECT_EQ(StoredState(a_), 3);
    EXPECT_EQ(StoredState(b_), 2);
  }
  for (auto& t : tickers) clock.KillTimer(t.get(), 1);
}

}  // namespace
}  // namespace dh
