// Killing a writer at random moments, and letting one run out of file space: the parent
// forks a child that repeats a cycle of writes until it is killed, kills it somewhere in
// the middle, and checks what the child left. Every write of the cycle must leave the
// files in one of the states a complete write leaves.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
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

#if defined(__x86_64__)
#define DH_TEST_CAN_DIE_IN_WRITE 1

namespace die_in_write {
inline int target = 0;
inline int seen = 0;
constexpr int kDiedThere = 77;

// Every pwrite of the child arrives here (the filter below traps them). The one whose turn
// it is writes only its first half and the child ends at once; the others are done in full
// through pwritev, which the filter lets pass.
inline void OnWrite(int, siginfo_t*, void* context) {
  auto& r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  const int fd = int(r[REG_RDI]);
  const iovec whole{reinterpret_cast<void*>(r[REG_RSI]), size_t(r[REG_RDX])};
  const off_t at = off_t(r[REG_R10]);
  if (++seen == target) {
    const iovec half{whole.iov_base, whole.iov_len / 2};
    if (half.iov_len) ::pwritev(fd, &half, 1, at);
    ::_exit(kDiedThere);
  }
  r[REG_RAX] = greg_t(::pwritev(fd, &whole, 1, at));
}
}  // namespace die_in_write

// Runs `work` in a child that dies in the middle of its n-th pwrite (from 1): the first half
// of that write reaches the file, as when a writer is killed while the kernel copies a long
// write page by page. True when the child died there; false when `work` made fewer writes.
inline bool DieInWrite(int n, const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    die_in_write::target = n;
    struct sigaction sa {};
    sa.sa_sigaction = die_in_write::OnWrite;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &sa, nullptr);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{sizeof code / sizeof code[0], code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      _exit(2);
    work();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == die_in_write::kDiedThere;
}

#endif

// Runs `work` in a child in which every pread fails with `error`, as on a disk that can no
// longer be read. The child's exit status (what `work` returned), -1 when it did not end.
inline int WithFailingReads(int error, const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{sizeof code / sizeof code[0], code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      _exit(100);
    _exit(work());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dh::test
