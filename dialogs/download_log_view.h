// What the Downloaded Data Log window shows, without the window: the days that have a
// download log, the rows of one day, and the export of the list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/error_table.h"

namespace dh {

constexpr int kDownloadLogColumns = 7;
using DownloadLogRow = std::array<std::string, kDownloadLogColumns>;

struct DownloadLogDay {
  std::string realName;   // the file as the folder holds it
  std::string shownName;  // upper-cased, as the chooser shows it
};
// The day files ("??????KXDnld.log" in any case) of the folder, the oldest day first.
std::vector<DownloadLogDay> ListDownloadLogDays(const std::string& folder);

// The seven texts of a record in display order: call time, logger, first sample, sample
// count, channels, interval, the word at offset 14.
DownloadLogRow DownloadLogRowTexts(const uint8_t* record, int dateOrder);

// Copies the day's file from the data folder's log over the local log's copy and reads the
// copy: one row per live record, in file order. None when the copy fails.
std::vector<DownloadLogRow> LoadDownloadLogDay(const std::string& realName, int dateOrder);

// The column titles in display order (text numbers).
const std::array<int, kDownloadLogColumns>& DownloadLogColumnTexts();
// The export: the titles, then one line per row; commas as full stops, every column at
// least 30 characters, a longer text whole.
std::string DownloadLogExportText(const std::vector<std::string>& titles, const std::vector<DownloadLogRow>& rows);

}  // namespace dh
