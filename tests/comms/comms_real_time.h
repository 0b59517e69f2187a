// Real clocks with the engine's timers fired by a loop that sleeps until the next one is
// due: for tests and benchmarks that run the engine against a peer in real time.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "platform/context.h"

namespace dh::test {

class RealTimeContext : public SystemContext, public ITimerHost {
 public:
  RealTimeContext() { timerHost = this; }
  bool SetTimer(ITimerClient* client, int id, int intervalMs) override {
    if (intervalMs <= 0) return false;
    timers_[{client, id}] = {intervalMs, SteadyMs() + intervalMs};
    return true;
  }
  void KillTimer(ITimerClient* client, int id) override { timers_.erase({client, id}); }

  // Fires due timers until done() holds or the limit passes.
  template <class Done>
  bool RunUntil(Done done, int64_t limitMs) {
    const int64_t end = SteadyMs() + limitMs;
    while (!done()) {
      if (SteadyMs() >= end || timers_.empty()) return false;
      auto next = timers_.begin();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.second < next->second.second) next = it;
      const int64_t wait = next->second.second - SteadyMs();
      if (wait > 0) SleepMs(wait);
      next->second.second = SteadyMs() + next->second.first;
      auto key = next->first;
      key.first->OnTimer(key.second);
    }
    return true;
  }

 private:
  // (client, id) -> (interval, due time)
  std::map<std::pair<ITimerClient*, int>, std::pair<int, int64_t>> timers_;
};

}  // namespace dh::test
