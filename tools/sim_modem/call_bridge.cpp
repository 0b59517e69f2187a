/*
 * Carries one call to its far side, which is either a tty that already exists or a child process
 * that names its pty on stdout. Open picks the kind from the prefix of the spec, runs Start first
 * for a program, and ends by opening the resulting path on the line object. While the call lasts,
 * Read moves the data and also notices the child's exit. Start, Read and the destructor share the
 * process id, where zero or less means that no child is left to signal or reap.
 */
#include "call_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

extern char** environ;

namespace dh::sim {

namespace {

constexpr size_t kMaxPathLine = 512;

// Runs of whitespace count as one separator, so no empty arguments arise. Quotes have no special
// meaning, and an argument cannot contain a space.
std::vector<std::string> SplitSpaces(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

}  // namespace

CallBridge::~CallBridge() {
  // A device call, a failed spawn and a peer already reaped by Read all end here. Signalling a
  // reaped pid could hit an unrelated process that was given the same number.
  if (pid_ <= 0) {
    if (out_ >= 0) close(out_);
    return;
  }
  kill(pid_, SIGTERM);
  bool reaped = false;
  for (int waited = 0; waited < 2000 && !reaped; waited += 10) {
    DrainOutput();
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) reaped = true;
    else usleep(10 * 1000);
  }
  if (!reaped) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool CallBridge::Open(const std::string& spec, int waitMs, std::string& err) {
  std::string device;
  if (spec.rfind("device:", 0) == 0) {
    device = spec.substr(7);
  } else if (spec.rfind("exec:", 0) == 0) {
    if (!Start(spec.substr(5), waitMs, device, err)) return false;
  } else {
    err = "bad call bridge '" + spec + "'";
    return false;
  }
  return line_.OpenDevice(device, err);
}

bool CallBridge::Start(const std::string& command, int waitMs, std::string& pty, std::string& err) {
  const std::vector<std::string> args = SplitSpaces(command);
  if (args.empty()) {
    err = "empty peer command";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    err = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent keeps a write end open, the read below cannot see end of file when the peer
  // exits.
  close(fds[1]);
  out_ = fds[0];
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    pid_ = -1;
    err = "cannot start " + args[0] + ": " + std::strerror(rc);
    return false;
  }
  // The first line is the pty path; it must come within the wait and fit a path.
  std::string line;
  const int64_t deadline = NowMs() + waitMs;
  while (line.find('\n') == std::string::npos) {
    const int64_t left = deadline - NowMs();
    if (left <= 0 || line.size() > kMaxPathLine) {
      err = args[0] + " gave no pty path";
      return false;
    }
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (poll(&p, 1, int(left)) <= 0) continue;
    char c;
    const ssize_t n = read(out_, &c, 1);
    if (n <= 0) {
      err = args[0] + " ended before giving its pty path";
      return false;
    }
    line += c;
  }
  // DrainOutput relies on this: its loop stops when read fails for lack of data instead of
  // blocking.
  fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  pty = Trim(line);
  return true;
}

// What a started peer prints after its path is not needed; reading it keeps the peer
// from stalling on a full pipe.
void CallBridge::DrainOutput() {
  if (out_ < 0) return;
  char buf[4096];
  while (read(out_, buf, sizeof buf) > 0) {
  }
}

bool CallBridge::Read(std::string& into) {
  DrainOutput();
  const bool lineUp = line_.Read(into);
  // Clearing the pid keeps the destructor from signalling a reaped process. The second read of the
  // line picks up bytes written between the first read and the exit, so the caller may get data
  // together with false.
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    line_.Read(into);  // what it said last
    return false;
  }
  return lineUp;
}

// Splits at the first '=', so "555=device:/dev/pts/4" maps 555 to "device:/dev/pts/4", while
// "555=device:" fails for want of a path. A repeated number replaces its earlier spec, and a
// rejected text leaves the map untouched.
bool ParseNumberBridge(const std::string& text, std::map<std::string, std::string>& into) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  const std::string spec = text.substr(eq + 1);
  const bool device = spec.rfind("device:", 0) == 0 && spec.size() > 7;
  const bool exec = spec.rfind("exec:", 0) == 0 && !SplitSpaces(spec.substr(5)).empty();
  if (!device && !exec) return false;
  into[text.substr(0, eq)] = spec;
  return true;
}

}  // namespace dh::sim
