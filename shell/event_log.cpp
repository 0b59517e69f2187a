/*
 * Appends events to a comma-separated text log and rewrites that log without its old lines.
 * FormatEventLine builds a line from the clock, the port and the kind; WriteEventLogLine ends it
 * with CR LF and appends it, opening and closing the file on every call. Purge first logs itself
 * through that same path, then copies the young lines to a temporary file and renames it over the
 * log. Both depend on each line starting with its time stamp in seconds, since Purge judges age by
 * that alone.
 */
#include "shell/event_log.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "core/config.h"
#include "core/datetime.h"
#include "core/textfile.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// A bare pointer without a lock: whoever destroys the log must first set this to null, because
// TheEventLog hands it out as it stands.
CEventLog* g_eventLog = nullptr;

// A trailing comma marks the kinds whose text follows in a column of its own. An unknown kind
// gives an empty text, so its line is still written.
const char* KindText(int kind) {
  switch (kind) {
    case kEventPurge: return "Purge Log";
    case kEventStartup: return "Dialhome Startup";
    case kEventShutdown: return "Dialhome Shutdown";
    case kEventSmsToFtpFile: return "Write SMS to FTP Upload File,";
    case kEventUploadToFtp: return "Upload Message File To FTP,";
    case kEventFtpConnectError: return "FTP Connection Error,";
    case kEventTransducerUpdate: return "Database Transducer Update,";
    case kEventFtp2UnknownNumber: return "FTP2 Unknown Number,";
    case kEventNewChannelHeaderExists: return "Confirm New Channel - Header Exists,";
    case kEventNewChannelDataExists: return "Confirm New Channel - Data Exists,";
    case kEventRemoteRequestNotQueued: return "Remote Request Not Queued,";
    case kEventDatabaseDamaged: return "Logger Database Damaged,";
    case kEventFtp2StoreMovedAside: return "FTP2 Store Moved Aside,";
    case kEventMessageStreamRefused: return "Message Stream Refused,";
    case kEventSmsConverterNotRun: return "SMS Converter Not Run,";
    case kEventMessageSourceNote: return "Message Source Note,";
    case kEventSmsLeftOnModem: return "SMS Left On Modem,";
    case kEventWorkFailed: return "Unattended Failure,";
    default: return "";
  }
}

// A text from a logger, a server or a file must not break the line in two.
std::string Blanked(const std::string& text) {
  std::string out = text;
  // The unsigned cast keeps bytes from 0x80 up, such as UTF-8 letters, from counting as negative
  // and being blanked where char is signed.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// The stamp at the start of a line, as "%ld," reads it: blanks, a sign, digits.
bool LeadingNumber(const std::string& s, long* value) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  // Checked here because strtol gives 0 for a text without digits, which would pass for a real
  // stamp.
  if (j >= s.size() || !std::isdigit(static_cast<unsigned char>(s[j]))) return false;
  errno = 0;
  *value = std::strtol(s.c_str() + i, nullptr, 10);
  return true;
}

}  // namespace

std::string EventLogFileName(const std::string& siteIdentity) {
  return "DialhomeLog_" + SiteNameForFile(siteIdentity) + ".csv";
}

CEventLog::CEventLog(const std::string& programFolder, const std::string& siteIdentity)
    : path_(JoinPath(programFolder, EventLogFileName(siteIdentity))) {}

CEventLog* TheEventLog() { return g_eventLog; }
void SetEventLog(CEventLog* log) { g_eventLog = log; }

std::string FormatEventLine(int64_t now, int portIndex, int kind, const std::string& text, int count) {
  std::string date, time;
  FormatDateForDisplay(now, date, Config().GetRecord().U8(cfg::kDateOrder));
  FormatTimeHMS(now, time);
  std::string line = StrPrintf("%ld,", long(now)) + date + "," + time + "," + StrPrintf("COM%02d,", portIndex + 1);
  line += KindText(kind);
  // Kinds are compared as a range, so a new kind that carries text must lie within these bounds or
  // move them.
  if (kind >= kEventSmsToFtpFile && kind <= kEventWorkFailed)
    line += Blanked(text);
  if (kind == kEventFtp2UnknownNumber || kind == kEventFtp2StoreMovedAside) line += StrPrintf(",%d messages", count);
  // Long texts are cut so that the line with its CR LF keeps to the limit.
  if (line.size() > kEventLineMax - 2) line.resize(kEventLineMax - 2);
  return line;
}

void WriteEventLogLine(CEventLog* log, int portIndex, int kind, const std::string& text, int count) {
  if (!log) return;
  const std::string line = FormatEventLine(Config().GetTimeStamp(), portIndex, kind, text, count) + "\r\n";
  CTextFile f;
  if (!f.OpenWithRetry(log->Path(), OpenFlag::kReadWrite | OpenFlag::kCreate | OpenFlag::kNoTruncate |
                                        OpenFlag::kShareDenyWrite | OpenFlag::kBinary))
    return;
  const int64_t end = f.Seek(0, SEEK_END);
  if (end < 0) return;
  // A write cut short (a crash, a full disk) can leave the last line without its end: the
  // new line starts on a line of its own instead of running on from that one.
  char last = '\n';
  // Reading the last byte also brings the position back to the end, where the new line is then
  // written.
  if (end > 0 && (f.Seek(end - 1, SEEK_SET) < 0 || f.Read(&last, 1) != 1)) return;
  f.WriteString(last == '\n' ? line : (last == '\r' ? "\n" : "\r\n") + line);
  f.Close();
}

bool CEventLog::Purge() {
  // Also creates a log that does not exist yet, so the open for reading below finds a file.
  // Stamped now, the line survives its own purge.
  WriteEventLogLine(this, 0, kEventPurge);
  const std::string temp = path_ + "purge";
  DeleteFileSafe(temp, true);

  CTextFile in;
  if (!in.OpenWithRetry(path_, OpenFlag::kRead | OpenFlag::kShareDenyWrite | OpenFlag::kBinary)) return false;
  CTextFile out;
  if (!out.OpenWithRetry(temp, OpenFlag::kWrite | OpenFlag::kCreate | OpenFlag::kShareExclusive | OpenFlag::kBinary))
    return false;

  // With the clock at 2,000,000 the cutoff is 790,400: a line stamped 790,400 goes, one stamped
  // 790,401 stays.
  const long cutoff = long(Config().GetTimeStamp() - kEventLogKeepSeconds);
  // Lines are judged by their first characters and copied through as they stand, so no
  // line, however long, is held whole in memory.
  constexpr size_t kJudged = 32;
  std::string head;
  enum { kUndecided, kKeep, kDrop } state = kUndecided;
  bool ok = true;
  // Writes the held head itself when the line is kept; the loop copies only what follows it. A
  // line without a leading number is dropped.
  auto decide = [&] {
    long stamp = 0;
    state = (LeadingNumber(head, &stamp) && stamp > cutoff) ? kKeep : kDrop;
    if (state == kKeep) ok = ok && out.WriteString(head);
  };
  char buf[8192];
  size_t n;
  while (ok && (n = in.Read(buf, sizeof buf)) > 0) {
    size_t i = 0;
    while (i < n) {
      const char* nl = static_cast<const char*>(memchr(buf + i, '\n', n - i));
      const size_t end = nl ? size_t(nl - buf) + 1 : n;
      if (state == kUndecided) {
        // A line of 100 bytes puts 32 in the head and has the other 68 copied straight from the
        // buffer.
        const size_t take = std::min(end - i, kJudged - head.size());
        head.append(buf + i, take);
        i += take;
        if (head.size() >= kJudged || (!head.empty() && head.back() == '\n')) decide();
      }
      if (state != kUndecided && i < end) {
        if (state == kKeep) ok = ok && out.Write(buf + i, end - i);
        i = end;
      }
      // Only a newline ends a line. Without one the state carries over to the next buffer, so a
      // line split between two reads keeps its verdict.
      if (state != kUndecided && i == end && nl) {
        head.clear();
        state = kUndecided;
      }
    }
  }
  // A last line shorter than 32 bytes and without a newline is still undecided here.
  if (ok && state == kUndecided && !head.empty()) decide();
  in.Close();
  ok = ok && out.Sync();
  out.Close();
  // The temporary file lies beside the log, so the rename stays on one file system and swaps the
  // log in a single step.
  if (!ok || ::rename(ResolvePath(temp).c_str(), ResolvePath(path_).c_str()) != 0) {
    DeleteFileSafe(temp, true);
    return false;
  }
  return true;
}

}  // namespace dh
