#include "platform/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/beside_work.h"

namespace dh {
namespace {

struct Recorder : ITimerClient {
  VirtualContext* ctx;
  std::vector<std::pair<int, int64_t>> fired;
  void OnTimer(int id) override { fired.emplace_back(id, ctx->SteadyMs()); }
};

TEST(VirtualContextTest, TimersFireInTimeOrderAndStopWhenKilled) {
  VirtualContext ctx(1000);
  Recorder r;
  r.ctx = &ctx;
  ctx.SetTimer(&r, 10, 100);
  ctx.SetTimer(&r, 11, 250);
  ctx.Advance(500);
  std::vector<std::pair<int, int64_t>> want = {{10, 100}, {10, 200}, {11, 250}, {10, 300},
                                               {10, 400}, {10, 500}, {11, 500}};
  EXPECT_EQ(r.fired, want);
  ctx.KillTimer(&r, 10);
  r.fired.clear();
  ctx.Advance(250);
  EXPECT_EQ(r.fired, (std::vector<std::pair<int, int64_t>>{{11, 750}}));
  EXPECT_EQ(ctx.UtcNow(), 1000);  // 750 ms is not yet a second
  ctx.SleepMs(300);
  EXPECT_EQ(ctx.UtcNow(), 1001);
}

// A suspend moves the wall clock and the boot clock on; the steady clock and the timers on
// it stand still and go on from where they were after the resume.
TEST(VirtualContextTest, SuspendMovesOnlyTheWallAndBootClocks) {
  VirtualContext ctx(1000);
  Recorder r;
  r.ctx = &ctx;
  ctx.SetTimer(&r, 1, 1000);
  ctx.Advance(1500);
  ctx.Suspend(300'000);
  EXPECT_EQ(ctx.SteadyMs(), 1500);
  EXPECT_EQ(ctx.BootMs(), 301'500);
  EXPECT_EQ(ctx.UtcNow(), 1301);
  EXPECT_EQ(r.fired.size(), 1u);
  ctx.Advance(500);
  EXPECT_EQ(r.fired, (std::vector<std::pair<int, int64_t>>{{1, 1000}, {1, 2000}}));
  EXPECT_EQ(ctx.BootMs() - ctx.SteadyMs(), 300'000);
}

// A handler that waits by moving time on itself (a pump inside a timer) never has its own
// timer fired again inside it, as the toolkit never re-enters one: the others fire, and the
// held one fires once after its handler has returned. Posted work waits for the outermost
// loop, and runs in the order it was posted.
TEST(VirtualContextTest, ANestedWaitNeitherReentersItsTimerNorRunsPostedWork) {
  VirtualContext ctx(1000);
  ScopedContext scope(ctx);
  std::vector<std::string> seen;
  struct Pumping : ITimerClient {
    VirtualContext* ctx = nullptr;
    std::vector<std::string>* seen = nullptr;
    bool waited = false;
    void OnTimer(int id) override {
      seen->push_back((id == 1 ? "waiting@" : "other@") + std::to_string(ctx->SteadyMs()));
      if (id != 1 || waited) return;
      waited = true;
      ctx->Post([this] { seen->push_back("posted@" + std::to_string(ctx->SteadyMs())); });
      for (int i = 0; i < 10; ++i) ctx->Advance(50);  // a wait of 500 ms, pumped
    }
  } client;
  client.ctx = &ctx;
  client.seen = &seen;
  ctx.SetTimer(&client, 1, 100);
  ctx.SetTimer(&client, 2, 200);
  ctx.Advance(100);
  EXPECT_EQ(seen, (std::vector<std::string>{"waiting@100", "other@200", "other@400", "other@600", "posted@600"}));
  seen.clear();
  ctx.Advance(100);
  // Held back while its handler ran: once at once, then on its beat again.
  EXPECT_EQ(seen, (std::vector<std::string>{"waiting@600", "waiting@700"}));
}

// Work beside the window thread hands its result to the window thread from the loop; a
// second piece asked for while one is out is refused, and once its owner has gone its
// outcome is dropped.
TEST(BesideWorkTest, OutcomeComesFromTheLoopAndNotAfterItsOwnerWent) {
  VirtualContext ctx(1000);
  ScopedContext scope(ctx);
  int got = 0;
  {
    BesideWork work;
    ASSERT_TRUE(work.Start<int>([](const BesideStop&) { return 42; }, [&](int& r) { got = r; }));
    EXPECT_TRUE(work.Busy());
    EXPECT_FALSE(work.Start<int>([](const BesideStop&) { return 1; }, [&](int& r) { got = r; }));
    ASSERT_TRUE(ctx.posted->WaitFor(10000));
    EXPECT_EQ(got, 0);  // not before the loop runs it
    ctx.Advance(1);
    EXPECT_EQ(got, 42);
    EXPECT_FALSE(work.Busy());
  }
  {
    BesideWork work;
    ASSERT_TRUE(work.Start<int>(
        [&](const BesideStop& stop) {
          while (!stop.Requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return stop.Requested() ? -1 : 7;
        },
        [&](int& r) { got = r; }));
  }  // gone while its work ran: told to stop
  ASSERT_TRUE(BesideWork::WaitForAll(10000));
  ctx.Advance(1);
  EXPECT_EQ(got, 42);
}

// The program's close waits until what each piece of work holds is gone, not only until
// its work has returned: a captured object that takes its time going (a session closed in
// its destructor) is counted as running until it is gone, and the wait still ends at its
// limit when it is not.
TEST(BesideWorkTest, WaitForAllCoversWhatTheWorkHolds) {
  VirtualContext ctx(1000);
  ScopedContext scope(ctx);
  struct SlowToGo {
    SlowToGo(std::atomic<bool>* l, std::atomic<bool>* g) : let(l), gone(g) {}
    std::atomic<bool>* let;
    std::atomic<bool>* gone;
    ~SlowToGo() {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      while (!let->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      gone->store(true);
    }
  };
  const struct {
    const char* name;
    bool letGo;  // whether it may go before the wait
    int64_t waitMs;
  } cases[] = {
      {"gone within the wait", true, 60000},
      {"held past the wait's limit", false, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> let{c.letGo}, gone{false}, dropped{false};
    BesideWork work;
    {
      auto held = std::make_shared<SlowToGo>(&let, &gone);
      // The work ends only after the test has let go of its own copy, so the last one is
      // always the work's, however late this thread gets here.
      ASSERT_TRUE(work.Start<int>(
          [held, &dropped](const BesideStop&) {
            while (!dropped.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1;
          },
          [](int&) {}));
    }  // the work holds the only one now
    dropped.store(true);
    EXPECT_EQ(BesideWork::WaitForAll(c.waitMs), c.letGo);
    EXPECT_EQ(gone.load(), c.letGo);
    let.store(true);
    ASSERT_TRUE(BesideWork::WaitForAll(60000));
    EXPECT_TRUE(gone.load());
    ctx.Advance(1);
  }
}

TEST(VirtualContextTest, ScopedContextRestoresThePrevious) {
  PlatformContext* before = &Ctx();
  {
    VirtualContext v;
    ScopedContext s(v);
    EXPECT_EQ(&Ctx(), &v);
  }
  EXPECT_EQ(&Ctx(), before);
}

}  // namespace
}  // namespace dh
