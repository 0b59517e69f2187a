// What the Error Table window shows and does, without the window: the five pages of a call
// error file by category, their row texts and sorting, the computer identity shown, and the
// operations on a page's rows (delete, export, print) and the details of one error.
//
// Each load of the file gives one set of rows, one per listed node, holding the sort keys;
// the pages list indices into that set. A row points at its node in the error file's list,
// which only the next load replaces, and the rows are rebuilt right after every load (and
// dropped when another file is shown). The texts of a row are built when asked for: the
// list asks for the rows it shows, an export or a print for the rows it writes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/call_list_view.h"
#include "dialogs/list_compare.h"
#include "shell/error_file.h"

namespace dh {

class COfficeNames;

constexpr int kErrorPages = 5;
constexpr int kErrorColumns = 6;
constexpr int kErrorCurrentImage = 50, kErrorClearedImage = 51;

// 1 to 4 by the record's code; page 0 shows every category.
int ErrorCategoryOf(int code);
// The page title of a category 0..4; none for any other value.
std::optional<std::string> GetErrorCategoryText(int category);
// The date in the order given, two blanks and the time; for any time, 0 and less too.
std::string FormatErrorDateTime(int64_t seconds, int dateOrder);
// The six texts of a row: logger, time of the error, newest data time (empty when there is
// none), port, error text, logger name.
std::array<std::string, kErrorColumns> ErrorRowTexts(const ErrorNode& node, int64_t newestDataTime, int dateOrder);

// One listed record of a load and its sort keys, kept small: deleting walks a whole page
// of them.
struct ErrorRow {
  const ErrorNode* node = nullptr;  // in the error file's node list of the same load
  // Sort keys.
  int64_t lastCall = 0;
  int64_t newest = 0;
  std::array<char, errrec::kIdentityWidth> id{};  // as the record holds it, ended by a zero byte or its width
  int32_t port = 0;
  int16_t code = 0;
  int16_t timeImage = kErrorCurrentImage;  // column 1
  uint8_t category = 1;
  bool current = true;

  bool Current() const { return current; }
  std::string_view Id() const;
  // A logger without a name sorts as an empty one.
  const char* Name() const { return node->hasName ? node->name.c_str() : ""; }
};

// Makes rows the rows of a load's nodes, in the nodes' order (its memory is used again); the
// newest data time of a logger is read once through the cache.
void BuildErrorRows(const std::vector<ErrorNode>& nodes, NewestTimeCache& cache, const LatestDataReader& latest,
                    std::vector<ErrorRow>& rows);

// A row's order by a column's key and its tie-breaks, all in the direction (2 descending).
int CompareErrorRows(const ErrorRow& a, const ErrorRow& b, int column, int direction);

// A row as the list shows it: the six texts, and whether the logger has a name (an export
// writes " " for none).
struct ShownErrorRow {
  std::array<std::string, kErrorColumns> texts;
  bool hasName = false;
};

class CErrorTablePage {
 public:
  explicit CErrorTablePage(int category = 0) : category_(category) {}

  int Category() const { return category_; }
  void SetCategory(int category) { category_ = category; }

  // Lists the rows of the page's category out of a load's rows, sorted as the page was.
  // The page refers to the rows until the next Fill.
  void Fill(const std::vector<ErrorRow>& rows);
  // A header click: ascending first, then the other way on each further click.
  void OnColumnClick(int column);
  void SortByColumn(int column, int state);
  // The header image of a column: 30 ascending, 31 descending, -1 none.
  int HeaderImage(int column) const;
  int SortColumn() const { return sortColumn_; }
  int SortState(int column) const { return column >= 0 && column < kErrorColumns ? states_[size_t(column)] : 0; }

  size_t Size() const { return order_.size(); }
  bool Empty() const { return order_.empty(); }
  // The page's i-th row (i < Size()).
  const ErrorRow& Row(size_t i) const { return (*rows_)[order_[i]]; }
  // The page's rows as indices into the load's rows, in the page's order.
  const std::vector<uint32_t>& Order() const { return order_; }

 private:
  int category_;
  std::array<int, kErrorColumns> states_{};
  int sortColumn_ = -1;
  const std::vector<ErrorRow>* rows_ = nullptr;
  std::vector<uint32_t> order_;
};

enum class ViewDecision { kNothing, kNotViewable, kDetail };

// Which rows of a page an operation takes. selection: 0 the selected rows, 1 the current
// errors, 2 the cleared ones, 3 all.
bool RowMatches(int selection, bool current, bool selected);

struct ErrorSelectTexts {
  int caption = 0;
  int okText = 0;
  bool previewShown = false;
  int initialSelection = 0;
};
// The selection dialog by mode: 0 delete, 1 print, 2 export.
ErrorSelectTexts ErrorSelectModeTexts(int mode);

// What an export or deletion came to.
struct OperationResult {
  bool ok = true;
  std::string error;  // the path and the system's reason when a file could not be written
};

class CTextPrinter;
class IPrintSurface;
class ByteRecord;

// A row as the error list prints it: logger, time, newest data, port and name, and under
// them the error text.
struct ErrorPrintRow {
  std::array<std::string, 5> cells;
  std::string error;
};
// Prints the rows; mode 0 prints, 1 counts the pages, 2 prints the one page given. The
// page count.
int PrintErrorList(CTextPrinter& printer, IPrintSurface* surface, int mode, int page, const std::string& title,
                   const std::vector<ErrorPrintRow>& rows, const ByteRecord& pageSetup);

class CErrorTable {
 public:
  // latest: the newest archived time of a logger (0 or less: none).
  CErrorTable(const COfficeNames* officeNames, std::string dataFolder, LatestDataReader latest);
  ~CErrorTable();

  // Another identity gets a new error file (not read yet); the same one changes nothing.
  // Refused (false) while the file is being read or the pages filled.
  bool SetComputerIdentity(const std::string& identity);
  const std::string& Identity() const { return identity_; }
  CErrorFile* File() const { return file_.get(); }
  // The chooser's entries: the call list's sites, or the shown identity alone.
  static std::vector<std::string> IdentityChoices(const std::vector<std::string>& siteList,
                                                  const std::string& current);

  // Reads the file again and fills every page: the file's current records, or -1 when
  // refused because a read or fill is under way (the file's reading lets events through).
  long Reload();
  bool Busy() const { return busy_ > 0; }
  // Counts the reloads: rows shown by a window belong to one generation.
  uint64_t Generation() const { return generation_; }
  // Every row of the last load, each page's rows among them.
  const std::vector<ErrorRow>& Rows() const { return rows_; }
  // The texts of a row, as the list shows them.
  ShownErrorRow Shown(const ErrorRow& row) const;

  CErrorTablePage& Page(int index) { return pages_[size_t(index)]; }
  const CErrorTablePage& Page(int index) const { return pages_[size_t(index)]; }
  int Tab() const { return tab_; }
  void SetTab(int tab) {
    if (tab >= 0 && tab < kErrorPages) tab_ = tab;
  }
  void SetDateOrder(int order) { dateOrder_ = order; }

  // What viewing a page's row does (row -1: no row selected).
  ViewDecision View(int page, int row) const;
  // Whether View has a row to act on: it stays disabled while none is selected.
  bool CanView(int page, int row) const { return View(page, row) != ViewDecision::kNothing; }

  // The rows of a page an operation takes, in the page's order. selected: the list's
  // selection by row (missing entries count as not selected).
  std::vector<const ErrorRow*> MatchingRows(int selection, int category, const std::vector<bool>& selected) const;

  // Marks the matching records deleted (each only while the file still holds it as read),
  // reads the file again and refills the pages. The current records after it, or -1 when
  // refused.
  long DeleteErrors(int selection, int category, const std::vector<bool>& selected);
  // Writes the matching rows to the file, replacing it only once they are all written.
  OperationResult ExportErrors(int selection, int category, const std::vector<bool>& selected,
                               const std::string& path) const;

  // Printing copies the rows when the print is set up; the preview prints those later.
  void PreparePrintRows(int selection, int category, const std::vector<bool>& selected);
  const std::vector<ErrorPrintRow>& PrintRows() const { return printRows_; }
  int Print(CTextPrinter& printer, IPrintSurface* surface, int mode, int page, const std::string& title,
            const ByteRecord& pageSetup) const;

 private:
  template <typename Take>
  void ForEachMatch(int selection, int category, const std::vector<bool>& selected, Take take) const;

  const COfficeNames* officeNames_;
  std::string dataFolder_;
  LatestDataReader latest_;
  std::string identity_;
  std::unique_ptr<CErrorFile> file_;
  std::array<CErrorTablePage, kErrorPages> pages_{CErrorTablePage(0), CErrorTablePage(1), CErrorTablePage(2),
                                                  CErrorTablePage(3), CErrorTablePage(4)};
  int tab_ = 0;
  int dateOrder_ = 0;
  int busy_ = 0;
  uint64_t generation_ = 0;
  std::vector<ErrorRow> rows_;
  std::vector<ErrorPrintRow> printRows_;
};

// The lines of an error export: logger, time, newest data, port, name (" " for none) and
// the error text, commas as blanks. A text longer than its column is written whole.
std::string ErrorExportText(const std::vector<ShownErrorRow>& rows);
// Writes bytes over a file so that a crash leaves the old file or the new one whole; on
// failure the path and the system's reason.
OperationResult WriteExportFile(const std::string& path, const std::string& bytes);

// A chosen file name without an extension gets the default one (".csv", ".txt").
std::string WithDefaultExtension(const std::string& path, const std::string& extension);

// ---- the details of one error ------------------------------------------------------------
struct DetailRow {
  int label = 0;  // a text number
  int image = 0;
  std::string value;
  bool operator==(const DetailRow&) const = default;
};
struct DetailNames {
  std::string zonePart, zoneName, loggerPart, loggerName;
};
// Splits the identity by the configured part widths and reads both names from the data
// folder's databases (text 860 for one not found).
DetailNames ReadDetailNames(const std::string& identity, const std::string& dataFolder);
// nextCall: the logger's next call as the Call List shows it, which a retry after the error
// moved past the due time the record kept; without one, the record's.
std::vector<DetailRow> ErrorDetailRows(const ErrorNode& node, const std::string& errorText, const DetailNames& names,
                                       int dateOrder, std::optional<int64_t> nextCall = std::nullopt);
// Text numbers; 0 for none.
int RemedyText(int code);
int PortTypeText(int portType);
// Prints the detail list under the title (modes as PrintErrorList).
int PrintErrorDetail(CTextPrinter& printer, IPrintSurface* surface, int mode, int page, const std::string& title,
                     const std::vector<DetailRow>& rows, const ByteRecord& pageSetup);

}  // namespace dh
