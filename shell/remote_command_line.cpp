/*
 * Turns program arguments into one remote call request and sends it. ParseRemoteCommandLine checks
 * the arguments in order and stops at the first bad one; RunCommandLineRequest then sends the
 * result and turns the outcome into an exit code, logging a line on either kind of failure.
 */
#include "shell/remote_command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "core/logger_id.h"
#include "shell/event_log.h"
#include "shell/remote_requests.h"

namespace dh {

namespace {

bool AllDigits(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  // The unsigned type matters: isdigit is undefined for negative char values.
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

int Digits(const std::string& s, size_t at, size_t n) { return std::atoi(s.substr(at, n).c_str()); }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYYMMDD" and "HHMMSS" of a real moment, as program seconds.
bool ParseMoment(const std::string& date, const std::string& time, int64_t* out) {
  if (!AllDigits(date, 8) || !AllDigits(time, 6)) return false;
  const int year = Digits(date, 0, 4), month = Digits(date, 4, 2), day = Digits(date, 6, 2);
  const int hour = Digits(time, 0, 2), minute = Digits(time, 2, 2), second = Digits(time, 4, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // February gets its extra day here: 20240229 passes, 20230229 is refused.
  if (day > kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  // The packed time keeps two digits of the year: 1950..2049.
  if (year < 1950 || year > 2049) return false;
  // Packed from the second up to the year: 20240229 with 134500 gives 0, 45, 13, 29, 2, 24.
  const uint8_t packed[6] = {uint8_t(second), uint8_t(minute), uint8_t(hour),
                             uint8_t(day),    uint8_t(month),  uint8_t(year % 100)};
  *out = CLoggerIdCodec::PackedTimeToSeconds(packed);
  return true;
}

bool ParsePriority(const std::string& s, int16_t* out) {
  // strtol would read an empty string as 0 with nothing left over, and the checks below would
  // accept it.
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  // Trailing characters and values outside 16 bits are refused, such as 12x or 40000.
  if (errno != 0 || *end != '\0' || v < INT16_MIN || v > INT16_MAX) return false;
  *out = int16_t(v);
  return true;
}

}  // namespace

RemoteCommandLine ParseRemoteCommandLine(const std::vector<std::string>& args, int64_t now) {
  RemoteCommandLine r;
  r.due = now - 86400;
  if (args.empty()) return r;
  r.commandLineRun = true;
  if (args[0] != "A" || args.size() < 3) return r;
  if (!ParsePriority(args[1], &r.priority)) return r;
  if (args[2].empty() || args[2].size() > 7) return r;
  if (args.size() >= 5 && !ParseMoment(args[3], args[4], &r.due)) return r;
  r.id = args[2];
  // Set only after every check passed; priority may already be filled when a later check fails, so
  // callers must test this flag first.
  r.request = true;
  return r;
}

int RunCommandLineRequest(const RemoteCommandLine& request) {
  if (!request.request) {
    WriteEventLogLine(TheEventLog(), -1, kEventRemoteRequestNotQueued, "no request on the command line");
    return 1;
  }
  RemoteRequestFields f;
  f.kind = 'A';
  f.id = request.id;
  f.due = request.due;
  f.priority = request.priority;
  if (SendRemoteRequest(f, true) == 1) return 0;
  WriteEventLogLine(TheEventLog(), -1, kEventRemoteRequestNotQueued, request.id + " could not be written");
  return 1;
}

}  // namespace dh
