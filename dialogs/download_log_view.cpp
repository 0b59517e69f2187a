/*
 * Lists the day files of a folder, turns a day's binary records into rows of seven texts, and
 * joins such rows into export text. A day is read from a local copy that is first replaced by the
 * shared file, so the shared log itself is not read record by record. Titles and row texts are
 * matched by position alone.
 */
#include "dialogs/download_log_view.h"

#include <algorithm>

#include "archive/column_file.h"
#include "comms/download_log.h"
#include "core/datetime.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// Changes only a to z, so the result does not depend on the locale and other bytes pass unchanged.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

bool IsDayFileName(const std::string& name) {
  static const std::string kTail = "KXDNLD.LOG";
  if (name.size() != 6 + kTail.size()) return false;
  return Upper(name.substr(6)) == kTail;
}

std::string TimeAndDate(const uint8_t* packed, int dateOrder) {
  // The bytes are stored with the seconds first: 30, 5, 14 print as 14:05:30.
  return StrPrintf("%02d:%02d:%02d ", packed[2], packed[1], packed[0]) +
         FormatDate(packed[5], packed[4], packed[3], dateOrder);
}

}  // namespace

std::vector<DownloadLogDay> ListDownloadLogDays(const std::string& folder) {
  std::vector<DownloadLogDay> days;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "??????KXDnld.log")))
    if (!f.isFolder && IsDayFileName(f.name)) days.push_back({f.name, Upper(f.name)});
  // The folder's own order is arbitrary; the names begin with the day.
  std::sort(days.begin(), days.end(), [](const DownloadLogDay& a, const DownloadLogDay& b) {
    // Names differing only in case share one shownName; the real name then settles the order.
    return a.shownName != b.shownName ? a.shownName < b.shownName : a.realName < b.realName;
  });
  return days;
}

DownloadLogRow DownloadLogRowTexts(const uint8_t* r, int dateOrder) {
  namespace o = DownloadLogOffset;
  DownloadLogRow t;
  t[0] = TimeAndDate(r + o::kCallTime, dateOrder);
  // The identity's zero may be missing: never read past its seven characters.
  t[1] = FieldText(r + o::kIdentity, 7);
  t[2] = TimeAndDate(r + o::kFirstSample, dateOrder);
  t[3] = StrPrintf("%d", GetI32(r + o::kSampleCount));
  for (size_t c = 0; c < kDownloadLogChannels; ++c)
    if (r[o::kChannels + c] != 0) t[4] += (t[4].empty() ? "" : ", ") + StrPrintf("%d", int(c) + 1);
  t[5] = StrPrintf("%02d:%02d:%02d ", r[o::kInterval + 2], r[o::kInterval + 1], r[o::kInterval]);
  t[6] = StrPrintf("%x", GetU32(r + o::kIgnored));
  return t;
}

std::vector<DownloadLogRow> LoadDownloadLogDay(const std::string& realName, int dateOrder) {
  std::vector<DownloadLogRow> rows;
  CDownloadLog shared(false), local(true);
  const std::string sharedFolder = shared.GetFolder(), localFolder = local.GetFolder();
  shared.SetFileName(realName.c_str(), sharedFolder.c_str());
  local.SetFileName(realName.c_str(), localFolder.c_str());
  // Leaving here on a failed copy keeps a local file from an earlier load from being shown as this
  // day's data.
  if (ReplaceFileWithCopy(local, JoinPath(sharedFolder, realName)) != 0) return rows;
  std::array<uint8_t, kDownloadLogRecordSize> record{};
  // One buffer serves all records, so the texts are made before the next read overwrites it. A
  // negative position ends the loop.
  for (int64_t at = local.LoadAndReadFirst(record.data(), kDownloadLogRecordSize); at >= 0;
       at = local.ReadNext(record.data(), kDownloadLogRecordSize))
    rows.push_back(DownloadLogRowTexts(record.data(), dateOrder));
  local.Close();
  return rows;
}

const std::array<int, kDownloadLogColumns>& DownloadLogColumnTexts() {
  // The order must follow the indexes filled in DownloadLogRowTexts, or titles stand over the
  // wrong column.
  static const std::array<int, kDownloadLogColumns> texts = {1071, 119, 1073, 1074, 1072, 1075, 1241};
  return texts;
}

std::string DownloadLogExportText(const std::vector<std::string>& titles, const std::vector<DownloadLogRow>& rows) {
  const std::vector<int> widths(kDownloadLogColumns, 30);
  auto line = [&](auto begin, auto end) {
    std::vector<std::optional<std::string>> texts;
    // Commas inside a text are replaced because the comma separates columns: the channel list "1,
    // 3" would otherwise count as two.
    for (auto it = begin; it != end; ++it) texts.push_back(ColumnText(*it, ',', '.'));
    return ColumnLine(widths, texts, ',', ColumnFit::kWhole) + "\r\n";
  };
  std::string out = line(titles.begin(), titles.end());
  for (const DownloadLogRow& r : rows) out += line(r.begin(), r.end());
  return out;
}

}  // namespace dh
