/*
 * Turns one name and value pair of text into a field of LoggingOptions. Each value is checked
 * against its range before it is stored, so a refused one leaves the options as they were. Numbers
 * share one strict parser that wants the whole text to be a number, while the identity is taken as
 * plain text.
 */
#include "tools/sim_logger/core/logging_options.h"

#include <cerrno>
#include <cstdlib>

namespace dh::simlog {
namespace {

bool Whole(const std::string& s, long long lo, long long hi, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the notation: 0x10 gives 16, 010 gives 8 and 10 gives 10.
  v = std::strtoll(s.c_str(), &end, 0);
  return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

}  // namespace

bool ParseLoggingOption(const std::string& name, const std::string& value, LoggingOptions& into) {
  long long v = 0;
  LoggedState& s = into.state;
  if (name == "identity") {
    if (value.empty() || value.size() > 7) return false;
    s.identity = value;
    return true;
  }
  if (name == "logged") {
    if (!Whole(value, 0, 100000, v)) return false;
    into.scans = int(v);
  } else if (name == "number") {
    if (!Whole(value, 0, 0x7FFF, v)) return false;
    s.number = unsigned(v);
  } else if (name == "channels") {
    if (!Whole(value, 1, 255, v)) return false;
    s.channelsOn = uint8_t(v);
  } else if (name == "interval") {
    if (!Whole(value, 1, 86400, v)) return false;
    s.intervalSeconds = int(v);
  } else if (name == "logging-start") {
    if (!Whole(value, 0, 4102444800LL, v)) return false;
    s.loggingStart = v;
    // The clock is moved to the same moment, replacing a value it had before.
    s.clock = v;
  } else if (name == "first") {
    if (!Whole(value, 0, 0xFFFF, v)) return false;
    s.first = uint32_t(v);
  } else if (name == "clock-offset") {
    if (!Whole(value, -86400LL * 366, 86400LL * 366, v)) return false;
    into.clockOffset = v;
  } else {
    return false;
  }
  return true;
}

}  // namespace dh::simlog
