// Runs work in a child process whose kernel answers chosen system calls with an error, as
// file systems and kernels without those operations do (no hard links, no never-replace
// rename). x86-64 only: elsewhere, and where filters cannot be set, the child cannot be set
// up.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace dh::test {

// The value a child returns when its filter could not be set.
constexpr int kRefusalNotSetUp = 99;

// Each {system call number, error}: that call fails with the error in the child. The
// child's exit status (work's result), or kRefusalNotSetUp.
inline int RunWithSystemCallsRefused(const std::vector<std::pair<long, int>>& refused, const std::function<int()>& work) {
#if !defined(__x86_64__)
  (void)refused;
  (void)work;
  return kRefusalNotSetUp;
#else
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const auto& [call, error] : refused) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const pid_t pid = ::fork();
  if (pid < 0) return kRefusalNotSetUp;
  if (pid == 0) {
    sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      ::_exit(kRefusalNotSetUp);
    ::_exit(work());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return kRefusalNotSetUp;
  return WEXITSTATUS(status);
#endif
}

// Hard links refused (link and linkat fail with EPERM), as file systems without them do.
inline int RunWithoutHardLinks(const std::function<int()>& work) {
  return RunWithSystemCallsRefused({{SYS_link, EPERM}, {SYS_linkat, EPERM}}, work);
}

}  // namespace dh::test
