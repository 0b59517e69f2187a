// What a demonstration run left behind: the loggers' archive files with their sample
// counts, the SMS logger's text log and the message stores, the call error records and the
// event log.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "messages/sms_store.h"
#include "messages/text_log.h"
#include "shell/call_list.h"
#include "shell/error_file.h"
#include "shell/event_log.h"
#include "tools/demo/demo_site.h"

namespace dh::demo {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kSampleKind = 4;
constexpr size_t kMaxEventLines = 400;
// From the start of a call to its dial at most (the modem's set-up commands first).
constexpr int64_t kCallSetUpSeconds = 30;

std::string Stamp(int64_t seconds) {
  if (seconds <= 0) return "-";
  const time_t t = time_t(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Samples a channel archive file holds, -1 when it holds none.
long long ArchivedSamples(const fs::path& file) {
  CArchiveFile archive;
  int64_t bytes = 0;
  if (archive.GetKindSize(file.string(), kSampleKind, &bytes) < 0 || bytes <= 0) return -1;
  return bytes / 2;
}

void ListLoggerArchives(const char* id, const char* name) {
  const std::string folder = GetLoggerPathPrefix(id);
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(MapStoredPath(folder), ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::printf("  %s %s (%s)%s\n", id, name, folder.c_str(), files.empty() ? ": none" : "");
  for (const fs::path& p : files) {
    const long long samples = ArchivedSamples(p);
    const auto size = static_cast<unsigned long long>(fs::file_size(p, ec));
    if (samples >= 0)
      std::printf("    %-16s %8llu bytes  %lld samples\n", p.filename().c_str(), size, samples);
    else
      std::printf("    %-16s %8llu bytes\n", p.filename().c_str(), size);
  }
}

void ListArchives() {
  std::printf("Archive files:\n");
  for (const DemoLogger& l : kLoggers) ListLoggerArchives(l.id, l.name);
  ListLoggerArchives(kSmsLogger.id, kSmsLogger.name);
}

// The SMS logger's text log (lines without their blank padding) and what each message
// store holds: records by status.
void ListMessages() {
  const std::string logPath = CSmsTextLog(kSmsLogger.smsNumber, false, false).Path();
  std::printf("Text log of %s (%s):\n", kSmsLogger.smsNumber, logPath.c_str());
  std::ifstream f(MapStoredPath(logPath), std::ios::binary);
  std::string line;
  size_t n = 0;
  while (std::getline(f, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    std::printf("  %s\n", line.c_str());
    ++n;
  }
  if (n == 0) std::printf("  none\n");

  std::printf("Message stores:\n");
  auto list = [](const char* what, CSmsStore&& store) {
    std::map<int, int> byStatus;
    SmsRecord r;
    for (int64_t at = store.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
         at = store.ReadNext(r.Bytes(), SmsRecord::Size()))
      ++byStatus[r.Status()];
    std::printf("  %-14s %s:", what, store.Path().c_str());
    if (byStatus.empty()) std::printf(" empty");
    for (const auto& [status, count] : byStatus) std::printf(" %d with status %d", count, status);
    std::printf("\n");
  };
  list("GSM port inbox", CSmsInboxStore(kSite, 1));
  list("pending", CSmsStore(kSmsPendingStoreName));
  list("sender archive", CSmsArchiveStore(kSmsLogger.smsNumber));
}

void ListErrors(const std::string& dataFolder) {
  CErrorFile errors(kSite, dataFolder, nullptr);
  errors.Load();
  std::printf("Call error records (%s):\n", errors.Path().c_str());
  if (errors.Nodes().empty()) std::printf("  none\n");
  for (const ErrorNode& n : errors.Nodes()) {
    const ErrorRecord& r = n.record;
    const int code = ErrorCodeOf(r);
    std::printf("  %-7s event %3d  retries %d  last call %s  %s  %s\n", ErrorIdentityOf(r).c_str(), code,
                int(int8_t(r[errrec::kSchedule])), Stamp(ErrorLastCallTimeOf(r)).c_str(),
                r[errrec::kCurrent] ? "current" : "cleared", CErrorFile::GetCodeText(code).c_str());
  }
}

void ListEvents(const std::string& folder) {
  const std::string path = folder + "/" + EventLogFileName(kSite);
  std::printf("Event log (%s):\n", path.c_str());
  std::ifstream f(path, std::ios::binary);
  std::string line;
  size_t n = 0;
  while (n < kMaxEventLines && std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::printf("  %s\n", line.c_str());
    ++n;
  }
  if (n == 0) std::printf("  none\n");
}

// The sample counts of a logger's channel archive files.
std::vector<long long> ChannelSamples(const char* id) {
  std::vector<long long> out;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(MapStoredPath(GetLoggerPathPrefix(id)), ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files)
    if (const long long n = ArchivedSamples(p); n >= 0) out.push_back(n);
  return out;
}

// The calls the loggers served ("ID SECONDS SCANS" lines), by identity.
struct Served {
  int64_t at = 0;
  long long scans = 0;
};
std::map<std::string, std::vector<Served>> ReadServed(const std::string& folder) {
  std::map<std::string, std::vector<Served>> out;
  std::ifstream f(folder + "/" + kServedLog);
  std::string id;
  Served s;
  while (f >> id >> s.at >> s.scans) out[id].push_back(s);
  return out;
}

// When the simulated modem dialled each number, in program seconds: its trace counts
// milliseconds from its start and notes the wall clock once at the start.
std::map<std::string, std::vector<int64_t>> ReadDials(const std::string& folder, int64_t programMinusUnix) {
  std::map<std::string, std::vector<int64_t>> out;
  std::ifstream f(folder + "/" + kModemTrace);
  std::string line;
  long long clockAt = -1, clockMs = 0;
  while (std::getline(f, line)) {
    long long ms = 0, wall = 0;
    char number[32] = {};
    if (std::sscanf(line.c_str(), " %lld -- wall clock %lld ms", &ms, &wall) == 2) {
      clockAt = ms;
      clockMs = wall;
    } else if (clockAt >= 0 && std::sscanf(line.c_str(), " %lld -- dialling '%31[^']'", &ms, number) == 2) {
      out[number].push_back((clockMs + (ms - clockAt)) / 1000 + programMinusUnix);
    }
  }
  return out;
}

// When the program last started a call of the logger, as its schedule state keeps it: the
// state is saved when a call has been collected, so a call the run's end cut short left it
// as it was before that call. 0 when there is none.
int64_t CollectedCallTime(const char* id) {
  CallEntry e;
  e.LoggerId = id;
  e.LoggerFolder = GetLoggerPathPrefix(id);
  std::ifstream f(MapStoredPath(CCallList::ScheduleStatePath(e)), std::ios::binary);
  uint8_t bytes[kScheduleStateSize] = {};
  if (!f.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return 0;
  DecodeScheduleState(bytes, e);
  return e.LastCallTime;
}

const ErrorRecord* ErrorOf(const CErrorFile& errors, const char* id) {
  for (const ErrorNode& n : errors.Nodes())
    if (ErrorIdentityOf(n.record) == id) return &n.record;
  return nullptr;
}

std::string ErrorText(const ErrorRecord* r) {
  if (!r) return "no error record";
  const int code = ErrorCodeOf(*r);
  return "error record: event " + std::to_string(code) + " \"" + CErrorFile::GetCodeText(code) + "\", retries " +
         std::to_string(int(int8_t((*r)[errrec::kSchedule])));
}

std::string Clock(int64_t seconds) { return Stamp(seconds).substr(11); }

// Each dial of a logger's number against the due time it answers: its calls fall due
// every interval from the installation's first due time, a second dial for the same due
// time is a retry, and calls due before the program started are made once it has opened
// its ports.
void ListDials(const DemoLogger& l, const std::vector<int64_t>& dials, int64_t installedAt, int64_t startedAt) {
  const int64_t first = installedAt - l.dueAgo;
  int64_t lastDue = INT64_MIN;
  for (const int64_t t : dials) {
    const int64_t due = t < first ? first : first + (t - first) / l.interval * l.interval;
    std::printf("      due %s, dialled %s", Clock(due).c_str(), Clock(t).c_str());
    if (due == lastDue)
      std::printf(" (a retry)\n");
    else if (due < startedAt)
      std::printf(" (due before the program started at %s)\n", Clock(startedAt).c_str());
    else
      std::printf(" (+%lld s)\n", static_cast<long long>(t - due));
    lastDue = due;
  }
}

// What the run came to: every sample an answering logger held at its last collected call
// is in its archive once (the call before the last when the run's end cut the last one
// short), the busy number was tried again, the silent logger has its error record, and the
// SMS logger's days are archived. Returns false when an answering logger got no samples,
// or its archive holds other than what it served.
bool Verdict(const std::string& folder, const CErrorFile& errors, int64_t programMinusUnix) {
  int64_t installedAt = 0, startedAt = 0;
  std::ifstream(folder + "/" + kInstalledAtFile) >> installedAt;
  // The event log's first line is the program's start.
  std::ifstream(folder + "/" + EventLogFileName(kSite)) >> startedAt;
  const auto served = ReadServed(folder);
  const auto dials = ReadDials(folder, programMinusUnix);
  std::string notCollected;
  std::printf("Verdict:\n");
  for (const DemoLogger& l : kLoggers) {
    const auto d = dials.find(l.phone);
    const std::vector<int64_t> dialled = d == dials.end() ? std::vector<int64_t>{} : d->second;
    std::printf("  %s %s: %zu dialled", l.id, l.name, dialled.size());
    switch (l.answer) {
      case Answer::Collected: {
        const auto s = served.find(l.id);
        const std::vector<Served> calls = s == served.end() ? std::vector<Served>{} : s->second;
        const std::vector<long long> archived = ChannelSamples(l.id);
        // The run's end may cut the last call short: then it was never collected, and the
        // archive holds what the logger served at the call before. A call is cut short when
        // it was dialled after the last call the program collected began (the program
        // starts a call a moment before it dials).
        const long long last = calls.empty() ? 0 : calls.back().scans;
        const long long before = calls.size() < 2 ? 0 : calls[calls.size() - 2].scans;
        const int64_t collectedAt = CollectedCallTime(l.id);
        const bool cutShort = !calls.empty() && !dialled.empty() && dialled.back() > collectedAt + kCallSetUpSeconds;
        const long long expected = cutShort ? before : last;
        // Its only call cut short: nothing was collected, and nothing is archived.
        const bool nothingYet = cutShort && calls.size() < 2;
        bool whole = nothingYet ? archived.empty() : !archived.empty();
        for (const long long n : archived) whole = whole && n == expected;
        std::printf(", answered %zu; it held %lld samples a channel at its last call, ", calls.size(), last);
        if (cutShort)
          std::printf("a call the run's end cut short (dialled %s, never collected; the call before held %lld), ",
                      Clock(dialled.back()).c_str(), before);
        if (archived.empty()) {
          std::printf("none archived: %s\n", nothingYet ? "nothing collected yet" : "NOT COLLECTED");
        } else {
          std::printf("%zu channels archived with", archived.size());
          for (const long long n : archived) std::printf(" %lld", n);
          std::printf(" samples: %s\n", whole ? "each once, collected" : "NOT WHAT IT SERVED");
        }
        // A last call that ended, but not well, says why.
        if (!whole && !cutShort)
          for (const ErrorNode& n : errors.Nodes())
            if (ErrorIdentityOf(n.record) == l.id && n.record[errrec::kCurrent] &&
                ErrorLastCallTimeOf(n.record) == collectedAt)
              std::printf("      its last call failed: %s\n", ErrorText(&n.record).c_str());
        if (!whole) notCollected += std::string(notCollected.empty() ? "" : ", ") + l.id;
        break;
      }
      case Answer::Busy:
        std::printf(" (busy)%s; %s\n",
                    dialled.size() >= 2
                        ? (", retried " + std::to_string(dialled[1] - dialled[0]) + " s after the first dial").c_str()
                        : ", not yet retried",
                    ErrorText(ErrorOf(errors, l.id)).c_str());
        break;
      case Answer::Silent:
        std::printf(" (answers, says nothing); %s\n", ErrorText(ErrorOf(errors, l.id)).c_str());
        break;
    }
    ListDials(l, dialled, installedAt, startedAt);
  }
  const std::vector<long long> sms = ChannelSamples(kSmsLogger.id);
  std::printf("  %s %s: %lld of the %d days it sent by SMS archived\n", kSmsLogger.id, kSmsLogger.name,
              sms.empty() ? 0LL : sms.front() / 96, kSmsLogger.days);
  if (notCollected.empty())
    std::printf("  Every answering logger was collected.\n");
  else
    std::printf("  Not collected: %s.\n", notCollected.c_str());
  return notCollected.empty();
}

}  // namespace

int Report(const std::string& folder) {
  Ctx().programFolder = folder;
  CLanguageText texts;
  texts.programFileFolder = folder;
  texts.LoadStandard();
  SetTexts(&texts);
  CConfig config(folder);
  SetConfig(&config);
  config.SetDefaultsAndLoad(folder);
  ListArchives();
  ListMessages();
  ListErrors(config.GetDataFolder());
  ListEvents(folder);
  CErrorFile errors(kSite, config.GetDataFolder(), nullptr);
  errors.Load();
  const bool good = Verdict(folder, errors, config.GetTimeStamp() - int64_t(time(nullptr)));
  SetConfig(nullptr);
  SetTexts(nullptr);
  return good ? 0 : 1;
}

}  // namespace dh::demo
