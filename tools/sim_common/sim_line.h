// Plumbing shared by the simulated peers (modem, GSM modem, PAD): option lists,
// the line they sit on (a pseudo-terminal they create, or a tty given to them),
// the stop conditions and an optional transcript.
//
// Header only: each tools/<name>/ folder is one program, so the peers include
// this file rather than link a library.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dh::sim {

inline int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Options: "--name value", "--name=value" or a bare "--flag"; "--script FILE"
// reads further options from FILE, one per line ("name value" or "name=value",
// '#' starts a comment), so that long number tables need no long command line.

struct OptionSpec {
  const char* name;
  bool takesValue;
};

using OptionList = std::vector<std::pair<std::string, std::string>>;

inline std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

inline const OptionSpec* FindSpec(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const auto& s : specs)
    if (name == s.name) return &s;
  return nullptr;
}

// Returns false with a message in err for an unknown option or a missing value.
inline bool ParseOptions(int argc, char** argv, const std::vector<OptionSpec>& specs,
                         OptionList& out, std::string& err, int depth = 0);

inline bool ParseScriptFile(const std::string& path, const std::vector<OptionSpec>& specs,
                            OptionList& out, std::string& err, int depth) {
  if (depth > 4) {
    err = "script files nested too deeply: " + path;
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    err = "cannot read script file " + path;
    return false;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("--", 0) == 0) t = t.substr(2);
    size_t cut = t.find_first_of(" \t=");
    std::string name = t.substr(0, cut);
    std::string value = cut == std::string::npos ? "" : Trim(t.substr(cut + 1));
    const OptionSpec* spec = FindSpec(specs, name);
    if (!spec) {
      err = path + ":" + std::to_string(lineNo) + ": unknown option '" + name + "'";
      return false;
    }
    if (spec->takesValue && cut == std::string::npos) {
      err = path + ":" + std::to_string(lineNo) + ": option '" + name + "' needs a value";
      return false;
    }
    if (name == "script") {
      if (!ParseScriptFile(value, specs, out, err, depth + 1)) return false;
      continue;
    }
    out.emplace_back(name, value);
  }
  return true;
}

inline bool ParseOptions(int argc, char** argv, const std::vector<OptionSpec>& specs,
                         OptionList& out, std::string& err, int depth) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      err = "unexpected argument '" + a + "'";
      return false;
    }
    a = a.substr(2);
    std::string value;
    bool hasValue = false;
    size_t eq = a.find('=');
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      hasValue = true;
    }
    const OptionSpec* spec = FindSpec(specs, a);
    if (!spec) {
      err = "unknown option '--" + a + "'";
      return false;
    }
    if (spec->takesValue && !hasValue) {
      if (i + 1 >= argc) {
        err = "option '--" + a + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (a == "script") {
      if (!ParseScriptFile(value, specs, out, err, depth + 1)) return false;
      continue;
    }
    out.emplace_back(a, value);
  }
  return true;
}

inline bool ParseInt(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long r = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  v = r;
  return true;
}

// A whole number from lo to hi into an int; false (into untouched) otherwise.
inline bool ParseIntIn(const std::string& s, int& into, long lo, long hi = std::numeric_limits<long>::max()) {
  long v = 0;
  if (!ParseInt(s, v) || v < lo || v > hi) return false;
  into = static_cast<int>(v);
  return true;
}

// "KEY=RULE" into rules[KEY], the rule read by parse(text, rule); false for a missing
// or empty key or a rule that parse refuses.
template <class Map, class Parse>
bool ParseKeyedRule(const std::string& text, Map& rules, Parse parse) {
  const size_t eq = text.find('=');
  typename Map::mapped_type rule;
  if (eq == std::string::npos || eq == 0 || !parse(text.substr(eq + 1), rule)) return false;
  rules[text.substr(0, eq)] = rule;
  return true;
}

inline bool ParseSeconds(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  double r = std::strtod(s.c_str(), &end);
  if (*end != '\0' || r < 0) return false;
  v = r;
  return true;
}

// ---------------------------------------------------------------------------
// Signals: SIGTERM and SIGINT stop the peer; SIGUSR1 and SIGUSR2 are events
// whose meaning each peer gives in its usage text.

inline volatile sig_atomic_t g_stop = 0;
inline volatile sig_atomic_t g_usr1 = 0;
inline volatile sig_atomic_t g_usr2 = 0;

inline void OnSignal(int sig) {
  if (sig == SIGUSR1)
    g_usr1 = g_usr1 + 1;
  else if (sig == SIGUSR2)
    g_usr2 = g_usr2 + 1;
  else
    g_stop = 1;
}

inline void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGUSR2, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

inline bool TakeSignal(volatile sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = flag - 1;
  return true;
}

// ---------------------------------------------------------------------------
// Transcript: every byte in and out, escaped, with a millisecond stamp.

class Trace {
 public:
  bool Open(const std::string& path) {
    if (path == "-") {
      f_ = stderr;
      return true;
    }
    f_ = std::fopen(path.c_str(), "a");
    return f_ != nullptr;
  }
  ~Trace() {
    if (f_ && f_ != stderr) std::fclose(f_);
  }
  void Bytes(const char* dir, std::string_view data) {
    if (!f_ || data.empty()) return;
    std::fprintf(f_, "%8lld %s ", static_cast<long long>(NowMs() - start_), dir);
    for (unsigned char c : data) {
      if (c == '\r')
        std::fputs("\\r", f_);
      else if (c == '\n')
        std::fputs("\\n", f_);
      else if (c == '\\')
        std::fputs("\\\\", f_);
      else if (c < 32 || c >= 127)
        std::fprintf(f_, "\\x%02X", c);
      else
        std::fputc(c, f_);
    }
    std::fputc('\n', f_);
    std::fflush(f_);
  }
  void Note(const std::string& text) {
    if (!f_) return;
    std::fprintf(f_, "%8lld -- %s\n", static_cast<long long>(NowMs() - start_), text.c_str());
    std::fflush(f_);
  }

 private:
  std::FILE* f_ = nullptr;
  int64_t start_ = NowMs();
};

// ---------------------------------------------------------------------------
// A line: the master side of a pseudo-terminal made here, or a tty device.

inline void MakeRaw(int fd) {
  termios t {};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

class Line {
 public:
  Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() {
    if (fd_ >= 0) close(fd_);
  }

  // Makes a pseudo-terminal; its slave starts raw so that nothing written
  // before the client configures it is echoed or translated.
  bool CreatePty(std::string& slavePath, std::string& err) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
      err = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
      if (m >= 0) close(m);
      return false;
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
      err = "ptsname failed";
      close(m);
      return false;
    }
    int s = open(name, O_RDWR | O_NOCTTY);
    if (s >= 0) {
      MakeRaw(s);
      close(s);
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    fd_ = m;
    pty_ = true;
    slavePath = name;
    slavePath_ = name;
    return true;
  }

  bool OpenDevice(const std::string& path, std::string& err) {
    int d = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (d < 0) {
      err = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    if (isatty(d)) MakeRaw(d);
    fd_ = d;
    pty_ = false;
    return true;
  }

  int fd() const { return fd_; }
  bool IsPty() const { return pty_; }
  void SetStay(bool stay) { stay_ = stay; }

  // Before hanging up a pty: closing the master flushes what the client has not read
  // yet, so wait (at most `ms`) until the slave's input queue is empty.
  void WaitUntilRead(int ms) const {
    if (!pty_ || slavePath_.empty()) return;
    int s = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (s < 0) return;
    for (int waited = 0; waited < ms; waited += 10) {
      int queued = 0;
      if (ioctl(s, FIONREAD, &queued) != 0 || queued <= 0) break;
      usleep(10 * 1000);
    }
    close(s);
  }
  void SetTrace(Trace* t, const char* in, const char* out) {
    trace_ = t;
    inTag_ = in;
    outTag_ = out;
  }

  // Reads what has arrived. Returns false once the far side has gone for good:
  // the last client of our pty closed it (after one was there), or the device
  // reported end of file.
  bool Read(std::string& into) {
    if (fd_ < 0) return false;
    pollfd p {fd_, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r <= 0) {
      if (pty_) connected_ = true;
      hungUp_ = false;
      return true;
    }
    if (!(p.revents & POLLHUP)) {
      if (pty_) connected_ = true;
      hungUp_ = false;
    }
    if (p.revents & POLLIN) {
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        connected_ = true;
        into.append(buf, static_cast<size_t>(n));
        if (trace_) trace_->Bytes(inTag_, std::string_view(buf, static_cast<size_t>(n)));
        return true;
      }
      if (n == 0 && !pty_) return false;
      if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return false;
    }
    if (p.revents & (POLLHUP | POLLERR)) {
      hungUp_ = true;
      if (stay_ || !connected_) return true;
      return false;
    }
    hungUp_ = false;
    return true;
  }

  // True while nobody has the pty open: the main loop then sleeps instead of polling.
  bool HungUp() const { return hungUp_; }

  // Output is collected and goes out with Flush, so that a transcript shows
  // one line per burst rather than one per echoed character.
  void Write(std::string_view data) { out_.append(data); }

  void Flush() {
    if (fd_ < 0 || out_.empty()) return;
    std::string data;
    data.swap(out_);
    if (trace_) trace_->Bytes(outTag_, data);
    size_t done = 0;
    int64_t deadline = NowMs() + 2000;
    while (done < data.size() && NowMs() < deadline) {
      ssize_t n = write(fd_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      pollfd p {fd_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }

  // DTR as far as we can see it: on our own pty a client that sets the line
  // speed to 0 (the termios way to drop DTR) reads as DTR off.
  bool DtrOff() const {
    if (fd_ < 0 || !pty_) return false;
    termios t {};
    if (tcgetattr(fd_, &t) != 0) return false;
    return cfgetospeed(&t) == B0;
  }

 private:
  int fd_ = -1;
  bool pty_ = false;
  bool stay_ = false;
  std::string slavePath_;
  bool connected_ = false;
  bool hungUp_ = false;
  std::string out_;
  Trace* trace_ = nullptr;
  const char* inTag_ = "<";
  const char* outTag_ = ">";
};

// Common start-up: a pty (path printed as the first stdout line) or --device.
inline bool OpenMainLine(Line& line, const std::string& device, std::string& err) {
  if (!device.empty()) return line.OpenDevice(device, err);
  std::string path;
  if (!line.CreatePty(path, err)) return false;
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);
  return true;
}

// Waits for input on up to two lines or until timeoutMs passes.
inline void WaitForInput(const Line& a, const Line* b, int timeoutMs) {
  pollfd p[2];
  int n = 0;
  if (a.fd() >= 0 && !a.HungUp()) p[n++] = {a.fd(), POLLIN, 0};
  if (b && b->fd() >= 0 && !b->HungUp()) p[n++] = {b->fd(), POLLIN, 0};
  if (n == 0) {
    usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return;
  }
  poll(p, static_cast<nfds_t>(n), timeoutMs);
}

// ---------------------------------------------------------------------------
// Small text helpers.

inline std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Where the first "AT" (either case) starts in a command line; npos when none.
inline size_t FindAtPrefix(const std::string& line) {
  for (size_t i = 0; i + 1 < line.size(); ++i)
    if ((line[i] == 'A' || line[i] == 'a') && (line[i + 1] == 'T' || line[i + 1] == 't')) return i;
  return std::string::npos;
}

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace dh::sim
