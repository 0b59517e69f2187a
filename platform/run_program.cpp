/*
 * Starts child programs and collects their ends without blocking. StartProgram records each new
 * pid in Children(); ReapEnded, run by every public function here, moves finished ones to Ended(),
 * where ProgramExitStatus takes them out. An end is therefore noticed only when one of these
 * functions is called. Both lists are shared by all callers and have no lock, so calls must not
 * overlap between threads.
 */
#include "platform/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/paths.h"

extern char** environ;

namespace dh {

namespace {

// Programs we started and have not yet seen end.
std::vector<pid_t>& Children() {
  static std::vector<pid_t> children;
  return children;
}

// How the reaped children ended, kept until asked for.
std::map<pid_t, int>& Ended() {
  static std::map<pid_t, int> ended;
  return ended;
}

void ReapEnded() {
  auto& kids = Children();
  kids.erase(std::remove_if(kids.begin(), kids.end(),
                            [](pid_t pid) {
                              int status = 0;
                              // Each pid is waited for by itself rather than with -1, so children
                              // started elsewhere in the process keep their status for their own
                              // code.
                              const pid_t r = ::waitpid(pid, &status, WNOHANG);
                              if (r == 0) return false;
                              if (r == pid) {
                                auto& ended = Ended();
                                if (ended.size() > 256) ended.erase(ended.begin());
                                // An exit code of 3 is kept as 3; an end by SIGKILL, signal 9,
                                // becomes 137.
                                ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                              }
                              // Also reached when waitpid fails, for instance because the child
                              // was already collected: the pid is dropped and no status is stored.
                              return true;
                            }),
             kids.end());
}

}  // namespace

int StartProgram(const ProgramStart& start, pid_t* pidOut) {
  ReapEnded();
  if (start.args.empty() || start.program.empty()) return EINVAL;
  std::vector<char*> argv;
  for (const std::string& a : start.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> envCopy;
  std::vector<char*> envp;
  const char* const* env = environ;
  if (!start.extraEnvironment.empty()) {
    // All copies are made before any pointer is taken from them below, since a growing vector
    // would move the strings.
    for (const std::string& e : start.extraEnvironment) envCopy.push_back(e);
    for (char** p = environ; p && *p; ++p) {
      const char* eq = std::strchr(*p, '=');
      // The length includes the '=', so an extra "PATH=/x" replaces "PATH=/bin" but leaves
      // "PATHEXT=y" alone.
      const size_t len = eq ? size_t(eq - *p) + 1 : std::strlen(*p);
      bool replaced = false;
      for (const std::string& e : start.extraEnvironment)
        if (e.compare(0, len, *p, len) == 0) replaced = true;
      if (!replaced) envp.push_back(*p);
    }
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (start.quietOutput) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added: descriptor 1 must already be on /dev/null when 2 is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (start.closeOtherFiles) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string dir = start.folder.empty() ? std::string() : ResolvePath(start.folder);
  // The change of folder happens in the child alone; ours stays as it is.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (start.ownSession) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // Both calls return the error number itself rather than setting errno, so rc can go straight to
  // the caller.
  const int rc = start.searchPath ? posix_spawnp(&pid, start.program.c_str(), &actions, &attr, argv.data(),
                                                 const_cast<char**>(env))
                                  : posix_spawn(&pid, start.program.c_str(), &actions, &attr, argv.data(),
                                                const_cast<char**>(env));
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The environment may carry a password: no copy of it stays behind.
  for (std::string& e : envCopy) std::fill(e.begin(), e.end(), '\0');
  if (rc != 0) return rc;
  Children().push_back(pid);
  if (pidOut) *pidOut = pid;
  return 0;
}

std::optional<int> ProgramExitStatus(pid_t pid) {
  ReapEnded();
  auto& ended = Ended();
  const auto it = ended.find(pid);
  if (it == ended.end()) return std::nullopt;
  const int status = it->second;
  // A status is handed out once; asking again gives nothing, just as for a running or unknown pid.
  ended.erase(it);
  return status;
}

bool IsProgramRunning(pid_t pid) {
  ReapEnded();
  const auto& kids = Children();
  return std::find(kids.begin(), kids.end(), pid) != kids.end();
}

bool StopProgramGroup(pid_t pid) {
  // Zero or a negative pid must not reach kill, where it would address our own group or many
  // processes at once.
  if (pid <= 0 || !IsProgramRunning(pid)) return false;
  // Not yet reaped, so the pid (and the group named after it) is still ours.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // The child may not have ended yet at this point; if so, a later call reaps it.
  ReapEnded();
  return true;
}

}  // namespace dh
