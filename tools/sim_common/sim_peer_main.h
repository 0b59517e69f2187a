// The main() that the simulated peers share: the common options (--help, --device,
// --max-seconds, --stay, --trace, --script), failing with "<program>: <message>" and
// exit status 2, the transcript, the host line and the loop that serves it until a stop
// signal, --max-seconds or the client leaving.
//
// Header only, like the rest of sim_common: each peer is a program of its own.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim_bridge.h"
#include "sim_line.h"

namespace dh::sim {

class PeerMain {
 public:
  // Exit status once ParseArgs has been told to stop: 0 after --help, 2 after an error.
  static constexpr int kGoOn = -1;

  // --help prints about (ending in a blank line), then the common options, then ownOptions.
  PeerMain(const char* program, const char* about, const char* ownOptions)
      : program_(program), about_(about), ownOptions_(ownOptions) {}
  PeerMain(const PeerMain&) = delete;
  PeerMain& operator=(const PeerMain&) = delete;

  int Fail(const std::string& msg) const {
    std::fprintf(stderr, "%s: %s\n", program_, msg.c_str());
    return 2;
  }

  // Parses the command line with the common options and the peer's own ones, in the
  // order given. handle(name, value) takes each own option and returns "" or the error
  // message. kGoOn, or the exit status to end with.
  template <class Handle>
  int ParseArgs(int argc, char** argv, const std::vector<OptionSpec>& own, Handle handle) {
    std::vector<OptionSpec> specs = {{"help", false}, {"device", true}, {"max-seconds", true},
                                     {"stay", false}, {"trace", true},  {"script", true}};
    specs.insert(specs.end(), own.begin(), own.end());
    OptionList opts;
    std::string err;
    if (!ParseOptions(argc, argv, specs, opts, err)) return Fail(err + " (see --help)");
    for (const auto& [name, value] : opts) {
      if (name == "help") {
        std::fputs(about_, stdout);
        std::fputs(kCommonOptionsUsage, stdout);
        std::fputs(ownOptions_, stdout);
        return 0;
      } else if (name == "device") {
        device_ = value;
      } else if (name == "max-seconds") {
        if (!ParseSeconds(value, maxSeconds_)) return Fail("bad --max-seconds");
      } else if (name == "stay") {
        stay_ = true;
      } else if (name == "trace") {
        tracePath_ = value;
      } else {
        err = handle(name, value);
        if (!err.empty()) return Fail(err);
      }
    }
    return kGoOn;
  }

  // The signal handlers and the transcript; false (after the message) when the
  // transcript cannot be opened.
  bool Start() {
    InstallSignals();
    if (!tracePath_.empty() && !trace.Open(tracePath_)) {
      Fail("cannot open trace " + tracePath_);
      return false;
    }
    return true;
  }

  // The pty (its path the first stdout line) or --device; false after the message.
  bool OpenHost() {
    std::string err;
    if (!OpenMainLine(host, device_, err)) {
      Fail(err);
      return false;
    }
    host.SetStay(stay_);
    host.SetTrace(&trace, "host>", "host<");
    return true;
  }

  // The far side of calls; false after the message.
  bool OpenBridge(Bridge& remote, const std::string& spec) {
    std::string err;
    if (!remote.Open(spec, err)) {
      Fail(err);
      return false;
    }
    remote.SetTrace(&trace);
    return true;
  }

  // Serves the host line: each pass hands what arrived (possibly nothing) to
  // step(in, now), flushes the host line and the bridge, then waits up to waitMs for
  // more input. Ends on a stop signal, at --max-seconds or when the client has gone.
  template <class Step>
  void Run(Bridge* remote, int waitMs, Step step) {
    start_ = NowMs();
    const int64_t stopAt = maxSeconds_ > 0 ? start_ + static_cast<int64_t>(maxSeconds_ * 1000) : 0;
    std::string in;
    while (!g_stop) {
      const int64_t now = NowMs();
      if (stopAt && now >= stopAt) break;
      in.clear();
      if (!host.Read(in)) break;
      step(in, now);
      host.Flush();
      if (remote) remote->Flush();
      WaitForInput(host, remote ? remote->line() : nullptr, waitMs);
    }
  }

  // When Run started.
  int64_t StartMs() const { return start_; }

  Trace trace;
  Line host;

 private:
  const char* program_;
  static constexpr const char* kCommonOptionsUsage = R"(Options:
  --device PATH         use this tty instead of making a pty
  --max-seconds S       stop after S seconds
  --stay                keep running when the last client closes the pty
  --trace FILE          log every byte in and out (FILE "-" = stderr)
  --script FILE         read more options from FILE, one per line
)";

  const char* about_;
  const char* ownOptions_;
  std::string device_, tracePath_;
  double maxSeconds_ = 0;
  bool stay_ = false;
  int64_t start_ = 0;
};

}  // namespace dh::sim
