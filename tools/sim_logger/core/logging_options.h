// The sim_logger program's options for a logging memory: which logger, what it logs and
// how much it has logged when the program starts.
#pragma once

#include <optional>
#include <string>

#include "tools/sim_logger/logged_memory.h"

namespace dh::simlog {

struct LoggingOptions {
  int scans = -1;  // -1: no logging memory (the header and memory image serve)
  LoggedState state;
  std::optional<int64_t> clockOffset;  // the clock: host UTC seconds + this
};

// Takes one of the logging options (name without "--"); false for a bad value or a name
// that is not one of them.
bool ParseLoggingOption(const std::string& name, const std::string& value, LoggingOptions& into);

}  // namespace dh::simlog
