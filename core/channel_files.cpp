// Channel archive file names "<letter><archive number:4><file number:3>.<channel:2><kind>"
// and the helpers that find and delete them.
#include <time.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>

#include "core/archive_file.h"

namespace dh {

namespace {

// The name proper of a channel file is 12 characters: the file number begins seven
// characters before the end, the archive number eleven.
constexpr size_t kNameLength = 12;
constexpr size_t kFileNumberFromEnd = 7;
constexpr size_t kArchiveNumberFromEnd = 11;

// The decimal number of `width` digits at `pos`, -1 when something else stands there.
int DigitsAt(const std::string& text, size_t pos, size_t width) {
  if (pos > text.size() || width > text.size() - pos) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isdigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

struct ChannelName {
  int archiveNumber = -1;
  int fileNumber = -1;
  int channel = -1;
};

// Splits a found name proper; false when it is not of the channel-file form.
bool SplitName(const std::string& name, ChannelName& out) {
  if (name.size() != kNameLength || name[8] != '.') return false;
  out.archiveNumber = DigitsAt(name, 1, 4);
  out.fileNumber = DigitsAt(name, 5, 3);
  out.channel = DigitsAt(name, 9, 2);
  return out.archiveNumber >= 0;
}

std::string Pattern(const std::string& folder, const char* format, char a, int b, int c, char d) {
  char name[64];
  std::snprintf(name, sizeof name, format, a, b, c, d);
  return JoinPath(folder, name);
}

void LatestLogger(char archiveLetter, const std::string& folder, int* archiveNumber, uint8_t* channelFlags,
                  int channelCount) {
  int below = archiveNumber ? *archiveNumber : 0;
  char name[16];
  std::snprintf(name, sizeof name, "%c???????.??H", archiveLetter);
  std::vector<FoundFile> found = FindFiles(JoinPath(folder, name));
  int best = 0;
  bool any = false;
  for (const FoundFile& f : found) {
    ChannelName n;
    if (f.isFolder || !SplitName(f.name, n)) continue;
    if (below != 0 && n.archiveNumber >= below) continue;
    if (!any || n.archiveNumber > best) best = n.archiveNumber;
    any = true;
  }
  if (archiveNumber) *archiveNumber = best;
  if (!channelFlags) return;
  for (int i = 0; i < channelCount; ++i) channelFlags[i] = 0;
  if (!any) return;
  for (const FoundFile& f : found) {
    ChannelName n;
    if (f.isFolder || !SplitName(f.name, n) || n.archiveNumber != best) continue;
    if (n.channel >= 1 && n.channel <= channelCount) channelFlags[n.channel - 1] = 1;
  }
}

}  // namespace

std::string SeriesPath(const std::string& path, int n) {
  if (path.size() < kFileNumberFromEnd || n < 1 || n > 999) return std::string();
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", n);
  std::string out = path;
  out.replace(path.size() - kFileNumberFromEnd, 3, digits);
  return out;
}

std::string NextSeriesPath(const std::string& path) {
  if (path.size() < kFileNumberFromEnd) return std::string();
  int n = DigitsAt(path, path.size() - kFileNumberFromEnd, 3);
  if (n < 0 || n >= 999) return std::string();
  return SeriesPath(path, n + 1);
}

std::string FormatChannelFileName(const std::string& folder, char archiveLetter, char kindLetter, int channel,
                                  int archiveNumber) {
  char name[64];
  std::snprintf(name, sizeof name, "%c%04d%03d.%02d%c", archiveLetter, archiveNumber, 1, channel, kindLetter);
  return JoinPath(folder, name);
}

int ParseLoggerNumber(const std::string& path) {
  if (path.size() < kNameLength) return -1;
  return DigitsAt(path, path.size() - kArchiveNumberFromEnd, 4);
}

void FindChannelsOfLatestLogger(char archiveLetter, const std::string& folder, int* archiveNumber,
                                uint8_t* channelFlags, int channelCount) {
  LatestLogger(archiveLetter, folder, archiveNumber, channelFlags, channelCount);
}

void FindChannelsOfLatestLoggerAny(char archiveLetter, const std::string& folder, int* archiveNumber,
                                   uint8_t* channelFlags, int channelCount) {
  int any = 0;
  LatestLogger(archiveLetter, folder, &any, channelFlags, channelCount);
  if (archiveNumber) *archiveNumber = any;
}

void FindHighestLoggerNumber(char archiveLetter, const std::string& folder, int* number, int channel) {
  char name[32];
  std::snprintf(name, sizeof name, "%c???????.%02dH", archiveLetter, channel);
  int best = 0;
  for (const FoundFile& f : FindFiles(JoinPath(folder, name))) {
    ChannelName n;
    if (!f.isFolder && SplitName(f.name, n) && n.archiveNumber > best) best = n.archiveNumber;
  }
  if (number) *number = best;
}

namespace {

// Every append asks for the highest file of its series, and listing a folder costs more
// the more files it holds. An answer is kept with the folder's stamp and given again
// while the stamp stays the same: any file made, removed or renamed there changes it. An
// answer is kept only once the folder has been still for a second, so a change in the
// same tick of the file system's clock as the listing cannot go unseen.
struct KeptHighest {
  FolderStamp stamp;
  int highest = 0;
};
std::map<std::string, KeptHighest> g_keptHighest;
constexpr size_t kMaxKeptSeries = 512;
constexpr int64_t kStillNs = 1000000000;

int64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void FindHighestFileNumber(char archiveLetter, char kindLetter, const std::string& folder, int archiveNumber,
                           int channel, int* number) {
  const std::string pattern = Pattern(folder, "%c%04d???.%02d%c", archiveLetter, archiveNumber, channel, kindLetter);
  const std::optional<FolderStamp> stamp = GetFolderStamp(folder);
  if (stamp) {
    const auto kept = g_keptHighest.find(pattern);
    if (kept != g_keptHighest.end() && kept->second.stamp == *stamp) {
      if (number) *number = kept->second.highest;
      return;
    }
  }
  int best = 0;
  for (const FoundName& f : FindNames(pattern)) {
    ChannelName n;
    if (!f.isFolder && SplitName(f.name, n) && n.fileNumber > best) best = n.fileNumber;
  }
  if (stamp && RealNowNs() - stamp->changedNs >= kStillNs) {
    if (g_keptHighest.size() >= kMaxKeptSeries) g_keptHighest.clear();
    g_keptHighest[pattern] = {*stamp, best};
  } else {
    g_keptHighest.erase(pattern);
  }
  if (number) *number = best;
}

void DeleteLoggerDataFiles(char archiveLetter, const std::string& folder, int archiveNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "%c%04d???.??D", archiveLetter, archiveNumber);
  for (const FoundFile& f : FindFiles(JoinPath(folder, name))) {
    // Found names come from the folder's own listing, so the joined path stays inside it.
    if (!f.isFolder) DeleteFileSafe(JoinPath(folder, f.name), false);
  }
}

}  // namespace dh
