// How long the machine kept a thread waiting: the time it was ready to run but no core ran
// it (the scheduler's own count, /proc/.../schedstat). A timed check subtracts it from what
// it measured, so a loaded machine's pace is not taken for the program's doing; what the
// thread itself spends (its work, its sleeps, its waits on files and sockets) still counts.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace dh::test {

// Milliseconds the thread waited for a core since it started; 0 when the kernel keeps no
// count (then nothing is allowed for the machine).
inline double RunQueueWaitMs(const std::string& schedstatPath) {
  std::ifstream f(schedstatPath);
  unsigned long long runNs = 0, waitNs = 0;
  if (!(f >> runNs >> waitNs)) return 0;
  return double(waitNs) / 1e6;
}
// The calling thread's.
inline double OwnRunQueueWaitMs() { return RunQueueWaitMs("/proc/thread-self/schedstat"); }
// The main thread of a process (a program's window thread).
inline double MainThreadRunQueueWaitMs(pid_t pid) {
  const std::string p = std::to_string(pid);
  return RunQueueWaitMs("/proc/" + p + "/task/" + p + "/schedstat");
}

// The waits of every thread of a process (this one's by default) from the moment this is
// made, added up: a chain of threads that hand work to each other is held up by the waits
// of each. A thread that has ended meanwhile is no longer counted.
class ProcessWait {
 public:
  explicit ProcessWait(pid_t pid = 0) : pid_(pid), from_(Read()) {}
  double Ms() const {
    double ms = 0;
    for (const auto& [tid, waited] : Read()) {
      const auto before = from_.find(tid);
      ms += std::max(0.0, waited - (before == from_.end() ? 0.0 : before->second));
    }
    return ms;
  }

 private:
  std::map<std::string, double> Read() const {
    const std::string tasks = "/proc/" + (pid_ > 0 ? std::to_string(pid_) : std::string("self")) + "/task";
    std::map<std::string, double> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(tasks, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      out[it->path().filename().string()] = RunQueueWaitMs(it->path().string() + "/schedstat");
    return out;
  }
  pid_t pid_;
  std::map<std::string, double> from_;
};

// A program's window thread's waits from the moment this is made, read while the program
// runs (its count goes with the process): Sample() now and then, Ms() what was seen so far.
class MainThreadWait {
 public:
  explicit MainThreadWait(pid_t pid) : pid_(pid), from_(MainThreadRunQueueWaitMs(pid)), last_(from_) {}
  void Sample() { last_ = std::max(last_, MainThreadRunQueueWaitMs(pid_)); }
  double Ms() {
    Sample();
    return last_ - from_;
  }

 private:
  pid_t pid_;
  double from_, last_;
};

// How fast the machine lets this thread work just now, against the best it has let it: a
// fixed piece of work of the kind a turn of the program does (allocations, copies, sums),
// timed less the thread's waits for a core. A core shared with another thread, a lowered
// clock or a contended cache make the same work take longer; a check of how long the
// program's own work took allows for that by the ratio Probe() gives (1 at the best pace
// seen so far, more when slower).
class WorkPace {
 public:
  double Probe() {
    const auto t0 = std::chrono::steady_clock::now();
    const double waited0 = OwnRunQueueWaitMs();
    Work();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() -
                      (OwnRunQueueWaitMs() - waited0);
    const double took = std::max(ms, 1e-3);
    best_ = best_ > 0 ? std::min(best_, took) : took;
    return took / best_;
  }

 private:
  void Work() {
    std::vector<std::vector<unsigned char>> blocks;
    unsigned sum = 0;
    for (int i = 0; i < 32; ++i) {
      blocks.emplace_back(4096, static_cast<unsigned char>(i));
      for (unsigned char c : blocks.back()) sum = sum * 31 + c;
    }
    std::vector<unsigned char> all;
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    sink_ = sum + unsigned(all.size());
  }
  double best_ = 0;
  volatile unsigned sink_ = 0;
};

// The X server of a window test (tests/gui/own_display.sh names it); 0 without one.
inline double XServerRunQueueWaitMs() {
  const char* pid = std::getenv("DH_X_SERVER_PID");
  return pid && *pid ? MainThreadRunQueueWaitMs(pid_t(std::atoi(pid))) : 0;
}

}  // namespace dh::test
