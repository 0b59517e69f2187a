/*
 * Writes the stored messages out as text files. The summary table is built from rows in memory,
 * while the long-message list and the diagnostic export read their pending stores from the data
 * folder record by record. The first two collect the whole text and replace the target in one
 * step; the diagnostic export goes through a text log, so it fills a temporary file and renames
 * it.
 */
#include "dialogs/sms_summary_export.h"

#include <algorithm>
#include <cstdio>

#include "messages/ftp2_message.h"
#include "messages/sms_store.h"
#include "messages/text_log.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace dh {

namespace {

bool ReplaceWithLines(const std::string& path, const std::string& text) {
  return ReplaceFileAtomic(ResolvePath(path), text);
}

}  // namespace

void PlaceTableField(std::string& line, size_t column, const std::string& text) {
  if (line.size() != kTableLineWidth) line.assign(kTableLineWidth, ' ');
  // Past this test the subtraction below cannot wrap; the last column leaves room for no text at
  // all.
  if (column >= kTableLineWidth) return;
  std::string placed = text.substr(0, kTableLineWidth - 1 - column);  // room for the ','
  // A comma inside a field would read as a separator.
  std::replace(placed.begin(), placed.end(), ',', ' ');
  PlaceColumnText(line, int(column), placed);
}

std::string TableLine(const StoredMessageRow& row) {
  std::string line(kTableLineWidth, ' ');
  for (int c = 0; c < 4; ++c) PlaceTableField(line, kTableColumns[c], row.ColumnText(c));
  return line;
}

bool WriteSummaryTable(const std::string& path, const std::array<std::vector<StoredMessageRow*>, 5>& pages,
                       const std::array<bool, 5>& switches) {
  std::string text;
  for (size_t p = 0; p < pages.size(); ++p) {
    // With all switches off the file is still written, empty.
    if (!switches[p]) continue;
    for (const StoredMessageRow* row : pages[p]) text += TableLine(*row) + "\r\n";
  }
  return ReplaceWithLines(path, text);
}

bool WriteSummaryTable(const std::string& path, const CStoredSmsModel& model, const std::array<bool, 5>& switches) {
  std::array<std::vector<StoredMessageRow*>, 5> pages;
  for (int p = 0; p < kStoredSmsPages; ++p) pages[size_t(p)] = model.Page(p);
  return WriteSummaryTable(path, pages, switches);
}

bool ExportLongMessageList(const std::string& path, const std::string& dataFolder) {
  std::string text;
  CFtp2MessageStore store(kFtp2PendingStoreName, dataFolder);
  Ftp2MessageRecord record;
  for (int64_t pos = store.LoadAndReadFirst(record.Bytes(), Ftp2MessageRecord::Size()); pos >= 0;
       pos = store.ReadNext(record.Bytes(), Ftp2MessageRecord::Size())) {
    const std::string t = record.Text();
    auto at = [&t](size_t i) { return i < t.size() ? t[i] : ' '; };
    // The text "S1234567AB" under the name N gives "N,1234567, AB". For shorter texts at() fills
    // in blanks, and the size test is needed because substr(1) on an empty text would throw.
    std::string fields = record.Name() + "," + (t.size() > 1 ? t.substr(1, 7) : std::string()) + ", " + at(8) + at(9);
    for (char& c : fields)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    text += fields + "\r\n";
  }
  store.Close();
  return ReplaceWithLines(path, text);
}

std::string CompanionListPath(const std::string& chosen) {
  const std::string name = NamePart(chosen);
  const size_t dot = name.rfind('.');
  const size_t nameStart = chosen.size() - name.size();
  // The dot is looked for in the name alone, so one in a folder is not taken: "list.txt" becomes
  // "listFTP2.txt", "a.b/list" becomes "a.b/listFTP2".
  if (dot == std::string::npos) return chosen + "FTP2";
  return chosen.substr(0, nameStart + dot) + "FTP2" + chosen.substr(nameStart + dot);
}

bool WriteDiagnosticExport(const std::string& path, const std::string& dataFolder) {
  // The log writes line by line: into a file of its own first, renamed over the export
  // when complete, so a failure never leaves half an export under the chosen name.
  const std::string temp = path + ".tmp";
  bool complete = true;
  {
    // The log lives in a block of its own so that it is gone before the rename: Windows commonly
    // refuses to rename a file that is still open.
    CSmsTextLog log("", true, true, dataFolder);
    log.SetFileName(temp, "");
    CSmsStore store(kSmsPendingStoreName, dataFolder);
    SmsRecord record;
    for (int64_t pos = store.LoadAndReadFirst(record.Bytes(), SmsRecord::Size()); pos >= 0;
         pos = store.ReadNext(record.Bytes(), SmsRecord::Size()))
      log.WriteMessage(record);
    store.Close();
    if (!log.Open()) complete = false;  // nothing could be written there
  }
  if (!complete || std::rename(ResolvePath(temp).c_str(), ResolvePath(path).c_str()) != 0) {
    std::remove(ResolvePath(temp).c_str());
    return false;
  }
  return true;
}

}  // namespace dh
