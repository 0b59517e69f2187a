// Killing a writer at random moments, and letting one run out of file space: the parent
// forks a child that repeats a cycle of writes until it is killed, kills it somewhere in
// the middle, and checks what the child left. Every write of the cycle must leave the
// files in one of the states a complete write leaves.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <random>

namespace dh::test {

// Runs `cycle` (one call per write, numbered from 0) in a child until it is killed at a
// random moment after its first write, then calls `check`; `rounds` times.
inline void KillWritersAtRandom(int rounds, unsigned seed, const std::function<void(int)>& write,
                                const std::function<void(int round)>& check, int maxDelayMicroseconds = 3000) {
  auto* ops = static_cast<volatile int*>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    *ops = 0;
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0;; ++i) {
        write(i);
        *ops = *ops + 1;
      }
    }
    for (int waited = 0; *ops < 1 && waited < 20000; ++waited) usleep(100);
    const timespec ts{0, long(rng() % unsigned(maxDelayMicroseconds)) * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    check(round);
  }
  munmap(const_cast<int*>(ops), sizeof(int));
}

// Runs `write` in a child whose files may not grow past `limit` bytes; true when the
// child ended normally.
inline bool WriteWithFileLimit(rlim_t limit, const std::function<void()>& write) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    write();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status);
}

}  // namespace dh::test
