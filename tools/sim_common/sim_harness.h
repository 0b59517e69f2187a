// Test-side helpers for the simulated peers: start a peer and learn its pty,
// talk to a pty with time limits, run another program with a time limit.
// Every wait here is bounded; nothing blocks without a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dh::sim {

inline int64_t HarnessNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads from fd into buf until pred(buf) holds or the deadline passes.
template <class Pred>
inline bool ReadFdUntil(int fd, std::string& buf, int64_t deadline, Pred pred) {
  while (!pred(buf)) {
    int64_t left = deadline - HarnessNowMs();
    if (left <= 0) return false;
    pollfd p {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left > 50 ? 50 : left));
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    char tmp[4096];
    ssize_t n = read(fd, tmp, sizeof tmp);
    if (n > 0)
      buf.append(tmp, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      return pred(buf);
  }
  return true;
}

inline std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// Waits for a child until the deadline; returns its exit status (128 + signal
// when killed) or -1 while it still runs.
inline int WaitChild(pid_t pid, int64_t deadline) {
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (r < 0) return -2;
    if (HarnessNowMs() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A peer program started from the tools folder.
class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Stop(); }

  // Starts program with args and waits for its first stdout line (the pty path).
  bool Start(const std::string& program, std::vector<std::string> args, std::string& err,
             int timeoutMs = 5000) {
    int out[2];
    if (pipe(out) != 0) {
      err = "pipe failed";
      return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    args.insert(args.begin(), program);
    auto argv = ArgvOf(args);
    int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      pid_ = -1;
      err = "cannot start " + program;
      return false;
    }
    out_ = out[0];
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    path_ = NextLine(timeoutMs);
    if (path_.empty()) {
      err = program + " printed no pty path";
      return false;
    }
    return true;
  }

  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }

  // The next stdout line, or "" when none comes in time.
  std::string NextLine(int timeoutMs) {
    ReadFdUntil(out_, buf_, HarnessNowMs() + timeoutMs,
                [](const std::string& b) { return b.find('\n') != std::string::npos; });
    size_t nl = buf_.find('\n');
    if (nl == std::string::npos) return "";
    std::string line = buf_.substr(0, nl);
    buf_.erase(0, nl + 1);
    return line;
  }

  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }

  // Ends the peer with SIGTERM (SIGKILL if it outstays the limit); its exit status.
  int Stop(int timeoutMs = 3000) {
    int status = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      status = WaitChild(pid_, HarnessNowMs() + timeoutMs);
      if (status == -1) {
        kill(pid_, SIGKILL);
        status = WaitChild(pid_, HarnessNowMs() + 2000);
      }
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    return status;
  }

  // Waits for the peer to end by itself; its exit status or -1 on time-out.
  int WaitExit(int timeoutMs) {
    if (pid_ <= 0) return -2;
    int status = WaitChild(pid_, HarnessNowMs() + timeoutMs);
    if (status != -1) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
  std::string path_;
};

// The host side of a line: a tty opened raw and non-blocking.
class PtyClient {
 public:
  PtyClient() = default;
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;
  ~PtyClient() { Close(); }

  bool Open(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return false;
    termios t {};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    tcsetattr(fd_, TCSANOW, &t);
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  void Send(const std::string& s) {
    size_t done = 0;
    int64_t deadline = HarnessNowMs() + 2000;
    while (done < s.size() && HarnessNowMs() < deadline) {
      ssize_t n = write(fd_, s.data() + done, s.size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Collects input until it contains want; all input so far (kept for the
  // next call after the match) is in got.
  bool ReadUntil(const std::string& want, int timeoutMs, std::string* got = nullptr) {
    bool ok = ReadFdUntil(fd_, buf_, HarnessNowMs() + timeoutMs,
                          [&](const std::string& b) { return b.find(want) != std::string::npos; });
    if (got) *got = buf_;
    if (ok) buf_.erase(0, buf_.find(want) + want.size());
    return ok;
  }

  // Everything that arrives within ms.
  std::string ReadFor(int ms) {
    ReadFdUntil(fd_, buf_, HarnessNowMs() + ms, [](const std::string&) { return false; });
    std::string s;
    s.swap(buf_);
    return s;
  }

  void SetSpeed(speed_t speed) {
    termios t {};
    tcgetattr(fd_, &t);
    cfsetspeed(&t, speed);
    tcsetattr(fd_, TCSANOW, &t);
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

struct RunResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it was killed at the limit
  std::string output;  // stdout and stderr together
};

// Runs argv with a time limit. stdinPath / stdoutPath, when given, are opened
// as its standard input / output (chat talks to its line that way); stderr,
// and stdout otherwise, are captured.
inline RunResult RunProgram(std::vector<std::string> argv, int timeoutMs,
                            const std::string& stdinPath = "", const std::string& stdoutPath = "") {
  RunResult res;
  int out[2];
  if (pipe(out) != 0) return res;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!stdinPath.empty())
    posix_spawn_file_actions_addopen(&fa, 0, stdinPath.c_str(), O_RDWR | O_NOCTTY, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!stdoutPath.empty())
    posix_spawn_file_actions_addopen(&fa, 1, stdoutPath.c_str(), O_RDWR | O_NOCTTY, 0);
  else
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, out[1]);
  auto args = ArgvOf(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    res.output = "cannot start " + argv[0];
    return res;
  }
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  int64_t deadline = HarnessNowMs() + timeoutMs;
  for (;;) {
    ReadFdUntil(out[0], res.output, HarnessNowMs() + 50, [](const std::string&) { return false; });
    int st = WaitChild(pid, HarnessNowMs());
    if (st != -1) {
      ReadFdUntil(out[0], res.output, HarnessNowMs() + 100, [](const std::string&) { return false; });
      res.status = st;
      break;
    }
    if (HarnessNowMs() >= deadline) {
      kill(pid, SIGKILL);  // our own child, past its limit
      WaitChild(pid, HarnessNowMs() + 2000);
      res.status = -1;
      res.output += "\n[killed at the time limit]";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(out[0]);
  return res;
}

}  // namespace dh::sim
