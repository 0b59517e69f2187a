// A bound on the retrying waits of the file layer (the retrying open and the lock wait):
// while a ScopedRetryBound lives, no such wait goes on past its time on the steady clock.
// Work done inside a call sets one from the step's time-out, so a held or unwritable file
// costs the call no more than a step would, not the open's full half minute.
#pragma once

#include <cstdint>

namespace dh {

// How long work that runs from the tick with no one watching (the collection's call-state
// writes, a mirror run) waits out held or unwritable files in all: about a tick, so the
// window thread is back to its other ports and its heartbeat before the next one.
constexpr int64_t kTickShareWaitMs = 1000;

class ScopedRetryBound {
 public:
  // ms <= 0: no bound of its own (an enclosing one still holds).
  explicit ScopedRetryBound(int64_t ms);
  ~ScopedRetryBound();
  ScopedRetryBound(const ScopedRetryBound&) = delete;
  ScopedRetryBound& operator=(const ScopedRetryBound&) = delete;

 private:
  int64_t previous_;
};

// True when a wait of ms, begun now, would end within the bound in force (or none is).
bool RetryWaitWithinBound(int64_t ms);

}  // namespace dh
