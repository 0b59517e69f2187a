// The event log: the installation's plain activity record, one comma-separated line per
// event appended to "DialhomeLog_<site>.csv" in the program folder. Lines older than 14
// days are purged once a day.
#pragma once

#include <cstdint>
#include <string>

namespace dh {

enum EventKind : int {
  kEventPurge = 0,
  kEventStartup = 1,
  kEventShutdown = 2,
  kEventSmsToFtpFile = 4,
  kEventUploadToFtp = 5,
  kEventFtpConnectError = 6,
  kEventTransducerUpdate = 7,
  kEventFtp2UnknownNumber = 8,
  kEventNewChannelHeaderExists = 9,
  kEventNewChannelDataExists = 10,
  kEventRemoteRequestNotQueued = 11,  // a command-line request of the remote viewer
  kEventDatabaseDamaged = 12,         // records of the logger database that could not be read
  kEventFtp2StoreMovedAside = 13,     // a long-message store too large to keep, with its count
  kEventMessageStreamRefused = 14,    // a received sample stream that cannot be placed
  kEventSmsConverterNotRun = 15,      // the external SMS converter could not run or was stopped
  kEventMessageSourceNote = 16,       // what the operator must know of a message source, said once
  kEventSmsLeftOnModem = 17,          // an entry of a modem's listing that stays on the modem, and why
  kEventWorkFailed = 18,              // a failure of work no one watches, recorded instead of shown
};

// A line holds at most this many characters, its CR LF included.
constexpr size_t kEventLineMax = 1000;
// Lines stamped this long ago or longer are purged.
constexpr int64_t kEventLogKeepSeconds = 14 * 86400;

// "DialhomeLog_" + the site identity with every character that is not a letter or digit
// as '_' + ".csv".
std::string EventLogFileName(const std::string& siteIdentity);

class CEventLog {
 public:
  CEventLog(const std::string& programFolder, const std::string& siteIdentity);
  const std::string& Path() const { return path_; }

  // Writes the purge line, then keeps only the lines stamped less than 14 days ago. The
  // kept lines go to a temporary file that replaces the log only once it is complete and
  // synced, so a purge cut short leaves the whole log. False when the log was left as it
  // was.
  bool Purge();

 private:
  std::string path_;
};

// The line of an event without its CR LF: program seconds, date, time, "COM%02d" of the
// port index + 1, the kind's text; text is used by kinds 4 to 18, count by kinds 8 and 13.
// Control characters in the text become blanks.
std::string FormatEventLine(int64_t now, int portIndex, int kind, const std::string& text, int count);

// Appends one line to the log (creating the file); a log that cannot be opened is skipped.
// After a last line left without its end the new line still starts a line of its own.
// A null log is ignored.
void WriteEventLogLine(CEventLog* log, int portIndex, int kind, const std::string& text = "", int count = 0);

// The program-wide event log the application creates; null before start-up and after it.
CEventLog* TheEventLog();
void SetEventLog(CEventLog* log);  // not owned

}  // namespace dh
