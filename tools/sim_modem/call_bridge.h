// The far side of one dialled call, chosen by the number: an existing tty where a peer
// already sits, or a peer program started for the call alone. A started peer prints the
// path of its pty as its first stdout line, as every simulated peer does; it is ended when
// the call ends, and its leaving ends the call.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>

#include "../sim_common/sim_line.h"

namespace dh::sim {

class CallBridge {
 public:
  CallBridge() = default;
  CallBridge(const CallBridge&) = delete;
  CallBridge& operator=(const CallBridge&) = delete;
  // Closes the line and ends a started peer (SIGTERM, SIGKILL after a moment).
  ~CallBridge();

  // spec: "device:PATH" or "exec:PROGRAM [ARG...]" (arguments split at spaces, no shell).
  // waitMs bounds the wait for a started peer's pty path.
  bool Open(const std::string& spec, int waitMs, std::string& err);

  void Write(std::string_view d) { line_.Write(d); }
  // Data coming out of the call; false once the peer has gone.
  bool Read(std::string& into);
  void Flush() { line_.Flush(); }
  const Line* line() const { return &line_; }

 private:
  bool Start(const std::string& command, int waitMs, std::string& pty, std::string& err);
  void DrainOutput();

  Line line_;
  pid_t pid_ = -1;
  int out_ = -1;  // the started peer's stdout
};

// "--number-bridge N=SPEC": false when the text has no number or no valid spec.
bool ParseNumberBridge(const std::string& text, std::map<std::string, std::string>& into);

}  // namespace dh::sim
