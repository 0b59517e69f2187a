/*
 * Shows which loggers lack data on which days, lets the user tick loggers by rule or by hand, and
 * queues requests for what is missing. A scan of the call list gives the coverage, the model turns
 * it into rows and day columns, and a grid table passes these to the toolkit's grid, one row lower
 * because model row 0 holds the headings. After a new scan the model must get the coverage, then
 * be filled, then the grid reloaded, before the selection rules run. Printing draws from the grid,
 * export from the model, and the confirmation dialog supplies the send time.
 */
#include "dialogs/ui/missing_data_report_dlg.h"
#include "dialogs/ui/chooser_box.h"

#include <wx/filedlg.h>
#include <wx/print.h>
#include <wx/statline.h>
#include <wx/xrc/xmlres.h>

#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_types.h"
#include "core/ui/dialog_helpers.h"
#include "dialogs/missing_data_confirm.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "shell/logger_image_table.h"

namespace dh {

namespace {

constexpr int kGridId = 257;
constexpr int kViewLoggerCommand = 258;
// The room a column header keeps round its text, both sides together, so that neighbours
// stay apart.
constexpr int kLabelMargins = 6;
constexpr int kReportIcon = 223;
constexpr int kSelectRuleImages[2] = {148, 149};

// Gives an empty bitmap when there is no image list or the list is too short, so a chooser entry
// then simply has no picture. Only the upper bound is checked: callers must not pass a negative
// index.
wxBitmap ImageOf(wxImageList* images, int index) {
  return images && index < images->GetImageCount() ? images->GetBitmap(index) : wxBitmap();
}

// Draws the image of column 0 (the include mark) or column 1 (the logger type) before the
// cell's text.
class CImageTextRenderer : public wxGridCellStringRenderer {
 public:
  explicit CImageTextRenderer(CSMSReportGridCtrl* grid) : grid_(grid) {}
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override {
    // The base class is called by name because it paints the background alone; the string
    // renderer's own Draw would also write the text, which would then appear twice.
    wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    const CMissingDataGridModel& m = *grid_->Model();
    const LoggerCoverage* r = m.Record(row + 1);
    int image = -1;
    if (r) image = col == 0 ? m.Image(row + 1, 0) : LoggerTypeImageIndex(r->entry.ModelCode, true);
    int x = rect.x + 2;
    wxImageList* images = grid_->Images();
    if (images && image >= 0 && image < images->GetImageCount()) {
      // The image is centred in the row, so a 16-pixel image in a 20-pixel row starts 2 pixels
      // down. The text then begins 20 pixels from the cell's left edge, or 2 pixels from it when
      // no image is drawn.
      images->Draw(image, dc, x, rect.y + (rect.height - 16) / 2, wxIMAGELIST_DRAW_TRANSPARENT);
      x += 18;
    }
    SetTextColoursAndFont(grid, attr, dc, isSelected);
    const wxRect textRect(x, rect.y, std::max(0, rect.GetRight() - x), rect.height);
    grid.DrawTextRectangle(dc, grid.GetCellValue(row, col), textRect, wxALIGN_LEFT, wxALIGN_CENTRE);
  }
  wxGridCellRenderer* Clone() const override { return new CImageTextRenderer(grid_); }

 private:
  CSMSReportGridCtrl* grid_;
};

}  // namespace

// ---- the table over the model -------------------------------------------------------------

class CSMSReportGridTable : public wxGridTableBase {
 public:
  // The three attributes are shared by all cells. The table keeps one reference to each from here
  // until its destructor, and GetAttr adds another for the grid on each call.
  CSMSReportGridTable(CSMSReportGridCtrl* grid, CMissingDataGridModel* model) : model_(model) {
    dayAttr_ = new wxGridCellAttr;
    dayAttr_->SetRenderer(new CSMSReportDayRenderer(grid));
    dayAttr_->SetReadOnly();
    imageAttr_ = new wxGridCellAttr;
    imageAttr_->SetRenderer(new CImageTextRenderer(grid));
    imageAttr_->SetReadOnly();
    plainAttr_ = new wxGridCellAttr;
    plainAttr_->SetReadOnly();
  }
  ~CSMSReportGridTable() override {
    dayAttr_->DecRef();
    imageAttr_->DecRef();
    plainAttr_->DecRef();
  }
  // The heading row is not counted: 11 model rows make 10 grid rows. A model with no rows at all
  // gives 0 rather than -1.
  int GetNumberRows() override { return std::max(0, model_->RowCount() - 1); }
  int GetNumberCols() override { return model_->ColumnCount(); }
  wxString GetValue(int row, int col) override { return FromStoredText(model_->Text(row + 1, col)); }
  void SetValue(int, int, const wxString&) override {}
  // Long text in a plain cell may run over into a neighbour that is reported empty. Day columns
  // are drawn as bars without regard to text, so they are reported as filled and keep their space.
  bool IsEmptyCell(int row, int col) override { return col < kGridInfoColumns && GetValue(row, col).empty(); }
  wxString GetColLabelValue(int col) override { return FromStoredText(model_->Text(0, col)); }
  wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind) override {
    wxGridCellAttr* a = col >= kGridInfoColumns ? dayAttr_ : col <= 1 ? imageAttr_ : plainAttr_;
    // The grid releases the attribute when it is done with it; without the extra reference the
    // shared one would be destroyed while the table still uses it.
    a->IncRef();
    return a;
  }

 private:
  CMissingDataGridModel* model_;
  wxGridCellAttr *dayAttr_, *imageAttr_, *plainAttr_;
};

// ---- the grid ------------------------------------------------------------------------------

CSMSReportGridCtrl::CSMSReportGridCtrl(wxWindow* parent, int id, CMissingDataGridModel* model, wxImageList* images)
    : wxGrid(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN | wxTAB_TRAVERSAL | wxWANTS_CHARS),
      model_(model),
      images_(images) {
  // The grid owns the table and deletes it; table_ is kept only to reach it in Reload. The model
  // is borrowed from the dialog and must already be filled, because the counts are read here and
  // the column widths in the Reload below.
  table_ = new CSMSReportGridTable(this, model_);
  SetTable(table_, true, wxGridSelectRows);
  SetRowLabelSize(0);
  EnableEditing(false);
  EnableDragRowSize(false);
  SetDefaultRowSize(20, true);
  Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &CSMSReportGridCtrl::OnLabelClick, this);
  Bind(wxEVT_GRID_CELL_LEFT_CLICK, &CSMSReportGridCtrl::OnCellClick, this);
  Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &CSMSReportGridCtrl::OnRightClick, this);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { if (onViewLogger) onViewLogger(); }, kViewLoggerCommand);
  // The grid is made before the window gives it its size, and the toolkit fixes no columns
  // wider than the grid: they are fixed once it is wide enough.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    FreezeInfoColumns();
    e.Skip();
  });
  Reload();
}

void CSMSReportGridCtrl::FreezeInfoColumns() {
  // Does nothing when the columns are already fixed, so it can run on each size event. At least
  // one row and one column beyond the fixed ones are needed, otherwise nothing would be left to
  // scroll.
  if (GetNumberFrozenCols() != kFixedColumns && GetNumberRows() > 0 && GetNumberCols() > kFixedColumns)
    FreezeTo(0, kFixedColumns);
}

// Brings the grid in step with a model that has been filled again. The toolkit keeps its own row
// and column counts and learns of a change only by table messages, so the difference between the
// old and new counts is sent for each direction.
void CSMSReportGridCtrl::Reload() {
  BeginBatch();
  // The fixed columns are released while the counts change, and fixed again at the end.
  FreezeTo(0, 0);
  const int rows = table_->GetNumberRows(), cols = table_->GetNumberCols();
  const int oldRows = GetNumberRows(), oldCols = GetNumberCols();
  if (rows < oldRows) {
    // Rows are dropped from the end: going from 10 rows to 7 deletes 3 rows starting at row 7.
    // Which rows these were does not matter, since the cell texts are read from the model when
    // drawn.
    wxGridTableMessage m(table_, wxGRIDTABLE_NOTIFY_ROWS_DELETED, rows, oldRows - rows);
    ProcessTableMessage(m);
  } else if (rows > oldRows) {
    wxGridTableMessage m(table_, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, rows - oldRows);
    ProcessTableMessage(m);
  }
  if (cols < oldCols) {
    wxGridTableMessage m(table_, wxGRIDTABLE_NOTIFY_COLS_DELETED, cols, oldCols - cols);
    ProcessTableMessage(m);
  } else if (cols > oldCols) {
    wxGridTableMessage m(table_, wxGRIDTABLE_NOTIFY_COLS_APPENDED, cols - oldCols);
    ProcessTableMessage(m);
  }
  // The headers are laid out again for the days shown now, each whole in its column.
  const wxFont labelFont = GetLabelFont();
  const std::vector<int> widths = model_->ColumnWidths(
      [&](const std::string& text) {
        int w = 0;
        GetTextExtent(FromStoredText(text), &w, nullptr, nullptr, nullptr, &labelFont);
        return w;
      },
      kLabelMargins);
  // Both limits are checked because the model may return fewer widths than there are columns; a
  // column without one keeps its present size.
  for (int c = 0; c < cols && size_t(c) < widths.size(); ++c) SetColSize(c, widths[size_t(c)]);
  EndBatch();
  FreezeInfoColumns();
  ForceRefresh();
}

void CSMSReportGridCtrl::OnLabelClick(wxGridEvent& event) {
  // A column heading has a negative row; the corner also has a negative column and is ignored. The
  // event is not skipped, so the toolkit does not go on to select the column that was only meant
  // to be sorted.
  if (event.GetRow() < 0 && event.GetCol() >= 0) {
    model_->SortByColumn(event.GetCol(), true);
    ForceRefresh();
  }
}

void CSMSReportGridCtrl::OnCellClick(wxGridEvent& event) {
  // The fixed columns stand for the row: a click there ticks or unticks the logger.
  if (event.GetCol() >= 0 && event.GetCol() < kFixedColumns && model_->ToggleRow(event.GetRow() + 1, Ctx().SteadyMs()))
    ForceRefresh();
  // Skipping lets the grid move its cursor and selection to the clicked row as usual, whether or
  // not a tick changed.
  event.Skip();
}

void CSMSReportGridCtrl::OnRightClick(wxGridEvent& event) {
  // The cursor goes to the clicked row first because the menu command carries no row: the dialog's
  // ViewLogger looks up the logger at the cursor.
  SetGridCursor(event.GetRow(), std::max(0, event.GetCol()));
  const LoggerCoverage* r = model_->Record(event.GetRow() + 1);
  // Without a record or a positive logger number there is nothing to open, so no menu appears.
  if (!r || r->loggerNumber <= 0) return;
  wxMenu menu;
  // The number is padded to four digits, so logger 37 is shown as A0037 after its id.
  menu.Append(kViewLoggerCommand, FromStoredText(StrPrintf("%s: %s A%04d ...", Txt(1140), r->entry.LoggerId.c_str(),
                                                           int(r->loggerNumber))));
  PopupMenu(&menu);
}

// ---- day cells -----------------------------------------------------------------------------

void CSMSReportDayRenderer::Draw(wxGrid&, wxGridCellAttr&, wxDC& dc, const wxRect& rect, int row, int col, bool) {
  // The dialog switches drawing off while it refills the grid or moves its controls, and day cells
  // are left unpainted for that time.
  if (!grid_->Drawing()) return;
  // Without a pen the rectangles get no outline, which would otherwise show as lines between the
  // bands of a bar.
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(rect);
  const CMissingDataGridModel& m = *grid_->Model();
  const DayCoverage* day = m.Day(row + 1, col);
  const LoggerCoverage* r = m.Record(row + 1);
  // The white background is already down, so a cell without a day or a logger stays blank.
  if (!day || !r) return;
  const int h = rect.height;
  // The bars are worked out for the current cell width, and their x0 and x1 count from the cell's
  // left edge.
  for (const DayBar& bar : DayBars(*day, r->start, r->sampleCount, r->interval, rect.width)) {
    // Rows of equal colour are filled as one band.
    for (int top = 0; top < h;) {
      const int level = GradientLevel(top, h);
      // A band is at least one row high, so the loop moves on even when each row has its own
      // level. If the levels were 90, 90, 110, 110, two rectangles would be drawn, at rows 0 and
      // 2, each 2 high.
      int bottom = top + 1;
      while (bottom < h && GradientLevel(bottom, h) == level) ++bottom;
      // Data is green, map-only stretches are blue and whatever other kind a bar has is red, each
      // shaded by the same level.
      const wxColour colour = bar.kind == DayBar::kData      ? wxColour(0, level, 0)
                              : bar.kind == DayBar::kMapOnly ? wxColour(0, 0, level)
                                                             : wxColour(level, 0, 0);
      dc.SetBrush(wxBrush(colour));
      dc.DrawRectangle(rect.x + bar.x0, rect.y + top, bar.x1 - bar.x0, bottom - top);
      top = bottom;
    }
  }
}

// ---- printing ------------------------------------------------------------------------------

CSMSReportPrintout::CSMSReportPrintout(CSMSReportGridCtrl* grid) : wxPrintout(WordText(1126)), grid_(grid) {}

// Runs before the toolkit asks for the page range, so that GetPageInfo can answer with the count
// found here.
void CSMSReportPrintout::OnPreparePrinting() {
  int w = 0, h = 0;
  GetPageSizePixels(&w, &h);
  const int rows = grid_->GetNumberRows();
  // Rows as tall as on the screen, scaled so that every column fits across the page.
  const int gridWidth = std::max(1, grid_->GetColLabelSize() + [&] {
    int total = 0;
    for (int c = 0; c < grid_->GetNumberCols(); ++c) total += grid_->GetColSize(c);
    return total;
  }());
  const double scale = double(w) / gridWidth;
  const int rowHeight = std::max(1, int(grid_->GetDefaultRowSize() * scale));
  // One row is held back as a margin. At a scale of 2, rows of 20 print 40 high; a page 1000 high
  // with headings of 32 has room for (1000 - 64) / 40 = 23 rows, so 22 are used. 50 rows then take
  // (50 + 21) / 22 = 3 pages.
  rowsPerPage_ = std::max(1, int((h - grid_->GetColLabelSize() * scale) / rowHeight) - 1);
  pages_ = std::max(1, (rows + rowsPerPage_ - 1) / rowsPerPage_);
}

void CSMSReportPrintout::GetPageInfo(int* minPage, int* maxPage, int* from, int* to) {
  *minPage = *from = 1;
  *maxPage = *to = pages_;
}

bool CSMSReportPrintout::OnPrintPage(int page) {
  wxDC* dc = GetDC();
  // An empty grid prints a blank page and counts as success; only a missing device context returns
  // false, which stops the job.
  if (!dc || grid_->GetNumberRows() == 0 || grid_->GetNumberCols() == 0) return dc != nullptr;
  // Pages count from 1 and rows from 0. With 22 rows to a page and 50 rows in all, page 3 starts
  // at row 44 and ends at row 49, cut short by the row count.
  const int first = (page - 1) * rowsPerPage_;
  const int last = std::min(grid_->GetNumberRows(), first + rowsPerPage_) - 1;
  const wxRect area = GetLogicalPageRect();
  int width = 0, height = grid_->GetColLabelSize();
  for (int c = 0; c < grid_->GetNumberCols(); ++c) width += grid_->GetColSize(c);
  for (int r = first; r <= last; ++r) height += grid_->GetRowSize(r);
  // The smaller of the two ratios is taken, so the headings and this page's rows fit both ways and
  // keep their proportions.
  const double scale = std::min(double(area.width) / std::max(width, 1), double(area.height) / std::max(height, 1));
  const wxSize size(int(width * scale), int(height * scale));
  // The printer's device context cannot clip to a region, which the grid's own cell lines
  // need: the cells are rendered without them and the lines drawn here.
  grid_->Render(*dc, area.GetTopLeft(), size, wxGridCellCoords(first, 0),
                wxGridCellCoords(last, grid_->GetNumberCols() - 1), wxGRID_DRAW_COLS_HEADER);
  dc->SetPen(wxPen(grid_->GetGridLineColour()));
  const int top = area.y + int(grid_->GetColLabelSize() * scale), bottom = area.y + size.y;
  // The position is kept as a fraction and cut to a whole number only for drawing, so rounding
  // does not add up across the page. Columns of 25 at a scale of 1.5 end at 37, 75 and 112, not at
  // 37, 74 and 111.
  double x = area.x;
  dc->DrawLine(area.x, top, area.x, bottom);
  for (int c = 0; c < grid_->GetNumberCols(); ++c) {
    x += grid_->GetColSize(c) * scale;
    dc->DrawLine(int(x), top, int(x), bottom);
  }
  double y = top;
  dc->DrawLine(area.x, top, area.x + size.x, top);
  for (int r = first; r <= last; ++r) {
    y += grid_->GetRowSize(r) * scale;
    dc->DrawLine(area.x, int(y), area.x + size.x, int(y));
  }
  return true;
}

// ---- confirmation --------------------------------------------------------------------------

CSMSAlllMissingDataReportConfirmDlg::CSMSAlllMissingDataReportConfirmDlg(wxWindow* parent, int requestCount) {
  wxStaticText* count = nullptr;
  wxStaticBox* group = nullptr;
  wxButton *ok = nullptr, *cancel = nullptr;
  if (LoadDialogFromTemplate(this, parent, 279)) {
    count = TemplateControl<wxStaticText>(this, 1173);
    group = TemplateControl<wxStaticBox>(this, 1123);
    atOnce = TemplateControl<wxRadioButton>(this, 1124);
    waitUntil = TemplateControl<wxRadioButton>(this, 1125);
    time = TemplateControl<wxTimePickerCtrl>(this, 1127);
    date = TemplateControl<wxDatePickerCtrl>(this, 1131);
    ok = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
  }
  // A template that lacks even one of these controls is not used in part: the dialog is built by
  // hand, with the same control ids, and each pointer is set again.
  if (!count || !group || !atOnce || !waitUntil || !time || !date || !ok || !cancel) {
    CreateDialogByHand(this, parent, 230, 110, wxCAPTION | wxSYSTEM_MENU);
    // Positions and sizes are given in dialog units, which follow the dialog's font, and turned
    // into pixels here.
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    count = new wxStaticText(this, 1173, "", at(7, 7), size(216, 18));
    group = new wxStaticBox(this, 1123, "", at(7, 28), size(216, 56));
    // The group style starts a new radio group that the next button joins, so choosing one clears
    // the other.
    atOnce = new wxRadioButton(this, 1124, "", at(14, 40), size(200, 12), wxRB_GROUP);
    waitUntil = new wxRadioButton(this, 1125, "", at(14, 56), size(70, 12));
    date = new wxDatePickerCtrl(this, 1131, wxDefaultDateTime, at(86, 54), size(66, 14));
    time = new wxTimePickerCtrl(this, 1127, wxDefaultDateTime, at(156, 54), size(60, 14));
    ok = new wxButton(this, 1, "", at(112, 90), size(53, 14));
    cancel = new wxButton(this, 2, "", at(170, 90), size(53, 14));
  }
  SetTitle(WordText(1115));
  group->SetLabel(WordText(1036));
  atOnce->SetLabel(WordText(1037));
  waitUntil->SetLabel(WordText(1038));
  count->SetLabel(FromStoredText(FormatText(Txt(1116), requestCount)));
  SetUpOkCancel(this, ok, cancel);
  ok->SetDefault();
  // Both pickers start from one moment, split into its time and its date.
  const int64_t start = ConfirmDefaultTime(Config().GetTimeStamp());
  SetDatePickerFromSeconds(start, time, true);
  SetDatePickerFromSeconds(start, date, false);
  SetWait(wait_);
  atOnce->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetWait(0); });
  waitUntil->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetWait(1); });
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // The time must be worked out while the pickers still exist, before the dialog ends. The
    // result 1 is what the report dialog takes as consent.
    Accept();
    EndModal(1);
  });
}

void CSMSAlllMissingDataReportConfirmDlg::Accept() {
  // The clock is read afresh when OK is pressed, so the minutes spent in this dialog are taken
  // into account. The date and the time of day are read from their pickers separately and passed
  // on with the choice made.
  resultTime_ = ConfirmResultTime(wait_ == 1, Config().GetTimeStamp(), DatePickerToDayStart(date),
                                  DatePickerToSecondsOfDay(time));
}

// Keeps the choice, the radio buttons and the pickers in step; the date and time can be edited
// only when waiting is chosen. Setting a radio button from code sends no event, so this does not
// call itself.
void CSMSAlllMissingDataReportConfirmDlg::SetWait(int wait) {
  wait_ = wait;
  (wait == 1 ? waitUntil : atOnce)->SetValue(true);
  time->Enable(wait == 1);
  date->Enable(wait == 1);
}

// ---- the report ----------------------------------------------------------------------------

CSMSAlllMissingDataReportDlg::CSMSAlllMissingDataReportDlg(wxWindow* parent, CCallList* callList,
                                                           wxImageList* images, MissingDataReportHost host)
    : callList_(callList), images_(images), host_(std::move(host)) {
  // When the configuration record has no such field, the file kinds keep their initial value.
  if (const uint8_t* field = Config().GetRecord().Field(62)) fileKinds_ = GetU16(field);
  model_.reportFolder = Ctx().programFolder;
  wxTextCtrl* header = nullptr;
  wxStaticLine* line = nullptr;
  wxStaticText *daysLabel = nullptr, *daysUnit = nullptr;
  wxStaticBox *selectGroup = nullptr, *findGroup = nullptr;
  wxButton *placeholder = nullptr, *apply = nullptr, *findApply = nullptr, *print = nullptr, *exportButton = nullptr,
           *ok = nullptr, *cancel = nullptr;
  if (LoadDialogFromTemplate(this, parent, 274)) {
    header = TemplateControl<wxTextCtrl>(this, 1164);
    line = TemplateControl<wxStaticLine>(this, 1165);
    daysLabel = TemplateControl<wxStaticText>(this, 1107);
    days_ = TemplateControl<wxTextCtrl>(this, 1108);
    daysUnit = TemplateControl<wxStaticText>(this, 1160);
    placeholder = TemplateControl<wxButton>(this, 1148);
    selectGroup = TemplateControl<wxStaticBox>(this, 1169);
    selectRule_ = TemplateControl<wxBitmapComboBox>(this, 1166);
    apply = TemplateControl<wxButton>(this, 1175);
    displayMode_ = TemplateControl<wxChoice>(this, 1174);
    exclude_ = TemplateControl<wxCheckBox>(this, 1167);
    excludeDays_ = TemplateControl<wxTextCtrl>(this, 1172);
    excludeLabel_ = TemplateControl<wxStaticText>(this, 1170);
    findGroup = TemplateControl<wxStaticBox>(this, 1171);
    kinds_ = TemplateControl<wxListCtrl>(this, 1153);
    findApply = TemplateControl<wxButton>(this, 1168);
    print = TemplateControl<wxButton>(this, 1049);
    exportButton = TemplateControl<wxButton>(this, 1041);
    ok = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
  }
  fromTemplate_ = header && line && daysLabel && days_ && daysUnit && placeholder && selectGroup && selectRule_ &&
                  apply && displayMode_ && exclude_ && excludeDays_ && excludeLabel_ && findGroup && kinds_ &&
                  findApply && print && exportButton && ok && cancel;

  // The scan and the first fill come before the grid is made, because its constructor already
  // reads the counts and the column widths. Display mode 1 is the entry selected in the chooser
  // further down.
  Scan();
  model_.SetCoverage(&coverage_);
  model_.Fill(daysBack_, 1, Config().GetTimeStamp(), Config().GetRecord().U8(cfg::kDateOrder));
  if (fromTemplate_) {
    // The grid takes the place of the hidden placeholder.
    placeholder->Hide();
    grid_ = new CSMSReportGridCtrl(this, kGridId, &model_, images_);
    grid_->SetSize(placeholder->GetRect());
  } else {
    CreateDialogByHand(this, parent, 0, 0, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMAXIMIZE_BOX);
    auto* top = new wxBoxSizer(wxVERTICAL);
    header = new wxTextCtrl(this, 1164, "", wxDefaultPosition, wxDefaultSize,
                            wxTE_READONLY | wxTE_MULTILINE | wxBORDER_NONE);
    header->SetMinSize(wxSize(-1, 36));
    top->Add(header, 0, wxEXPAND | wxALL, 6);
    line = new wxStaticLine(this, 1165);
    top->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    auto* daysRow = new wxBoxSizer(wxHORIZONTAL);
    daysLabel = new wxStaticText(this, 1107, "");
    days_ = new wxTextCtrl(this, 1108, "", wxDefaultPosition, wxSize(50, -1));
    daysUnit = new wxStaticText(this, 1160, "");
    daysRow->Add(daysLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    daysRow->Add(days_, 0, wxRIGHT, 4);
    daysRow->Add(daysUnit, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(daysRow, 0, wxALL, 6);
    grid_ = new CSMSReportGridCtrl(this, kGridId, &model_, images_);
    grid_->SetMinSize(wxSize(760, 300));
    top->Add(grid_, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);

    auto* controls = new wxBoxSizer(wxHORIZONTAL);
    auto* selectBox = new wxStaticBoxSizer(selectGroup = new wxStaticBox(this, 1169, ""), wxVERTICAL);
    selectRule_ = new CChooserBitmapComboBox(selectGroup, 1166, wxDefaultPosition, wxDefaultSize);
    displayMode_ = new wxChoice(selectGroup, 1174);
    exclude_ = new wxCheckBox(selectGroup, 1167, "");
    auto* excludeRow = new wxBoxSizer(wxHORIZONTAL);
    excludeDays_ = new wxTextCtrl(selectGroup, 1172, "", wxDefaultPosition, wxSize(50, -1));
    excludeLabel_ = new wxStaticText(selectGroup, 1170, "");
    excludeRow->Add(excludeDays_, 0, wxRIGHT, 4);
    excludeRow->Add(excludeLabel_, 0, wxALIGN_CENTER_VERTICAL);
    apply = new wxButton(selectGroup, 1175, "");
    for (wxWindow* w : std::initializer_list<wxWindow*>{selectRule_, displayMode_, exclude_})
      selectBox->Add(w, 0, wxEXPAND | wxALL, 2);
    selectBox->Add(excludeRow, 0, wxALL, 2);
    selectBox->Add(apply, 0, wxALL, 2);
    controls->Add(selectBox, 0, wxALL, 4);

    auto* findBox = new wxStaticBoxSizer(findGroup = new wxStaticBox(this, 1171, ""), wxVERTICAL);
    kinds_ = new wxListCtrl(findGroup, 1153, wxDefaultPosition, wxSize(160, 90), wxLC_REPORT | wxLC_NO_HEADER);
    findApply = new wxButton(findGroup, 1168, "");
    findBox->Add(kinds_, 1, wxEXPAND | wxALL, 2);
    findBox->Add(findApply, 0, wxALL, 2);
    controls->Add(findBox, 0, wxALL, 4);

    auto* right = new wxBoxSizer(wxVERTICAL);
    print = new wxButton(this, 1049, "");
    exportButton = new wxButton(this, 1041, "");
    ok = new wxButton(this, 1, "");
    cancel = new wxButton(this, 2, "");
    for (wxButton* b : {print, exportButton, ok, cancel}) right->Add(b, 0, wxEXPAND | wxALL, 2);
    controls->AddStretchSpacer();
    controls->Add(right, 0, wxALL, 4);
    top->Add(controls, 0, wxEXPAND);
    SetSizer(top);
  }
  // The grid reports only that the menu command was chosen; finding the logger and opening the
  // viewer is left to the dialog.
  grid_->onViewLogger = [this] { ViewLogger(); };

  const std::string icon = IconFilePath(Ctx().programFolder, kReportIcon);
  if (wxFileExists(wxString::FromUTF8(icon))) SetIcon(wxIcon(wxString::FromUTF8(icon), wxBITMAP_TYPE_PNG));
  SetTitle(WordText(1126));
  OpenWithFocusOn(this, days_);
  ok->SetLabel(WordText(1139));
  cancel->SetLabel(WordText(1));
  daysLabel->SetLabel(WordText(1128));
  daysUnit->SetLabel(WordText(1118));
  excludeLabel_->SetLabel(WordText(1118));
  apply->SetLabel(WordText(1134));
  findApply->SetLabel(WordText(1134));
  header->ChangeValue(WordText(1127));
  print->SetLabel(WordText(517));
  exportButton->SetLabel(WordText(861));
  selectGroup->SetLabel(WordText(1143));
  findGroup->SetLabel(WordText(1144));
  exclude_->SetLabel(WordText(1145));
  days_->SetMaxLength(3);
  // Values are set with ChangeValue, which sends no text event, so filling in the field does not
  // count as an edit by the user.
  days_->ChangeValue(wxString::Format("%d", daysBack_));
  selectRule_->Append(WordText(1131), ImageOf(images_, kSelectRuleImages[0]));
  selectRule_->Append(WordText(1132), ImageOf(images_, kSelectRuleImages[1]));
  selectRule_->SetSelection(0);
  displayMode_->Append(WordText(1130));
  displayMode_->Append(WordText(1146));
  displayMode_->SetSelection(1);
  exclude_->SetValue(true);
  excludeDays_->ChangeValue("2");
  InitOptionChecklist(kinds_, fileKinds_);

  if (fromTemplate_) {
    for (wxWindow* w : std::initializer_list<wxWindow*>{header, line})
      anchors_.push_back(std::make_unique<CControlAnchor>(w, this, 3, 4));
    for (wxWindow* w : std::initializer_list<wxWindow*>{print, exportButton, cancel, ok})
      anchors_.push_back(std::make_unique<CControlAnchor>(w, this, 5, 5));
    anchors_.push_back(std::make_unique<CControlAnchor>(grid_, this, 3, 3));
    for (wxWindow* w : std::initializer_list<wxWindow*>{selectGroup, findGroup, kinds_, findApply, apply, exclude_,
                                                        excludeDays_, excludeLabel_, selectRule_, displayMode_})
      anchors_.push_back(std::make_unique<CControlAnchor>(w, this, 4, 5));
    // Drawing is off while the anchored controls move and the grid changes size, then a single
    // refresh paints the result.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      e.Skip();
      grid_->SetDrawing(false);
      for (auto& a : anchors_) a->Apply();
      grid_->SetDrawing(true);
      grid_->Refresh(false);
    });
  } else {
    // The hand-built window has no size of its own: the sizer sets it to fit the controls, and the
    // user cannot make it smaller than that.
    GetSizer()->SetSizeHints(this);
  }
  SetAffirmativeId(1);
  SetEscapeId(2);
  // Without a rights function OK stays enabled; with one, any answer but 1 disables it.
  if (host_.getRight && host_.getRight(4, 8) != 1) ok->Disable();

  apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ApplySelections(); });
  findApply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ApplyFindDataIn(); });
  selectRule_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { UpdateExclusionControls(); });
  exclude_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateExclusionControls(); });
  // The number is put right on leaving the field rather than while typing. Text that is no number,
  // or a negative one, counts as 0; the result is then limited by the number of days shown and
  // written back.
  excludeDays_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    long v = 0;
    if (!excludeDays_->GetValue().ToLong(&v) || v < 0) v = 0;
    excludeDays_->ChangeValue(wxString::Format("%u", ClampExcludeDays(uint32_t(v), model_.DayCount())));
    e.Skip();
  });
  days_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnDaysChanged(); });
  print->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    wxPrinter printer;
    // Unlike a preview, the printer does not take over the printout, so it can live here until
    // Print returns.
    CSMSReportPrintout printout(grid_);
    printer.Print(this, &printout, true);
  });
  exportButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    const std::string path = ChooseExportPath(this, WordText(861), "Text (*.txt)|*.txt", ".txt");
    if (!path.empty()) Export(path);
  });
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // Request asks for consent through this function, so the queueing itself needs no knowledge of
    // the dialog. When it returns false, because nothing was missing or the user declined, the
    // report stays open.
    const bool done = Request([this](int count, int64_t* sendTime) {
      CSMSAlllMissingDataReportConfirmDlg confirm(this, count);
      confirm.Centre();
      if (confirm.ShowModal() != 1) return 0;
      *sendTime = confirm.ResultTime();
      return 1;
    });
    if (done) EndModal(1);
  });
  // The rules run once with the starting values, so the first ticks agree with what the controls
  // show.
  ApplySelections();
  UpdateExclusionControls();
}

CSMSAlllMissingDataReportDlg::~CSMSAlllMissingDataReportDlg() = default;

void CSMSAlllMissingDataReportDlg::Scan() {
  wxBusyCursor wait;
  // The whole vector is replaced, which ends any pointer into the old records; callers other than
  // the constructor must pass it to the model and refill at once, as ApplyFindDataIn does. Without
  // a call list the report is simply empty.
  coverage_ = callList_ ? ScanLoggers(*callList_, fileKinds_, Config().GetDataFolder()) : std::vector<LoggerCoverage>{};
}

void CSMSAlllMissingDataReportDlg::Fill() {
  wxBusyCursor wait;
  grid_->SetDrawing(false);
  // Between this call and Reload the grid still has its old row and column counts, so the two
  // belong together.
  model_.Fill(daysBack_, displayMode_ ? displayMode_->GetSelection() : 1, Config().GetTimeStamp(),
              Config().GetRecord().U8(cfg::kDateOrder));
  grid_->Reload();
  grid_->SetDrawing(true);
}

// Starts at 1 to leave out the heading row, and follows the present sort order. The pointers hold
// only until the next scan.
std::vector<LoggerCoverage*> CSMSAlllMissingDataReportDlg::RowsInGridOrder() const {
  std::vector<LoggerCoverage*> rows;
  for (int r = 1; r < model_.RowCount(); ++r) rows.push_back(model_.Record(r));
  return rows;
}

void CSMSAlllMissingDataReportDlg::ApplySelections() {
  // With nothing selected in the choosers, the mode is 1 and the rule is 0.
  const int mode = displayMode_->GetSelection() == 0 ? 0 : 1;
  const int rule = selectRule_->GetSelection() == 1 ? 1 : 0;
  long days = 2;
  // An empty field leaves the 2 set above, and a negative number is raised to 0 before it becomes
  // unsigned, where -1 would turn into a huge count.
  excludeDays_->GetValue().ToLong(&days);
  // The namespace must be named: the method of the same name would otherwise hide the free
  // function that does the work. The rows and columns stay as they are, so fresh texts and a
  // repaint are enough.
  dh::ApplySelections(RowsInGridOrder(), rule, mode, Config().GetTimeStamp(), exclude_->GetValue(),
                      uint32_t(std::max(0L, days)));
  model_.RefreshTexts(mode);
  grid_->ForceRefresh();
}

void CSMSAlllMissingDataReportDlg::ApplyFindDataIn() {
  const uint16_t ticked = GetChecklistBits(kinds_);
  const uint16_t bits = FindDataInBits(ticked);
  // The allowed combination can differ from what was ticked; the list is then corrected so that it
  // shows what is really searched.
  if (bits != ticked) SetChecklistBits(kinds_, bits);
  // An unchanged choice skips the scan, and ticks made by hand stay as they are.
  if (bits == fileKinds_) return;
  fileKinds_ = bits;
  // The new records must reach the model before the grid is filled, and the rules run last because
  // they work on the rows now in the grid.
  Scan();
  model_.SetCoverage(&coverage_);
  Fill();
  ApplySelections();
}

// The display mode and the exclusion belong to the first selection rule and are greyed out under
// the second. The number of days also needs its check box ticked.
void CSMSAlllMissingDataReportDlg::UpdateExclusionControls() {
  const bool byRule = selectRule_->GetSelection() != 1;
  displayMode_->Enable(byRule);
  exclude_->Enable(byRule);
  excludeLabel_->Enable(byRule);
  excludeDays_->Enable(byRule && exclude_->GetValue());
}

void CSMSAlllMissingDataReportDlg::OnDaysChanged() {
  if (restoringDays_ || !grid_) return;
  restoringDays_ = true;  // the error box and the restored value must not run this again
  const std::string label = Txt(1128);
  const bool accepted = ValidateNumberEdit(days_, 2000, 1, false, true, daysBack_, Txt(547), &label);
  restoringDays_ = false;
  // A refused number leaves the grid and its ticks as they were; an accepted one changes the days
  // shown, so the rules are applied again after the fill.
  if (!accepted) return;
  Fill();
  ApplySelections();
}

// Builds the requests, asks for consent and queues them. The previous request list is dropped at
// the start, so it is gone even if nothing is missing or the user declines.
bool CSMSAlllMissingDataReportDlg::Request(const std::function<int(int count, int64_t* sendTime)>& confirm) {
  DeleteSmsRequestList();
  const int64_t now = Config().GetTimeStamp();
  const std::vector<MissingDataRequest> requests =
      BuildMissingDataRequests(coverage_, displayMode_->GetSelection() == 0 ? 0 : 1, now, daysBack_);
  if (requests.empty()) {
    wxMessageBox(WordText(1124), WordText(1115), wxOK | wxICON_WARNING, this);
    return false;
  }
  // The send time is the present moment unless the confirmation puts another in its place.
  int64_t sendTime = now;
  if (!confirm(int(requests.size()), &sendTime)) return false;
  wxBusyCursor wait;
  const SmsRequestTarget target{callList_, host_.runMode, host_.remote};
  // If only 5 of 7 requests can be queued, the error is shown, yet the result is still true and
  // the dialog closes, because those 5 are already queued.
  if (QueueMissingDataRequests(requests, target, sendTime) < int(requests.size()))
    ShowErrorText(this, host_.runMode == 1 ? Txt(1133) : Txt(697));
  return true;
}

bool CSMSAlllMissingDataReportDlg::Export(const std::string& path) {
  // The old file is removed first, so after a failed save no earlier export is left that could be
  // taken for the new one.
  std::remove(ResolvePath(path).c_str());
  // Later reports of missing runs go beside the exported file.
  model_.reportFolder = FolderPart(path);
  if (model_.SaveText(path)) return true;
  ShowErrorBox(this, Txt(695), path);
  return false;
}

void CSMSAlllMissingDataReportDlg::ViewLogger() {
  // Works on the cursor row, which a right click has just set, and adds 1 to pass over the model's
  // heading row.
  const LoggerCoverage* r = model_.Record(grid_->GetGridCursorRow() + 1);
  if (!r) return;
  if (!LaunchDataViewer(r->entry.LoggerId, r->loggerNumber)) ShowErrorText(this, Txt(696));
}

}  // namespace dh
