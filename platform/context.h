// The one platform context: clocks, sleeper, program folder, report sink, pump hook and
// timer host. The program installs a real one at start; tests install a virtual one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

  // Moves time forward by ms, firing every timer that falls due, in time order.
  void Advance(int64_t ms);
  // Total of all SleepMs calls so far.
  int64_t sleptMs = 0;
  int sleepCalls = 0;
  // Reports received, for tests to inspect.
  std::vector<std::pair<ReportLevel, std::string>> reports;

 private:
  struct Timer {
    int intervalMs;
    int64_t dueMs;
  };
  int64_t utcStart_;
  int64_t steadyMs_ = 0;
  int64_t suspendedMs_ = 0;
  std::map<std::pair<ITimerClient*, int>, Timer> timers_;
  std::map<std::pair<ITimerClient*, int>, int> watches_;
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
