#include "platform/context.h"

#include <gtest/gtest.h>

#include <vector>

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
