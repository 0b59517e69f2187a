// The one platform context: clocks, sleeper, program folder, report sink, pump hook and
// timer host. The program installs a real one at start; tests install a virtual one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dh {

// What toolkit-free code reports for the operator or the event log.
enum class ReportLevel { Info, Warning, Error };

class ITimerClient {
 public:
  virtual ~ITimerClient() = default;
  virtual void OnTimer(int id) = 0;
  // A watched descriptor has something to read, or has hung up or failed.
  virtual void OnReadable(int id) {}
};

// Window timers in place of SetTimer/KillTimer: one timer per (client, id).
class ITimerHost {
 public:
  virtual ~ITimerHost() = default;
  // Starts or restarts the timer; false when no timer could be had.
  virtual bool SetTimer(ITimerClient* client, int id, int intervalMs) = 0;
  virtual void KillTimer(ITimerClient* client, int id) = 0;
  // Beside the timers: calls client->OnReadable(id) on the same thread whenever fd is
  // readable (or hung up, or in error), one watch per (client, id), until unwatched. The
  // client must read or unwatch, or it is called again at once. False when the host
  // cannot watch descriptors: the client then polls on its timer.
  virtual bool WatchFd(ITimerClient* client, int id, int fd) { return false; }
  virtual void UnwatchFd(ITimerClient* client, int id) {}
};

// Work handed to the window thread from any thread: a worker's outcome, or a step the
// window thread puts off until it is back in its own loop. The window thread runs it from
// its loop, never inside a handler (a timer's, a watch's), in the order it was posted.
class PostedQueue {
 public:
  // Any thread.
  void Push(std::function<void()> work);
  // Called (from the posting thread) whenever work is pushed: the loop's owner wakes the
  // window thread with it. Set before any worker runs.
  void SetWake(std::function<void()> wake);
  // The window thread: everything posted so far, in order.
  std::deque<std::function<void()>> TakeAll();
  bool Empty();
  // Waits in real time until something is posted or the time is up; true when something is.
  bool WaitFor(int64_t realMs);

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> work_;
  std::function<void()> wake_;
};

class PlatformContext {
 public:
  virtual ~PlatformContext() = default;

  // Seconds since 1970 UTC (the machine's real time, not program seconds).
  virtual int64_t UtcNow() = 0;
  // A monotonic millisecond count for deadlines and waits. It stands still while the
  // machine is suspended.
  virtual int64_t SteadyMs() = 0;
  // A monotonic millisecond count that runs on while the machine is suspended: how long
  // the process was away, as a partner on another machine saw it. Without a suspend it
  // runs as the steady clock.
  virtual int64_t BootMs() { return SteadyMs(); }
  // Blocks the calling (UI) thread, as Sleep did.
  virtual void SleepMs(int64_t ms) = 0;

  // The program folder: where the configuration, word files and event log live.
  std::string programFolder = ".";
  // Full path of the running program file (used in "FileErrors.txt" lines).
  std::string programPath = "dialhome";

  std::function<void(ReportLevel, const std::string&)> report;
  std::function<void()> pump;
  ITimerHost* timerHost = nullptr;
  // The certificates HTTPS peers are verified against; empty: the system's.
  std::string caFile;
  // A random source (tests set a seeded one); the default draws from the system.
  std::function<uint32_t()> random;

  void Report(ReportLevel level, const std::string& text) {
    if (report) report(level, text);
  }
  void Pump() {
    if (pump) pump();
  }
  uint32_t Random();

  // Shared with the workers, so that one still running when the context goes posts into a
  // queue nobody reads rather than into freed memory.
  std::shared_ptr<PostedQueue> posted = std::make_shared<PostedQueue>();
  // Any thread.
  void Post(std::function<void()> work) { posted->Push(std::move(work)); }
  // The window thread, from its loop: runs what was posted; work posted meanwhile waits for
  // the next call. The count run; -1 (nothing run) inside a handler or inside another
  // delivery: the caller tries again once back in its loop.
  int DeliverPosted();
  // Handlers of the window thread running now: posted work waits until they have returned.
  int handlerDepth = 0;

 private:
  bool delivering_ = false;
};

// Marks a handler of the window thread for its duration (timer hosts use it).
class HandlerScope {
 public:
  explicit HandlerScope(PlatformContext& c) : c_(c) { ++c_.handlerDepth; }
  ~HandlerScope() { --c_.handlerDepth; }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  PlatformContext& c_;
};

// The real clocks and sleeper.
class SystemContext : public PlatformContext {
 public:
  int64_t UtcNow() override;
  int64_t SteadyMs() override;
  int64_t BootMs() override;
  void SleepMs(int64_t ms) override;
};

// Virtual time for tests: sleeping advances the clocks; timers fire on Advance.
class VirtualContext : public PlatformContext, public ITimerHost {
 public:
  explicit VirtualContext(int64_t utcStart = 1700000000);

  int64_t UtcNow() override { return utcStart_ + (steadyMs_ + suspendedMs_) / 1000; }
  int64_t SteadyMs() override { return steadyMs_; }
  int64_t BootMs() override { return steadyMs_ + suspendedMs_; }
  void SleepMs(int64_t ms) override;
  // The machine suspended for ms and resumed: the wall clock and the boot clock move on,
  // the steady clock stands, and no timer fires meanwhile (they come due after the
  // resume as the steady clock moves on).
  void Suspend(int64_t ms) {
    if (ms > 0) suspendedMs_ += ms;
  }

  bool SetTimer(ITimerClient* client, int id, int intervalMs) override;
  void KillTimer(ITimerClient* client, int id) override;
  // Watches real descriptors (ptys, pipes): each is looked at, without waiting, before
  // every timer that Advance fires and at its end.
  bool WatchFd(ITimerClient* client, int id, int fd) override;
  void UnwatchFd(ITimerClient* client, int id) override;
  bool IsWatched(ITimerClient* client, int id) const { return watches_.count({client, id}) != 0; }

  // Moves time forward by ms, firing every timer that falls due, in time order, and running
  // what was posted before each timer and at the end, as the toolkit's loop would. Nested
  // in a handler (a test's pump), it never fires a timer whose handler is running: the
  // toolkit does not re-enter one; that timer fires once after its handler has returned.
  // Posted work waits for the outermost loop, where it runs (work it posts too) before the
  // clock moves on to the next timer.
  void Advance(int64_t ms);
  // Waits in real time (up to realMs) for a worker's outcome, then runs what was posted
  // without moving the clocks. True when something ran.
  bool AwaitPosted(int64_t realMs);
  // Total of all SleepMs calls so far.
  int64_t sleptMs = 0;
  int sleepCalls = 0;
  // Reports received, for tests to inspect.
  std::vector<std::pair<ReportLevel, std::string>> reports;

 private:
  void DeliverPostedChains();
  struct Timer {
    int intervalMs;
    int64_t dueMs;
  };
  int64_t utcStart_;
  int64_t steadyMs_ = 0;
  int64_t suspendedMs_ = 0;
  std::map<std::pair<ITimerClient*, int>, Timer> timers_;
  std::map<std::pair<ITimerClient*, int>, int> watches_;
  std::set<std::pair<ITimerClient*, int>> firing_;
  std::set<std::pair<ITimerClient*, int>> heldBack_;
  void FireReadableWatches();
};

// The context in force. There is always one: a SystemContext until another is set.
PlatformContext& Ctx();
// Installs a context (not owned); nullptr restores the default system context.
void SetCtx(PlatformContext* context);

// Installs a context for the life of a scope (tests).
class ScopedContext {
 public:
  explicit ScopedContext(PlatformContext& c) : prev_(&Ctx()) { SetCtx(&c); }
  ~ScopedContext() { SetCtx(prev_); }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  PlatformContext* prev_;
};

}  // namespace dh
