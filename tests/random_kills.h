// Work run in child processes killed at random moments, run after run, each going on from
// what the one before left. The moments are taken from how long one whole run takes on this
// machine; a machine whose load drops meanwhile finishes the work before the kills come, so
// the kills come sooner there and the work starts again from its beginning.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace dh::test {

// Runs work in a child killed killAfterMs after it was started (never, where negative):
// the child's exit status, or 128 and the signal that ended it; -1 where there was no child.
inline int RunChildKilledAfter(const std::function<void()>& work, int killAfterMs) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  if (pid < 0) return -1;
  if (killAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// How long work takes from start(), run whole in a child, in milliseconds; -1 where the
// child did not end with status 0.
inline int WholeRunMs(const std::function<void()>& start, const std::function<void()>& work) {
  start();
  const auto t0 = std::chrono::steady_clock::now();
  if (RunChildKilledAfter(work, -1) != 0) return -1;
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

struct RandomKills {
  int killed = 0;     // runs killed in the last round
  int windowMs = 0;   // the kills of that round fell within this long after a start
  int rounds = 0;     // rounds begun from start()
  int lastStatus = 0; // how the last run of that round ended
};

// From start(), runs work in children each killed at a moment picked within windowMs of its
// start, until a run ends by itself or maxRuns were killed. Where the work was done before
// atLeast kills (the machine grew quicker than when windowMs was taken), start() runs again
// and so do the kills, within half the window, down to a millisecond. The last run's status
// says whether it ended by itself (0) or otherwise.
inline RandomKills KillAtRandomMoments(const std::function<void()>& start, const std::function<void()>& work,
                                       unsigned seed, int windowMs, int atLeast, int maxRuns = 200) {
  RandomKills out;
  out.windowMs = std::max(windowMs, 1);
  std::mt19937 random(seed);
  while (true) {
    start();
    ++out.rounds;
    out.killed = 0;
    out.lastStatus = 128 + SIGKILL;
    for (int k = 0; k < maxRuns && out.lastStatus == 128 + SIGKILL; ++k) {
      out.lastStatus = RunChildKilledAfter(work, int(random() % unsigned(out.windowMs)));
      if (out.lastStatus == 128 + SIGKILL) ++out.killed;
    }
    if (out.killed >= atLeast || out.lastStatus != 0 || out.windowMs == 1) return out;
    out.windowMs = std::max(out.windowMs / 2, 1);
  }
}

}  // namespace dh::test
