// Work that would hold the window thread (a network exchange, a name lookup, the syncs a
// job waits on, the parse of a large reply) runs beside it, on a thread of its own, and its
// outcome comes back to the window thread as posted work (PlatformContext::Post): the job
// that asked goes on from there. The window thread never waits for it.
//
// The work owns nothing but its inputs and its result: it reads no program state, reports
// nothing and touches no window. It looks at its stop flag (and at a stop of the program)
// often, and ends soon after either is raised.
//
// One piece of work at a time per BesideWork: a job keeps one and is busy while its work is
// out. When the BesideWork goes first, the work is told to stop and its outcome is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/context.h"

namespace dh {

// What the work is given to look at: its own stop (the job's Abort, the owner gone) and a
// stop of the whole program.
class BesideStop {
 public:
  bool Requested() const;
  void Request() { stop_.store(true); }

 private:
  std::atomic<bool> stop_{false};
};

class BesideWork {
 public:
  BesideWork() = default;
  ~BesideWork();
  BesideWork(const BesideWork&) = delete;
  BesideWork& operator=(const BesideWork&) = delete;

  // True from Start until its outcome has been handed to done.
  bool Busy() const { return state_ && state_->busy; }
  // Asks the running work to end early; its outcome still comes.
  void Stop() {
    if (state_) state_->stop.Request();
  }

  // Runs work on a thread of its own; done gets its result on the window thread, from the
  // loop, unless this object has gone or been started again meanwhile. False (and nothing
  // run) while busy or when no thread could be had.
  template <class R>
  bool Start(std::function<R(const BesideStop&)> work, std::function<void(R&)> done) {
    auto result = std::make_shared<std::optional<R>>();
    return StartRaw([work = std::move(work), result](const BesideStop& stop) { result->emplace(work(stop)); },
                    [done = std::move(done), result] {
                      if (*result) done(**result);
                    });
  }

  // How many pieces of work of the whole program are running now (any BesideWork).
  static int Running();
  // Waits in real time, up to ms, for every running piece of work to end; true when none
  // is left. For the program's last moments only: the window thread has nothing else to do.
  static bool WaitForAll(int64_t ms);
  // Asks every running piece of work to stop (the program's close).
  static void StopAll();

 private:
  struct State {
    BesideStop stop;
    bool busy = false;  // the window thread's view
  };
  bool StartRaw(std::function<void(const BesideStop&)> work, std::function<void()> done);

  std::shared_ptr<State> state_;
};

}  // namespace dh
