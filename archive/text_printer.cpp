/*
 * Lays out paged reports in device pixels and draws them through an IPrintSurface. A run goes
 * StartDoc, BeginReport, BeginTablePage, one PrintRow, PrintRowAt or NextLine for each row, then
 * EndPage and EndDoc. BeginReport sets the printable area that the table code works in. Layout and
 * page counting run alike in each mode, and Drawing() decides what reaches the device, so pages
 * break at the same places in a measuring and a printing run on the same device. The row counters
 * belong to the printer, so it handles one table at a time.
 */
#include "archive/text_printer.h"

#include <algorithm>
#include <ctime>

#include "core/config.h"
#include "core/language_text.h"
#include "platform/context.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// Pixels of a margin: 64-bit arithmetic, kept on the page.
int MarginPixels(int64_t margin, bool inches, int res, int sizeMm) {
  // Thousandths of an inch become hundredths of a millimetre: 1000 becomes 2540, which on a side
  // of 2100 pixels and 210 mm gives 254 pixels.
  if (inches) margin = margin * 254 / 100;
  int64_t px = margin * res / (int64_t(sizeMm) * 100);
  return int(std::clamp<int64_t>(px, 0, res));
}

// Label or value n of the page header. A configuration made before the word files were read
// holds the missing-text marker there: it prints as nothing.
std::string HeaderField(const ByteRecord& setup, int n) {
  const std::string text = setup.Text(psetup::kLabels + psetup::kLabelSize * size_t(n), psetup::kLabelSize);
  return text == kMissingText ? std::string() : text;
}

}  // namespace

std::string SpoolerErrorText(int code) {
  switch (code) {
    case -5: return "Not enough memory is available for spooling";
    case -4: return "Not enough disk space is currently available for spooling, and no more space will become available.";
    case -3: return "Print was aborted through Print Manager";
    case -2: return "Print was aborted through the application";
    default: return "General print error";
  }
}

CTextPrinter::~CTextPrinter() {
  // Ending the document calls into the surface, so the surface must outlive a printer that is
  // still open.
  if (!docClosed_) EndDoc();
}

bool CTextPrinter::Drawing() const {
  if (!dc_) return false;
  if (mode_ == kPrintAll) return true;
  // selectedPage_ counts from 0 like page_, and -1 lets each page through.
  return mode_ == kPrintOnePage && (selectedPage_ == -1 || page_ == selectedPage_);
}

bool CTextPrinter::PageCallsPass() const { return Drawing(); }

void CTextPrinter::Line(int x1, int y1, int x2, int y2) {
  if (Drawing()) dc_->DrawLine(x1, y1, x2, y2);
}

void CTextPrinter::StartDevicePage() {
  if (PageCallsPass()) dc_->StartPage();
}

void CTextPrinter::TextOut(int x, int y, const std::string& text, int extra) {
  if (Drawing()) dc_->DrawText(x, y, text);
}

// Without a surface in mode 0 the result is the dialog's, and docClosed_ keeps EndDoc from doing
// anything afterwards.
int CTextPrinter::StartDoc(const std::string& documentName, IPrintSurface* surface, int mode, int page) {
  mode_ = mode;
  docClosed_ = false;
  if (surface) surface->SetTransparentBackground();
  // printOk_ stays as it was, false on a new printer, so a measuring run is judged by PageIndex().
  if (mode == kPrintMeasure) {
    dc_ = surface;
    return 1;
  }
  if (mode == kPrintOnePage) {
    // A single page is a whole document of its own: it ends normally.
    dc_ = surface;
    selectedPage_ = page - 1;
    printOk_ = true;
    return 1;
  }
  if (surface) {
    printOk_ = true;
    dc_ = surface;
    selectedPage_ = -1;
    StartDevicePage();
    return 1;
  }
  // No device: the dialog's side prints the whole report; what this run draws goes nowhere.
  docClosed_ = true;
  dc_ = nullptr;
  mode_ = kPrintMeasure;
  return dialog_ ? dialog_->PrintWithDialog(documentName) : 0;
}

// The size of "M" in the selected font is the unit of the table layout; it is at least 1 because
// LayOutTable divides by the height.
void CTextPrinter::MeasureM() {
  int w = 1, h = 1;
  if (dc_) dc_->TextExtent("M", &w, &h);
  mWidth_ = uint16_t(std::clamp(w, 1, 65535));
  mHeight_ = uint16_t(std::clamp(h, 1, 65535));
}

void CTextPrinter::SelectFont(const PrintFont* font) {
  if (font) font_ = *font;
  else font_.reset();
  if (dc_) dc_->SelectFont(font);
  MeasureM();
}

PrintFont CTextPrinter::Arial(int height, bool bold, bool underline) const {
  PrintFont f;
  f.face = "Arial";
  f.height = height;
  f.weight = bold ? 700 : 400;
  f.underline = underline;
  return f;
}

// 3.5 mm in pixels: 2970 pixels over 297 mm give 2970 * 7 / 594 = 35.
int CTextPrinter::BodyHeight() const { return vertSize_ > 0 ? int(int64_t(vertRes_) * 7 / (int64_t(vertSize_) * 2)) : 1; }

// Starts at 3.5 mm and goes down by 0.5 mm, at most six times, while requiredWidth_ exceeds the
// page width: from 35 pixels in steps of 5 the last size is 5.
void CTextPrinter::FitBodyFont(bool bold) {
  int height = BodyHeight();
  PrintFont f = Arial(height, bold);
  SelectFont(&f);
  const int step = vertSize_ > 0 ? int(vertRes_ / (int64_t(vertSize_) * 2)) : 0;
  for (int i = 0; i < 6 && horzRes_ < requiredWidth_ && height - step > 0; ++i) {
    height -= step;
    f.height = height;
    SelectFont(&f);
  }
}

void CTextPrinter::FitFontToColumns(int count, bool bold) {
  int height = BodyHeight();
  PrintFont f = Arial(height, bold);
  SelectFont(&f);
  const int step = vertSize_ > 0 ? int(vertRes_ / (int64_t(vertSize_) * 2)) : 0;
  for (int i = 0; i < 6 && int64_t(horzRes_) < int64_t(count) * mWidth_ && height - step > 0; ++i) {
    height -= step;
    f.height = height;
    SelectFont(&f);
  }
}

int CTextPrinter::TextWidth(const std::string& text) {
  int w = 0, h = 0;
  if (dc_) dc_->TextExtent(text, &w, &h);
  return w;
}

// Draws the header from the top margin down and returns the y below it, or 0 when the page cannot
// be laid out. y moves on even where nothing is drawn, so each mode gets the same layout.
int CTextPrinter::BeginReport(const std::string& title, const ByteRecord& setup, bool pageNumbers, bool dateFlag) {
  title_ = title;
  footer_ = setup.U8(psetup::kFooter) == 1;
  pageNumbers_ = pageNumbers;
  page_ = 0;
  ready_ = false;
  if (dc_) {
    vertRes_ = dc_->VertRes();
    vertSize_ = dc_->VertSizeMm();
    horzRes_ = dc_->HorzRes();
    horzSize_ = dc_->HorzSizeMm();
  } else {
    vertRes_ = vertSize_ = horzRes_ = horzSize_ = 0;
  }
  // Every size below divides by these; a device that gives none cannot be laid out.
  if (vertRes_ <= 0 || vertSize_ <= 0 || horzRes_ <= 0 || horzSize_ <= 0) return 0;
  ready_ = true;
  const bool inches = setup.U8(psetup::kUnit) == 1;
  const int top = MarginPixels(setup.I32(psetup::kTop), inches, vertRes_, vertSize_);
  const int bottom = MarginPixels(setup.I32(psetup::kBottom), inches, vertRes_, vertSize_);
  const int left = MarginPixels(setup.I32(psetup::kLeft), inches, horzRes_, horzSize_);
  const int right = MarginPixels(setup.I32(psetup::kRight), inches, horzRes_, horzSize_);
  int y = top;

  if (dateFlag) {
    PrintFont f = Arial(BodyHeight(), false);
    SelectFont(&f);
    const time_t now = time_t(Ctx().UtcNow());
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[64] = {};
    std::strftime(date, sizeof date, Config().GetDateFormat(), &tm);
    const std::string text = std::string(date) + StrPrintf(" %02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    int w = 0, h = 0;
    if (dc_) dc_->TextExtent(text, &w, &h);
    TextOut(horzRes_ - right - w - mWidth_, y, text, 0);
    y += h;
  }
  if (!title.empty()) {
    PrintFont f = Arial(int(int64_t(vertRes_) * 6 / vertSize_), true, true);
    SelectFont(&f);
    int w = 0, h = 0;
    dc_->TextExtent(title, &w, &h);
    TextOut(left + (horzRes_ - right - left - w) / 2, y, title, 0);
    y += 2 * h;
  }
  PrintFont bold = Arial(BodyHeight(), true);
  SelectFont(&bold);
  if (setup.U8(psetup::kHeaderBlock) == 1) {
    std::string labels[3], values[3];
    int widest = 0, h = 0;
    for (int i = 0; i < 3; ++i) {
      labels[i] = HeaderField(setup, 2 * i);
      values[i] = HeaderField(setup, 2 * i + 1);
      int lw = 0, lh = 0;
      dc_->TextExtent(labels[i], &lw, &lh);
      if (lw > widest || i == 0) {
        widest = std::max(widest, lw);
        h = lh;
      }
    }
    const int valueX = left + widest + 3 * mWidth_;
    for (int i = 0; i < 3; ++i) {
      bool drawn = false;
      if (!labels[i].empty()) {
        TextOut(left, y, labels[i], 0);
        drawn = true;
      }
      if (!values[i].empty()) {
        TextOut(valueX, y, values[i], 0);
        drawn = true;
      }
      if (drawn) y += 3 * h / 2;
    }
  }
  top_ = top;
  // Measured in the bold body font that the footer uses, so this must come before
  // SelectFont(nullptr). With 2970 pixels, a margin of 100 and an "M" 35 high, bottom_ is 2970 -
  // 100 - 70 = 2800.
  bottom_ = vertRes_ - bottom - (footer_ ? 2 * mHeight_ : 0);
  left_ = left;
  right_ = horzRes_ - right;
  SelectFont(nullptr);
  return y;
}

// Puts as many words on a line as fit. A word wider than the column gets an uncut line of its own,
// and even a title of blanks gives one line.
std::vector<std::string> CTextPrinter::WrapTitle(const std::string& title, int width) {
  std::vector<std::string> lines;
  if (TextWidth(title) <= width) {
    lines.push_back(title);
    return lines;
  }
  std::string line;
  size_t i = 0;
  while (i < title.size()) {
    size_t blank = title.find(' ', i);
    std::string word = title.substr(i, blank == std::string::npos ? std::string::npos : blank - i);
    i = blank == std::string::npos ? title.size() : blank + 1;
    if (word.empty()) continue;
    const std::string joined = line.empty() ? word : line + " " + word;
    if (!line.empty() && TextWidth(joined) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

int CTextPrinter::BeginTablePage(TableLayout& table, bool leftBorder) { return LayOutTable(table, leftBorder, false); }

// Works out columns, title lines and fitting rows before it draws, so a move to the next page
// leaves no half-drawn head behind. Returns the number of rows that fit and leaves the body font
// selected for them.
int CTextPrinter::LayOutTable(TableLayout& table, bool leftBorder, bool freshPage) {
  if (!ready_) return 0;
  table.rows = std::max(table.rows, 1);
  rowsLeft_ = table.rows;
  leftBorder_ = leftBorder;
  for (;;) {
    rowsOnPage_ = 0;
    requiredWidth_ = 0;
    FitBodyFont(false);
    const int mw = mWidth_, mh = mHeight_;
    std::array<int, kTableColumns> px{};
    bool titled = false;
    int64_t total = 0;
    for (int i = 0; i < kTableColumns; ++i) {
      px[size_t(i)] = int(std::clamp<int64_t>(int64_t(table.widths[size_t(i)]) * mw, 0, 1 << 28));
      total += px[size_t(i)];
      if (table.titles[size_t(i)] && !table.titles[size_t(i)]->empty()) titled = true;
    }
    if (table.x < 0) requiredWidth_ = int(std::min<int64_t>(total, 1 << 30));
    // A table.y of 0 stands for the top: the head starts at least one row below the margin.
    int y = std::max(table.y, top_ + mh);
    const int bottomLimit = bottom_ - 2 * mh;
    const int x = table.x < 0 ? left_ + (right_ - left_ - int(total)) / 2 : table.x;

    std::array<std::vector<std::string>, kTableColumns> titleLines;
    int lines = 1;
    int offset = 0;
    for (int i = 0; i < kTableColumns; ++i) {
      const size_t k = size_t(i);
      if (px[k] == 0) {
        // A column without width takes no room; its x falls on the rule that closes the columns
        // before it.
        table.columnX[k] = x + offset - mw / 2;
      } else {
        table.columnX[k] = x + offset + mw;
        offset += px[k];
      }
      if (table.titles[k] && !table.titles[k]->empty()) {
        const int room = x + offset - table.columnX[k] + TitleExtraWidth(i);
        titleLines[k] = WrapTitle(*table.titles[k], room);
        lines = std::max(lines, int(titleLines[k].size()));
      }
    }
    const int end = x + offset - mw / 2;
    titleLines_ = lines;

    auto needed = [&](int rows) {
      return titled ? int64_t(rows + lines + 1) * mh : int64_t(rows) * mh + mh / 2;
    };
    int fit = table.rows;
    // What fits is the room left after the title lines and one spare row. With rows 35 high, y
    // 500, a limit of 2730 and one title line, 2230 / 35 gives 63, less 2 makes 61. Without
    // titles, lines is 1 and the same two rows come off.
    if (y + needed(table.rows) > bottomLimit) fit = int(std::max<int64_t>((bottomLimit - y) / mh - lines - 1, 0));
    if (fit <= 0 && !freshPage) {
      SelectFont(nullptr);
      EndPage();
      StartDevicePage();
      table.y = 0;
      freshPage = true;
      continue;
    }
    // Not even a fresh page holds a row below the head: one row a page, rather than
    // turning out empty pages for ever.
    if (fit <= 0) fit = 1;
    rowsFit_ = fit;

    for (int i = 0; i < kTableColumns; ++i)
      for (size_t l = 0; l < titleLines[size_t(i)].size(); ++l)
        TextOut(table.columnX[size_t(i)], y + mh / 4 + kTableInset / 2 + int(l) * mh, titleLines[size_t(i)][l], 0);
    const int bottom = int(std::min<int64_t>(y + mh / 4 + needed(fit), 1 << 30));
    int edge = x;
    for (int i = 0; i < kTableColumns; ++i) {
      if (px[size_t(i)] == 0) continue;
      edge += px[size_t(i)];
      Line(edge - mw / 2, y + kTableInset, edge - mw / 2, bottom - kTableInset);
    }
    for (int inset : {0, kTableInset}) {
      Line(x + inset, bottom - inset, x + inset, y + inset);
      Line(x + inset, y + inset, end - inset, y + inset);
      Line(end - inset, y + inset, end - inset, bottom - inset);
      // The flag decides about the bottom edge; the left side is drawn in either case.
      if (leftBorder) Line(end - inset, bottom - inset, x + inset, bottom - inset);
    }
    if (titled) {
      // The rule lies half a row above the first row: with y 100, rows of 40 and two title lines
      // it is at 200 and the first row at 220.
      const int ruleY = y + (lines - 1) * mh + 3 * mh / 2;
      Line(x, ruleY, end, ruleY);
      table.firstRowY = y + (lines + 1) * mh;
    } else {
      table.firstRowY = y + kTableInset / 2 + mh / 4;
    }
    table.rowHeight = mh;
    table.columnsEnd = end;
    table.left = x;
    table.right = end;
    rowY_ = table.firstRowY;
    return fit;
  }
}

// Counts the row as printed and starts a new page when this one is full and rows are left. Of 100
// rows with 61 fitting, the 61st call breaks and sets table.rows to 39. Returns the row count on
// this page, or table.firstRowY after a break. No break follows the last row, so the caller ends
// that page.
int CTextPrinter::NextLine(TableLayout& table) {
  ++rowsOnPage_;
  rowY_ += table.rowHeight;
  if (rowsOnPage_ >= rowsFit_ && rowsLeft_ - rowsOnPage_ > 0) {
    const int left = rowsLeft_ - rowsOnPage_;
    SelectFont(nullptr);
    EndPage();
    StartDevicePage();
    FitBodyFont(false);
    table.rows = left;
    table.y = 0;
    LayOutTable(table, leftBorder_, true);
    return table.firstRowY;
  }
  return rowsOnPage_;
}

int CTextPrinter::PrintRow(TableLayout& table, const std::array<std::optional<std::string>, kTableColumns>& texts) {
  for (int i = 0; i < kTableColumns; ++i)
    if (texts[size_t(i)]) TextOut(table.columnX[size_t(i)], rowY_, *texts[size_t(i)], 0);
  return NextLine(table);
}

int CTextPrinter::PrintRowAt(TableLayout& table,
                             const std::array<std::pair<std::optional<std::string>, int>, kTableColumns>& cells) {
  for (const auto& [text, x] : cells)
    if (text) TextOut(x, rowY_, *text, 0);
  return NextLine(table);
}

bool CTextPrinter::FitsColumn(const TableLayout& table, const std::string& text, int column) {
  if (column < 0 || column >= kTableColumns) return false;
  const int next = column + 1 < kTableColumns ? table.columnX[size_t(column + 1)] : table.columnsEnd;
  return TextWidth(text) <= next - table.columnX[size_t(column)];
}

// Splits text at the room of column index 4; rest is empty when all of it fits. The prefix grows
// by one character at a time because character widths differ.
void CTextPrinter::WrapCellText(const TableLayout& table, const std::string& text, std::string& first,
                                std::string& rest) {
  const int room = table.columnX[5] - table.columnX[4];
  size_t n = 1;
  while (n <= text.size() && TextWidth(text.substr(0, n)) <= room) ++n;
  if (n > text.size()) {
    first = text;
    rest.clear();
    return;
  }
  // text[n-1] made the prefix too wide; break at the last blank before it.
  const size_t blank = text.rfind(' ', n - 1);
  // rest keeps the blank it was broken at, so a call with that rest finds a blank at 0; breaking
  // there would give an empty first and the same rest again.
  if (blank != std::string::npos && blank > 0) {
    first = text.substr(0, blank);
    rest = text.substr(blank);
  } else {
    first = text.substr(0, n);
    rest = text.substr(n);
  }
}

// The footer comes before the device's EndPage and the count of page_ after it, because Drawing()
// and the page number need the index of the page being ended.
int CTextPrinter::EndPage() {
  if (footer_ && ready_) {
    PrintFont f = Arial(BodyHeight(), true);
    SelectFont(&f);
    Line(left_, bottom_, right_, bottom_);
    const int y = bottom_ + mHeight_ / 2;
    TextOut(left_, y, title_, 0);
    if (pageNumbers_) {
      const std::string page = StrPrintf("Page %ld", long(page_) + 1);
      TextOut(right_ - TextWidth(page), y, page, 0);
    }
    SelectFont(nullptr);
  }
  if (PageCallsPass()) {
    const int r = dc_->EndPage();
    if (r <= 0 && reportErrors_) {
      // From here on EndDoc aborts the document instead of ending it.
      printOk_ = false;
      ReportError("Print EndPage", r);
    }
  }
  ++page_;
  return printOk_ ? 1 : 0;
}

void CTextPrinter::EndDoc() {
  if (docClosed_) return;
  docClosed_ = true;
  if (mode_ == kPrintMeasure || !dc_) return;
  if (printOk_) {
    const int r = dc_->EndDoc();
    if (r < 0) ReportError("Print EndDoc", r);
  } else {
    const int r = dc_->AbortDoc();
    if (r < 0) ReportError("Print AbortDoc", r);
  }
}

void CTextPrinter::ReportError(const std::string& operation, int code) {
  // Only a mode 0 run shows errors; a one-page run tells of a failure through printOk_ alone.
  if (mode_ != kPrintAll) return;
  const std::string text = operation + " - " + SpoolerErrorText(code);
  if (messageBox_) messageBox_(text);
  else Ctx().Report(ReportLevel::Error, text);
}

}  // namespace dh
