// The operations on the Error Table's rows: deleting, exporting and printing them, and the
// details of one error.
#include <cerrno>
#include <cstring>
#include <algorithm>

#include "archive/column_file.h"
#include "archive/text_printer.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/named_record_store.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "dialogs/call_list_view.h"
#include "dialogs/error_table.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/textformat.h"

namespace dh {

// Decides for one row: 0 takes the selected rows, 1 the current ones, 2 those no longer current, 3
// takes every row. An unknown selection matches nothing, so a wrong value cannot widen a deletion.
bool RowMatches(int selection, bool current, bool selected) {
  switch (selection) {
    case 0: return selected;
    case 1: return current;
    case 2: return !current;
    case 3: return true;
    default: return false;
  }
}

// Any mode other than 1 and 2 gets the default set.
ErrorSelectTexts ErrorSelectModeTexts(int mode) {
  switch (mode) {
    case 1: return {909, 517, true, 3};
    case 2: return {910, 861, false, 3};
    default: return {908, 114, false, 0};
  }
}

// The one place that picks rows, shared by deleting, exporting and printing, so the three agree on
// what a selection means. A category outside the pages yields no rows.
template <typename Take>
void CErrorTable::ForEachMatch(int selection, int category, const std::vector<bool>& selected, Take take) const {
  if (category < 0 || category >= kErrorPages) return;
  const CErrorTablePage& page = Page(category);
  for (size_t i = 0; i < page.Size(); ++i) {
    const ErrorRow& row = page.Row(i);
    // A selection vector shorter than the page is allowed: rows past its end count as not
    // selected.
    if (RowMatches(selection, row.Current(), i < selected.size() && selected[i])) take(row);
  }
}

// Gives addresses of the page's rows, not copies, so they must be used before the table is
// reloaded. Both callers below turn them into texts at once.
std::vector<const ErrorRow*> CErrorTable::MatchingRows(int selection, int category,
                                                       const std::vector<bool>& selected) const {
  std::vector<const ErrorRow*> rows;
  ForEachMatch(selection, category, selected, [&](const ErrorRow& row) { rows.push_back(&row); });
  return rows;
}

// Collects the matching nodes first and clears them in a single call, then reloads the table.
// Returns -1 without touching anything when the table is busy or has no file; otherwise the result
// is that of Reload, not the number of errors deleted.
long CErrorTable::DeleteErrors(int selection, int category, const std::vector<bool>& selected) {
  if (Busy() || !file_) return -1;
  std::vector<const ErrorNode*> nodes;
  ForEachMatch(selection, category, selected, [&](const ErrorRow& row) { nodes.push_back(row.node); });
  // The busy count covers only the clearing and is lowered again before Reload runs.
  ++busy_;
  file_->ClearRecords(nodes);
  --busy_;
  return Reload();
}

// Writes one line per row with no title line. The name goes before the error text, so texts[5] is
// written ahead of texts[4], and the widths follow that written order: 60 for the name, 110 for
// the error.
std::string ErrorExportText(const std::vector<ShownErrorRow>& rows) {
  static const std::vector<int> widths = {10, 22, 22, 32, 60, 110};
  std::string out;
  for (const ShownErrorRow& r : rows) {
    // A row without a name gets a single blank, which keeps the sixth column in its place.
    const std::string name = r.hasName ? r.texts[5] : std::string(" ");
    std::vector<std::optional<std::string>> texts;
    for (const std::string* t : {&r.texts[0], &r.texts[1], &r.texts[2], &r.texts[3], &name, &r.texts[4]})
      texts.push_back(ColumnText(*t, ',', ' '));
    out += ColumnLine(widths, texts, ',', ColumnFit::kWhole) + "\r\n";
  }
  return out;
}

OperationResult WriteExportFile(const std::string& path, const std::string& bytes) {
  OperationResult result;
  // Cleared first so that a value left by an earlier call is not reported as the reason. If it is
  // still 0 after a failure, the fixed sentence is used.
  errno = 0;
  if (ReplaceFileAtomic(path, bytes)) return result;
  result.ok = false;
  result.error = path + "\n" + (errno ? std::strerror(errno) : "The file could not be written.");
  return result;
}

// When no row matches, the file is still written, with no content.
OperationResult CErrorTable::ExportErrors(int selection, int category, const std::vector<bool>& selected,
                                          const std::string& path) const {
  std::vector<ShownErrorRow> shown;
  for (const ErrorRow* r : MatchingRows(selection, category, selected)) shown.push_back(Shown(*r));
  return WriteExportFile(path, ErrorExportText(shown));
}

// Copies the texts of the matching rows into printRows_, replacing the previous set. It must run
// before Print, which takes its rows from there; counting pages and printing them then work on the
// same rows.
void CErrorTable::PreparePrintRows(int selection, int category, const std::vector<bool>& selected) {
  printRows_.clear();
  for (const ErrorRow* r : MatchingRows(selection, category, selected)) {
    ShownErrorRow s = Shown(*r);
    // The name moves up to the fifth cell and the error text is kept apart, because PrintErrorList
    // puts it on lines of its own.
    printRows_.push_back({{std::move(s.texts[0]), std::move(s.texts[1]), std::move(s.texts[2]), std::move(s.texts[3]),
                           std::move(s.texts[5])},
                          std::move(s.texts[4])});
  }
}

int CErrorTable::Print(CTextPrinter& printer, IPrintSurface* surface, int mode, int page, const std::string& title,
                       const ByteRecord& pageSetup) const {
  return PrintErrorList(printer, surface, mode, page, title, printRows_, pageSetup);
}

int PrintErrorList(CTextPrinter& p, IPrintSurface* surface, int mode, int page, const std::string& title,
                   const std::vector<ErrorPrintRow>& rows, const ByteRecord& pageSetup) {
  const std::string shownTitle = title.substr(0, 99);
  // Any result but 1 ends the call before anything is laid out, and the page index reached so far
  // is returned.
  if (p.StartDoc(shownTitle, surface, mode, page) != 1) return p.PageIndex();
  TableLayout layout;
  layout.x = -1;
  // The table starts at the height BeginReport returns, so the report has to begin before the
  // table page does.
  layout.y = p.BeginReport(shownTitle, pageSetup, true, true);
  constexpr int kErrorWidth = 34;
  const int widths[5] = {7, 14, 14, 7, kErrorWidth};
  const std::string titles[5] = {Txt(872), Txt(866), Txt(1006), Txt(1044),
                                 StrPrintf("%s / %s", Txt(220), Txt(867))};
  for (size_t i = 0; i < 5; ++i) {
    layout.widths[i] = widths[i];
    layout.titles[i] = titles[i];
  }
  // The error text goes under the row; one that the last column cannot hold takes a third
  // line. The table sets the body font before it lays out, so the room is known here.
  p.FitBodyFont(false);
  auto fits = [&](const std::string& text) { return p.TextWidth(text) <= kErrorWidth * p.MWidth(); };
  int lines = 0;
  // The layout needs its line count in advance: two short errors and one long give 2 + 2 + 3 = 7.
  // The printing loop uses the same test, so the count agrees with the lines printed.
  for (const ErrorPrintRow& r : rows) lines += fits(r.error) ? 2 : 3;
  layout.rows = lines;
  p.BeginTablePage(layout, true);
  for (const ErrorPrintRow& r : rows) {
    std::array<std::optional<std::string>, kTableColumns> cells{};
    for (size_t i = 0; i < 5; ++i) cells[i] = r.cells[i];
    p.PrintRow(layout, cells);
    std::array<std::optional<std::string>, kTableColumns> error{};
    if (fits(r.error)) {
      error[4] = r.error;
      p.PrintRow(layout, error);
    } else {
      std::string first, rest;
      // Both parts are printed even if the second is empty, which keeps the row at the three lines
      // counted above.
      p.WrapCellText(layout, r.error, first, rest);
      error[4] = first;
      p.PrintRow(layout, error);
      error[4] = rest;
      p.PrintRow(layout, error);
    }
  }
  p.EndPage();
  p.EndDoc();
  return p.PageIndex();
}

// Looks for a dot only after the last slash or backslash, so a dot in a folder name does not
// count: "a.b/list" with ".txt" becomes "a.b/list.txt". A name that already has a dot, or a path
// ending in a slash, comes back unchanged.
std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.find('.') != std::string::npos) return path;
  return path + extension;
}

// ---- details ---------------------------------------------------------------------------

int RemedyText(int code) {
  // A code without a case, such as 5 or 67, gives 0 for no text.
  switch (code) {
    case 1: case 2: case 4: case 6: case 7: case 8: case 13: case 15: return 1169;
    case 3: return 1171;
    case 9: return 1178;
    case 10: return 1170;
    case 11: return 1173;
    case 16: case 77: case 83: return 1172;
    case 18: return 1250;
    case 51: return 1161;
    case 52: return 1162;
    case 53: return 1192;
    case 54: return 1163;
    case 55: return 1164;
    case 56: return 1165;
    case 57: case 58: case 89: return 1166;
    case 60: case 80: return 1177;
    case 62: return 1167;
    case 63: return 1174;
    case 64: return 1168;
    case 65: return 1175;
    case 66: return 1176;
    case 68: return 1179;
    case 69: return 1180;
    case 70: return 1181;
    case 71: return 1182;
    case 72: return 1183;
    case 73: return 1184;
    case 74: return 1185;
    case 78: return 1189;
    case 79: return 1186;
    case 81: return 1187;
    case 82: return 1188;
    case 84: case 85: case 92: return 1190;
    case 87: return 1191;
    case 88: return 1160;
    default: return 0;
  }
}

int PortTypeText(int portType) {
  // Types 11 to 16 and negative ones give 0, and ErrorDetailRows then leaves the type off the port
  // text.
  switch (portType) {
    case 0: return 51;
    case 1: return 52;
    case 2: return 53;
    case 3: return 34;
    case 4: return 35;
    case 5: return 36;
    case 6: return 37;
    case 7: return 32;
    case 8: return 54;
    case 9: return 596;
    case 10: return 598;
    case 17: return 749;
    default: return 0;
  }
}

DetailNames ReadDetailNames(const std::string& identity, const std::string& dataFolder) {
  DetailNames n;
  int16_t zoneWidth = 0;
  Config().GetIdPartWidths(&zoneWidth, nullptr);
  // The width is limited to between 0 and the identity's length: width 3 splits "AB12345" into
  // "AB1" and "2345". An identity shorter than the width leaves the logger part empty.
  const size_t split = std::min(identity.size(), size_t(std::max<int16_t>(zoneWidth, 0)));
  n.zonePart = identity.substr(0, split);
  n.loggerPart = identity.substr(split);
  // Both names start with the stand-by text, which stays when the matching record cannot be read.
  n.zoneName = n.loggerName = Txt(860);
  {
    CNamedRecordStore zones;
    OpenZoneDb(zones, dataFolder, false);
    std::vector<uint8_t> zone(kZoneRecordSize);
    if (ReadZoneRecord(zones, n.zonePart, zone.data()) == 0) n.zoneName = FieldText(zone.data() + kZoneDescOffset, kZoneDescField);
  }
  CRecordDb db;
  db.OpenLoggerDb(dataFolder, false);
  CLoggerRecord logger;
  if (db.ReadLoggerRecord(identity, logger.data()) == 0) n.loggerName = logger.SiteName();
  db.Close();
  return n;
}

// Builds the rows in display order: zone and logger, error text, port, last call, then rows that
// depend on the error code. Only the record and the arguments are used, so the caller reads the
// names and the next call beforehand.
std::vector<DetailRow> ErrorDetailRows(const ErrorNode& node, const std::string& errorText, const DetailNames& names,
                                       int dateOrder, std::optional<int64_t> nextCall) {
  const ErrorRecord& r = node.record;
  const int code = ErrorCodeOf(r);
  auto among = [code](std::initializer_list<int> codes) {
    for (int c : codes)
      if (c == code) return true;
    return false;
  };
  const int32_t valueTime = GetI32(r.data() + errrec::kValueTime);
  std::vector<DetailRow> rows;
  // Errors with these codes get no zone and logger rows, so their list starts with the error text.
  if (!among({83, 84, 85, 88, 90, 91, 92})) {
    rows.push_back({121, 18, names.zonePart + "  :  " + names.zoneName});
    rows.push_back({128, node.image, names.loggerPart + "  :  " + names.loggerName});
  }
  rows.push_back({879, r[errrec::kCurrent] == 1 ? kErrorCurrentImage : kErrorClearedImage, errorText});
  std::string port;
  // Code 67 still gets the port row, with an empty value.
  if (code != 67) {
    // Read as a signed byte, so 0xFF becomes -1 and finds no type text. The stored slot counts
    // from 0 and is shown from 1.
    const int type = int8_t(r[errrec::kPortType]);
    port = FormatText(Txt(830), int(GetI16(r.data() + errrec::kPortSlot)) + 1, GetI32(r.data() + errrec::kBaudRate));
    if (const int t = PortTypeText(type)) port += Txt(t);
  }
  rows.push_back({875, 26, port});
  // A time never set (a logger never reached has no last good call) reads as it does in
  // the Call List, not as the first second of 1970.
  auto shownTime = [dateOrder](int64_t seconds) { return ListTimeText(seconds, dateOrder); };
  rows.push_back({code == 67 ? 877 : 878, 52, shownTime(ErrorLastCallTimeOf(r))});
  const int32_t lastGood = GetI32(r.data() + errrec::kSchedule + 6);
  // A next call handed in takes the place of the due time stored in the record, even when it is 0.
  const int64_t due = nextCall ? *nextCall : GetI32(r.data() + errrec::kSchedule + 12);
  // The empty branch is needed: these codes end with the last-call row, and without it they would
  // run into a later branch and gain rows.
  if (among({55, 64, 69, 70, 79, 88})) {
  } else if (IsChannelAlarm(code)) {
    rows.push_back({880, 52, CErrorFile::FormatErrorTime(valueTime, dateOrder)});
    rows.push_back({881, 25, CErrorFile::FormatErrorValue(GetF32(r.data() + errrec::kValue),
                                                         GetI16(r.data() + errrec::kUnitId))});
  } else if (code == 63) {
    // For this code the field holds negative seconds, not a time of day: -1800 is shown as 30. A
    // value of 0 adds no row.
    if (valueTime != 0) rows.push_back({867, 52, StrPrintf("%ld %s", long(valueTime / -60), Txt(194))});
  } else if (!among({83, 84, 85, 92})) {
    rows.push_back({882, 52, shownTime(lastGood)});
    // These three model codes and port type 1 show the last good call but no next call.
    const bool noDue = node.modelCode == 50 || node.modelCode == 51 || node.modelCode == 52 ||
                       r[errrec::kPortType] == 1;
    if (!noDue) rows.push_back({883, 52, shownTime(due)});
  }
  return rows;
}

// Follows the same order of printer calls as PrintErrorList, but each detail takes exactly one
// line, so the number of rows is the line count.
int PrintErrorDetail(CTextPrinter& p, IPrintSurface* surface, int mode, int page, const std::string& title,
                     const std::vector<DetailRow>& rows, const ByteRecord& pageSetup) {
  const std::string shownTitle = title.substr(0, 99);
  if (p.StartDoc(shownTitle, surface, mode, page) != 1) return p.PageIndex();
  TableLayout layout;
  layout.x = -1;
  layout.y = p.BeginReport(shownTitle, pageSetup, true, true);
  layout.rows = int(rows.size());
  layout.widths[0] = 20;
  layout.widths[1] = 43;
  layout.titles[0] = std::string(Txt(192));
  layout.titles[1] = std::string();
  p.BeginTablePage(layout, true);
  for (const DetailRow& r : rows) {
    std::array<std::optional<std::string>, kTableColumns> cells{};
    // The label is a text number, looked up only now; the row's image is not printed.
    cells[0] = std::string(Txt(r.label));
    cells[1] = r.value;
    p.PrintRow(layout, cells);
  }
  p.EndPage();
  p.EndDoc();
  return p.PageIndex();
}

}  // namespace dh
