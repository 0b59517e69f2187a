// The stored messages written out for the operator: a fixed-column table of the listed
// rows of chosen pages, or one message-log line per stored message, and always the list
// of long messages waiting in "msgstoreftp2.sms" beside it. Every file is written whole
// to a temporary file and renamed over the old one.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "dialogs/stored_sms.h"

namespace dh {

// A table line: 698 characters (then the line end).
constexpr size_t kTableLineWidth = 698;
constexpr size_t kTableColumns[4] = {0, 31, 53, 83};

// Places a text at a column of a table line and a ',' right after it. Commas in the text
// become blanks, and so do line ends, tabs and NULs; a text that would run past the line
// is cut so that its ',' is the line's last character.
void PlaceTableField(std::string& line, size_t column, const std::string& text);
// The table line of one row: columns 0 to 3 at their places.
std::string TableLine(const StoredMessageRow& row);

// The pages whose switch is on, in page order, each in its present order, as table lines
// with CR LF. False when the file could not be written.
bool WriteSummaryTable(const std::string& path, const std::array<std::vector<StoredMessageRow*>, 5>& pages,
                       const std::array<bool, 5>& switches);
bool WriteSummaryTable(const std::string& path, const CStoredSmsModel& model, const std::array<bool, 5>& switches);

// One line per long message of "msgstoreftp2.sms" in the data folder: its sender, the
// seven characters after the text's first and the two after its prefix. False when the
// file could not be written.
bool ExportLongMessageList(const std::string& path, const std::string& dataFolder);
// The long-message list's file beside a chosen one: "summary.txt" gives "summaryFTP2.txt".
std::string CompanionListPath(const std::string& chosen);

// The message-log line of every stored message of "msgstore.sms" (with its status column).
bool WriteDiagnosticExport(const std::string& path, const std::string& dataFolder);

}  // namespace dh
