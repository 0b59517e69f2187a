// The far end of a pseudo-terminal, watched from a thread in real time: every byte the
// program sends with the moment it arrived, and each stretch of DTR off.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "tests/machine_pace.h"

namespace dh::test {

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The far end of the pty: every byte with the time it arrived, and each stretch of time
// the line speed read 0 (DTR off).
class FarEnd {
 public:
  explicit FarEnd(int master) : master_(master), thread_([this] { Run(); }) {}
  ~FarEnd() { Stop(); }
  // Ends the watch; what it saw may be read from then on.
  void Stop() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  struct Byte {
    char c;
    int64_t ms;
  };
  std::vector<Byte> bytes;
  std::vector<std::pair<int64_t, int64_t>> dtrOff;  // from, to
  // How long the machine kept the watching thread from a core while it watched: a byte may
  // be stamped that much later than it came.
  double waitedMs = 0;

 private:
  void Run() {
    const double waited0 = OwnRunQueueWaitMs();
    int64_t offSince = -1;
    while (!stop_) {
      struct pollfd p = {master_, POLLIN, 0};
      if (::poll(&p, 1, 1) > 0 && (p.revents & POLLIN)) {
        char buf[64];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) bytes.push_back({buf[i], NowMs()});
      }
      struct termios t;
      if (::tcgetattr(master_, &t) == 0) {
        const bool off = cfgetospeed(&t) == B0;
        if (off && offSince < 0) offSince = NowMs();
        if (!off && offSince >= 0) {
          dtrOff.emplace_back(offSince, NowMs());
          offSince = -1;
        }
      }
    }
    waitedMs = OwnRunQueueWaitMs() - waited0;
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dh::test
