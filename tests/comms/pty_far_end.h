// The far end of a pseudo-terminal, watched from a thread in real time: every byte the
// program sends with the moment it arrived, and each stretch of DTR off.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <string>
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
  // sender: the thread that sends (its id, gettid()), whose waits for a core are kept too.
  // Returns once the watch has looked at the line: what the sender does from then on is
  // seen from its start (a thread the machine starts late would otherwise take a line
  // already off for one just gone off).
  explicit FarEnd(int master, pid_t sender = 0)
      : master_(master), sender_(sender), thread_([this] { Run(); }) {
    watching_.wait(false);
  }
  ~FarEnd() { Stop(); }
  // Ends the watch; what it saw may be read from then on.
  void Stop() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // A byte is stamped when the watch read it; it came after `afterMs`, the last moment the
  // watch found the line without it. On a loaded machine the watch may be kept from a core
  // between the two, so a gap measured between stamps may come out short: the longest the
  // gap can have been (LongestGap) is what a lower bound is judged against.
  // `machineMs`: how long the machine had kept the watch and the sender from a core by the
  // time the byte was stamped.
  struct Byte {
    char c;
    int64_t ms;
    int64_t afterMs;
    double machineMs;
  };
  std::vector<Byte> bytes;
  std::vector<std::pair<int64_t, int64_t>> dtrOff;  // from, to
  // The longest each stretch of dtrOff can have been: from the last moment the watch saw
  // the line up before it to the moment it saw it up again.
  std::vector<int64_t> dtrOffLongest;
  // The longest the time from byte i - 1 to byte i can have been (from `startMs` for the
  // first).
  int64_t LongestGap(size_t i, int64_t startMs = 0) const {
    return bytes[i].ms - (i > 0 ? bytes[i - 1].afterMs : startMs);
  }
  // How long the machine kept the watch and the sender from a core between the stamps of
  // byte i - 1 (the watch's start for the first) and byte i: an upper bound allows for it.
  int64_t MachineMsBefore(size_t i) const {
    return int64_t(bytes[i].machineMs - (i > 0 ? bytes[i - 1].machineMs : machineAtStart_));
  }
  // The same over each stretch of dtrOff.
  std::vector<int64_t> dtrOffMachineMs;
  // How long the machine kept the watching thread from a core while it watched: a byte may
  // be stamped that much later than it came.
  double waitedMs = 0;

 private:
  void Run() {
    const double waited0 = OwnRunQueueWaitMs();
    machineAtStart_ = MachineMs();
    int64_t offSince = -1;
    double machineAtOff = 0;
    // The last moments the line was seen without a new byte, and with DTR up.
    int64_t emptySince = NowMs(), upAt = NowMs();
    while (!stop_) {
      struct pollfd p = {master_, POLLIN, 0};
      const int64_t beforePoll = NowMs();
      if (::poll(&p, 1, 1) > 0 && (p.revents & POLLIN)) {
        char buf[64];
        const int64_t beforeRead = NowMs();
        const ssize_t n = ::read(master_, buf, sizeof buf);
        const int64_t at = NowMs();
        const double machine = MachineMs();
        for (ssize_t i = 0; i < n; ++i) bytes.push_back({buf[i], at, emptySince, machine});
        // All that had come was read: what comes next came after the read began.
        if (n >= 0 && size_t(n) < sizeof buf) emptySince = beforeRead;
      } else {
        emptySince = beforePoll;
      }
      struct termios t;
      const int64_t beforeLook = NowMs();
      if (::tcgetattr(master_, &t) == 0) {
        const bool off = cfgetospeed(&t) == B0;
        if (off && offSince < 0) {
          offSince = NowMs();
          machineAtOff = MachineMs();
        }
        if (!off && offSince >= 0) {
          dtrOff.emplace_back(offSince, NowMs());
          dtrOffLongest.push_back(NowMs() - upAt);
          dtrOffMachineMs.push_back(int64_t(MachineMs() - machineAtOff));
          offSince = -1;
        }
        if (!off) upAt = beforeLook;
      }
      if (!watching_) {
        watching_ = true;
        watching_.notify_all();
      }
    }
    waitedMs = OwnRunQueueWaitMs() - waited0;
  }
  double MachineMs() const {
    return OwnRunQueueWaitMs() +
           (sender_ > 0 ? RunQueueWaitMs("/proc/self/task/" + std::to_string(sender_) + "/schedstat") : 0.0);
  }
  int master_;
  pid_t sender_;
  double machineAtStart_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> watching_{false};
  std::thread thread_;
};

}  // namespace dh::test
