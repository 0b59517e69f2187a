// Tests of work that runs beside the window thread: the test's thread plays the window's
// loop, running what the workers post back (in real time) until the work it started says
// it is done. The virtual clocks do not move meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/context.h"

namespace dh::test {

// Runs posted work until done() holds or limitMs of real time have passed; between runs
// after each round of it. True when done() holds.
inline bool RunLoopUntil(VirtualContext& ctx, const std::function<bool()>& done, int64_t limitMs = 60000,
                           const std::function<void()>& between = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done() && std::chrono::steady_clock::now() < end) {
    ctx.AwaitPosted(50);
    if (between) between();
  }
  return done();
}

}  // namespace dh::test
