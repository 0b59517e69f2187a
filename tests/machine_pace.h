// How long the machine kept a thread waiting: the time it was ready to run but no core ran
// it (the scheduler's own count, /proc/.../schedstat). A timed check subtracts it from what
// it measured, so a loaded machine's pace is not taken for the program's doing; what the
// thread itself spends (its work, its sleeps, its waits on files and sockets) still counts.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

// The X server of a window test (tests/gui/own_display.sh names it); 0 without one.
inline double XServerRunQueueWaitMs() {
  const char* pid = std::getenv("DH_X_SERVER_PID");
  return pid && *pid ? MainThreadRunQueueWaitMs(pid_t(std::atoi(pid))) : 0;
}

}  // namespace dh::test
