// Real clocks with the engine's timers fired by a loop that waits until the next one is
// due, and wakes early for a watched descriptor that becomes readable: for tests and
// benchmarks that run the engine against a peer in real time.
#pragma once

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/beside_work.h"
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
  bool WatchFd(ITimerClient* client, int id, int fd) override {
    if (!client || fd < 0) return false;
    watches_[{client, id}] = fd;
    return true;
  }
  void UnwatchFd(ITimerClient* client, int id) override { watches_.erase({client, id}); }

  // A loaded machine: a timer that repeats fires again no sooner than this many ms after
  // it last fired (0: at its own interval). One-shot wakes are killed when they fire and
  // are not held back.
  int stretchRepeatsMs = 0;

  // Time spent in the clients' handlers (the window thread's busy time), and the longest
  // single handler call, in ms.
  double busyMs = 0;
  double longestCallMs = 0;
  // The same in the thread's own processor time: what the handlers cost, without the time
  // the machine gave to other processes meanwhile.
  double busyCpuMs = 0;
  double longestCallCpuMs = 0;

  // Fires due timers and ready watches until done() holds or the limit passes.
  template <class Done>
  bool RunUntil(Done done, int64_t limitMs) {
    const int64_t end = SteadyMs() + limitMs;
    while (!done()) {
      // What work beside the window thread posted back runs from the loop, as the
      // toolkit's would run it.
      if (DeliverPosted() > 0) continue;
      if (SteadyMs() >= end || (timers_.empty() && watches_.empty() && BesideWork::Running() == 0 && posted->Empty()))
        return false;
      auto next = timers_.begin();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.second < next->second.second) next = it;
      // Looked at again at least every 20 ms for posted work.
      const int64_t due = timers_.empty() ? end - SteadyMs() : next->second.second - SteadyMs();
      const int64_t wait = std::min<int64_t>(due, 20);
      if (wait > 0 && WaitForWatches(wait)) continue;
      if (due > wait) continue;
      if (timers_.empty()) continue;
      auto key = next->first;
      next->second.second = SteadyMs() + std::max(next->second.first, stretchRepeatsMs);
      Timed([&] { key.first->OnTimer(key.second); });
    }
    return true;
  }

 private:
  static double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
  }
  template <class Call>
  void Timed(Call call) {
    // The processor-time readings are system calls of their own: they stay outside the
    // wall time of the call.
    const double cpu0 = ThreadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    {
      const HandlerScope handler(*this);
      call();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ThreadCpuMs() - cpu0;
    busyMs += ms;
    longestCallMs = std::max(longestCallMs, ms);
    busyCpuMs += cpu;
    longestCallCpuMs = std::max(longestCallCpuMs, cpu);
  }

  // Waits up to ms for a watched descriptor; true when it called some back.
  bool WaitForWatches(int64_t ms) {
    if (watches_.empty()) {
      SleepMs(ms);
      return false;
    }
    std::vector<std::pair<ITimerClient*, int>> keys;
    std::vector<struct pollfd> fds;
    for (const auto& [key, fd] : watches_) {
      keys.push_back(key);
      fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), int(ms)) <= 0) return false;
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents != 0 && watches_.count(keys[i])) Timed([&] { keys[i].first->OnReadable(keys[i].second); });
    return true;
  }

  // (client, id) -> (interval, due time)
  std::map<std::pair<ITimerClient*, int>, std::pair<int, int64_t>> timers_;
  std::map<std::pair<ITimerClient*, int>, int> watches_;
};

}  // namespace dh::test
