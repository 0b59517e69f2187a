#include "platform/context.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace dh {

void PostedQueue::Push(std::function<void()> work) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.push_back(std::move(work));
    wake = wake_;
  }
  posted_.notify_all();
  if (wake) wake();
}

void PostedQueue::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
}

std::deque<std::function<void()>> PostedQueue::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<std::function<void()>> out;
  out.swap(work_);
  return out;
}

bool PostedQueue::Empty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return work_.empty();
}

bool PostedQueue::WaitFor(int64_t realMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return posted_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(realMs, 0)),
                          [this] { return !work_.empty(); });
}

int PlatformContext::DeliverPosted() {
  if (delivering_ || handlerDepth > 0) return -1;
  delivering_ = true;
  int count = 0;
  for (auto& work : posted->TakeAll()) {
    ++count;
    if (work) work();
  }
  delivering_ = false;
  return count;
}

uint32_t PlatformContext::Random() {
  if (random) return random();
  static std::mt19937 engine{std::random_device{}()};
  return uint32_t(engine());
}

int64_t SystemContext::UtcNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SystemContext::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t SystemContext::BootMs() {
  timespec t{};
  if (::clock_gettime(CLOCK_BOOTTIME, &t) != 0) return SteadyMs();
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void SystemContext::SleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

VirtualContext::VirtualContext(int64_t utcStart) : utcStart_(utcStart) {
  timerHost = this;
  report = [this](ReportLevel level, const std::string& text) { reports.emplace_back(level, text); };
}

void VirtualContext::SleepMs(int64_t ms) {
  ++sleepCalls;
  if (ms <= 0) return;
  sleptMs += ms;
  steadyMs_ += ms;
}

bool VirtualContext::SetTimer(ITimerClient* client, int id, int intervalMs) {
  if (!client || intervalMs <= 0) return false;
  timers_[{client, id}] = Timer{intervalMs, steadyMs_ + intervalMs};
  return true;
}

void VirtualContext::KillTimer(ITimerClient* client, int id) { timers_.erase({client, id}); }

bool VirtualContext::WatchFd(ITimerClient* client, int id, int fd) {
  if (!client || fd < 0) return false;
  watches_[{client, id}] = fd;
  return true;
}

void VirtualContext::UnwatchFd(ITimerClient* client, int id) { watches_.erase({client, id}); }

void VirtualContext::FireReadableWatches() {
  if (watches_.empty()) return;
  std::vector<std::pair<ITimerClient*, int>> ready;
  for (const auto& [key, fd] : watches_) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && p.revents != 0) ready.push_back(key);
  }
  // A handler may unwatch others: each is called only while still watched.
  for (const auto& key : ready)
    if (watches_.count(key)) {
      const HandlerScope handler(*this);
      key.first->OnReadable(key.second);
    }
}

namespace {
// Posted work runs whenever the loop has nothing due, so a chain of it (a job going on in
// slices) runs to its end before the clock reaches the next timer, as under the toolkit's
// idle source; a chain that never ends gives way after this many rounds.
constexpr int kPostedRoundsPerTurn = 10000;
}  // namespace

void VirtualContext::DeliverPostedChains() {
  for (int round = 0; round < kPostedRoundsPerTurn && DeliverPosted() > 0; ++round) {
  }
}

void VirtualContext::Advance(int64_t ms) {
  const int64_t end = steadyMs_ + ms;
  for (;;) {
    DeliverPostedChains();
    FireReadableWatches();
    // The earliest due timer at or before the end, not one whose handler runs; ties go by
    // key order.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (firing_.count(it->first)) {
        if (it->second.dueMs <= end) heldBack_.insert(it->first);
        continue;
      }
      if (it->second.dueMs <= end && (next == timers_.end() || it->second.dueMs < next->second.dueMs))
        next = it;
    }
    if (next == timers_.end()) break;
    if (next->second.dueMs > steadyMs_) steadyMs_ = next->second.dueMs;
    next->second.dueMs += next->second.intervalMs;
    auto key = next->first;
    // A timer held back by its own running handler fires once, not once for each interval
    // it missed.
    if (heldBack_.erase(key) && next->second.dueMs <= steadyMs_) next->second.dueMs = steadyMs_ + next->second.intervalMs;
    firing_.insert(key);
    {
      const HandlerScope handler(*this);
      key.first->OnTimer(key.second);  // may set or kill timers
    }
    firing_.erase(key);
  }
  if (end > steadyMs_) steadyMs_ = end;
  DeliverPostedChains();
  FireReadableWatches();
}

bool VirtualContext::AwaitPosted(int64_t realMs) {
  if (posted->Empty() && !posted->WaitFor(realMs)) return false;
  return DeliverPosted() > 0;
}

namespace {
SystemContext& DefaultContext() {
  static SystemContext c;
  return c;
}
PlatformContext* g_context = nullptr;
}  // namespace

PlatformContext& Ctx() { return g_context ? *g_context : DefaultContext(); }
void SetCtx(PlatformContext* context) { g_context = context; }

}  // namespace dh
