// What a demonstration run left behind: the loggers' archive files with their sample
// counts, the call error records and the event log.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "platform/context.h"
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

void ListArchives() {
  std::printf("Archive files:\n");
  for (const DemoLogger& l : kLoggers) {
    const std::string folder = GetLoggerPathPrefix(l.id);
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::printf("  %s %s (%s)%s\n", l.id, l.name, folder.c_str(), files.empty() ? ": none" : "");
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
  ListErrors(config.GetDataFolder());
  ListEvents(folder);
  SetConfig(nullptr);
  SetTexts(nullptr);
  return 0;
}

}  // namespace dh::demo
