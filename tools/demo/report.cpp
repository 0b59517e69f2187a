// What a demonstration run left behind: the loggers' archive files with their sample
// counts, the SMS logger's text log and the message stores, the call error records and the
// event log.
#include <algorithm>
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
#include "shell/error_file.h"
#include "shell/event_log.h"
#include "tools/demo/demo_site.h"

namespace dh::demo {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kSampleKind = 4;
constexpr size_t kMaxEventLines = 400;

std::string Stamp(int64_t seconds) {
  if (seconds <= 0) return "-";
  const time_t t = time_t(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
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
    CArchiveFile archive;
    int64_t bytes = 0;
    const bool samples = archive.GetKindSize(p.string(), kSampleKind, &bytes) >= 0 && bytes > 0;
    const auto size = static_cast<unsigned long long>(fs::file_size(p, ec));
    if (samples)
      std::printf("    %-16s %8llu bytes  %lld samples\n", p.filename().c_str(), size, static_cast<long long>(bytes / 2));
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
  SetConfig(nullptr);
  SetTexts(nullptr);
  return 0;
}

}  // namespace dh::demo
