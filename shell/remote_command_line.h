// The remote viewer started with a call request on its command line:
//   remotedialhome.exe A <priority> <logger> [YYYYMMDD HHMMSS]
// queues a forced call of the logger in the queue of the instance serving it and ends.
// Without a date the call is due a day ago, so at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh {

struct RemoteCommandLine {
  bool commandLineRun = false;  // at least one argument: the program ends after the request
  bool request = false;         // a well-formed request to queue
  std::string id;
  int16_t priority = 0;
  int64_t due = 0;  // program seconds
};

// args: the arguments after the program path. now: program seconds. An argument that is
// not what its place asks for (a priority outside 16 bits, an identity longer than 7
// characters, a date or time that is not 8 or 6 digits of a real moment) leaves request
// unset: nothing is queued.
RemoteCommandLine ParseRemoteCommandLine(const std::vector<std::string>& args, int64_t now);

// Queues the request; the exit code of the command-line run: 0 when the request was
// written, 1 when there was none to write or it could not be written (an event-log line
// says which).
int RunCommandLineRequest(const RemoteCommandLine& request);

}  // namespace dh
