// Paged text reports: a header (date and time, underlined title, three label/value lines),
// tables of up to 15 columns with word-wrapped titles, page breaks that repeat the table
// head, and a footer with a rule, the title and "Page n". Mode 1 only lays out and counts
// pages; mode 2 outputs one chosen page, which is how the window side prints page by page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/print_surface.h"
#include "platform/bytes.h"

namespace dh {

constexpr int kTableColumns = 15;
constexpr size_t kPageSetupSize = 640;
constexpr int kTableInset = 3;

enum PrintMode : int { kPrintAll = 0, kPrintMeasure = 1, kPrintOnePage = 2 };

// Offsets of the page set-up record (configuration field 34).
namespace psetup {
constexpr size_t kTop = 0;
constexpr size_t kBottom = 4;
constexpr size_t kLeft = 8;
constexpr size_t kRight = 12;
constexpr size_t kUnit = 16;  // 1: thousandths of an inch, else hundredths of a millimetre
constexpr size_t kHeaderBlock = 17;
constexpr size_t kFooter = 18;
constexpr size_t kLabels = 24;  // label 1, value 1, label 2, ... of 41 bytes each
constexpr size_t kLabelSize = 41;
}  // namespace psetup

struct TableLayout {
  int x = 0;  // below 0: centred between the margins
  int y = 0;
  int rows = 1;
  std::array<int, kTableColumns> widths{};  // in widths of "M"; 0 = no column
  std::array<std::optional<std::string>, kTableColumns> titles;
  // Filled by BeginTablePage.
  int firstRowY = 0;
  int rowHeight = 0;
  std::array<int, kTableColumns> columnX{};
  int columnsEnd = 0;
  int left = 0;
  int right = 0;
};

// Prints a report through the print dialog when no surface is given in mode 0. The window
// side runs the whole report there (page by page, in mode 2) and gives back the dialog's
// result: 1 printed, 0 cancelled.
class IPrintDialogRunner {
 public:
  virtual ~IPrintDialogRunner() = default;
  virtual int PrintWithDialog(const std::string& documentName) = 0;
};

class CTextPrinter {
 public:
  CTextPrinter() = default;
  virtual ~CTextPrinter();
  CTextPrinter(const CTextPrinter&) = delete;
  CTextPrinter& operator=(const CTextPrinter&) = delete;

  void SetDialogRunner(IPrintDialogRunner* runner) { dialog_ = runner; }
  // Where error boxes go (the platform context's report sink when not set).
  void SetMessageBox(std::function<void(const std::string&)> box) { messageBox_ = std::move(box); }

  int StartDoc(const std::string& documentName, IPrintSurface* surface, int mode, int page);
  int BeginReport(const std::string& title, const ByteRecord& pageSetup, bool pageNumbers, bool dateFlag);
  int BeginTablePage(TableLayout& table, bool leftBorder);
  int PrintRow(TableLayout& table, const std::array<std::optional<std::string>, kTableColumns>& texts);
  int PrintRowAt(TableLayout& table, const std::array<std::pair<std::optional<std::string>, int>, kTableColumns>& cells);
  int NextLine(TableLayout& table);
  int TextWidth(const std::string& text);
  bool FitsColumn(const TableLayout& table, const std::string& text, int column);
  void WrapCellText(const TableLayout& table, const std::string& text, std::string& first, std::string& rest);
  int EndPage();
  void EndDoc();
  void ReportError(const std::string& operation, int code);
  void SelectFont(const PrintFont* font);
  void FitBodyFont(bool bold);
  void FitFontToColumns(int count, bool bold);

  // Draws text unless the page is suppressed; extra is for printers that draw more.
  virtual void TextOut(int x, int y, const std::string& text, int extra);
  // Extra width of a column title.
  virtual int TitleExtraWidth(int column) { return 0; }

  int PageIndex() const { return page_; }
  int Mode() const { return mode_; }
  bool PrintOk() const { return printOk_; }
  int MWidth() const { return mWidth_; }
  int MHeight() const { return mHeight_; }
  int PrintableTop() const { return top_; }
  int PrintableBottom() const { return bottom_; }
  int PrintableLeft() const { return left_; }
  int PrintableRight() const { return right_; }

 private:
  // Lays out the table head; on a fresh page a table whose head leaves no room gets one
  // row rather than another page.
  int LayOutTable(TableLayout& table, bool leftBorder, bool freshPage);
  bool Drawing() const;
  bool PageCallsPass() const;
  void Line(int x1, int y1, int x2, int y2);
  void StartDevicePage();
  void MeasureM();
  PrintFont Arial(int height, bool bold, bool underline = false) const;
  int BodyHeight() const;
  // Lines of a title broken at blanks to fit the width.
  std::vector<std::string> WrapTitle(const std::string& title, int width);

  IPrintSurface* dc_ = nullptr;
  IPrintDialogRunner* dialog_ = nullptr;
  std::function<void(const std::string&)> messageBox_;
  int mode_ = kPrintAll;
  int selectedPage_ = -1;
  int page_ = 0;
  bool docClosed_ = true;
  bool printOk_ = false;
  bool reportErrors_ = true;
  bool ready_ = false;  // the page metrics were read and usable
  std::string title_;
  bool footer_ = false;
  bool pageNumbers_ = false;
  std::optional<PrintFont> font_;
  uint16_t mWidth_ = 1;
  uint16_t mHeight_ = 1;
  int vertSize_ = 0, horzSize_ = 0, vertRes_ = 0, horzRes_ = 0;
  int top_ = 0, bottom_ = 0, left_ = 0, right_ = 0;
  int rowsLeft_ = 0;
  int rowsOnPage_ = 0;
  int rowsFit_ = 0;
  int rowY_ = 0;
  int requiredWidth_ = 0;
  int titleLines_ = 1;
  bool leftBorder_ = false;
};

// The spooler's text for an error code.
std::string SpoolerErrorText(int code);

}  // namespace dh
