// Work that goes on beside the window thread, driven to its end by a test: the step is
// started, and what its work posts back is run from the test's loop (the virtual context's
// or the real one) until the step says it is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/context.h"

namespace dh::test {

// Runs what was posted until done is set or realMs (real time) have passed; true when done.
inline bool RunPostedUntil(const bool& done, int64_t realMs = 120000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done && std::chrono::steady_clock::now() < until) {
    if (auto* v = dynamic_cast<VirtualContext*>(&Ctx())) {
      v->AwaitPosted(20);
    } else {
      Ctx().posted->WaitFor(20);
      Ctx().DeliverPosted();
    }
  }
  return done;
}

// Runs posted work until done() holds or limitMs of real time have passed, calling between
// after each round of it. The virtual clocks do not move meanwhile. True when done() holds.
inline bool RunLoopUntil(VirtualContext& ctx, const std::function<bool()>& done, int64_t limitMs = 60000,
                         const std::function<void()>& between = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done() && std::chrono::steady_clock::now() < end) {
    ctx.AwaitPosted(50);
    if (between) between();
  }
  return done();
}

// Starts a step that calls its done once, and runs what it posts until it has.
inline bool RunStep(const std::function<void(std::function<void()>)>& start, int64_t realMs = 120000) {
  bool done = false;
  start([&done] { done = true; });
  return RunPostedUntil(done, realMs);
}

}  // namespace dh::test
