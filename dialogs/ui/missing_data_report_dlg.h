// The SMS missing-data report: the grid of loggers by days with its day-cell renderer and
// printing, the selection controls, and the confirmation of the requests OK queues.
#pragma once

#include <wx/wx.h>
#include <wx/bmpcbox.h>
#include <wx/datectrl.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/print.h>
#include <wx/timectrl.h>

#include <functional>
#include <memory>
#include <vector>

#include "dialogs/missing_data_report.h"
#include "dialogs/remote_request_sink.h"
#include "dialogs/ui/window_pieces.h"

namespace dh {

class CCallList;
class CSMSReportGridTable;

// The grid over the report model: the header as column labels, no row labels, the first
// three columns frozen. Cells are drawn from the model; there are no per-cell objects.
class CSMSReportGridCtrl : public wxGrid {
 public:
  CSMSReportGridCtrl(wxWindow* parent, int id, CMissingDataGridModel* model, wxImageList* images);
  // Tells the grid the model's rows and columns changed.
  void Reload();
  void SetDrawing(bool on) { drawing_ = on; }
  bool Drawing() const { return drawing_; }
  CMissingDataGridModel* Model() const { return model_; }
  wxImageList* Images() const { return images_; }
  // The row menu's command (258) for the current row; set by the dialog.
  std::function<void()> onViewLogger;

 private:
  // The mark, the identity and the name stay at the left while the days scroll.
  static constexpr int kFixedColumns = 3;
  void FreezeInfoColumns();
  void OnLabelClick(wxGridEvent& event);
  void OnCellClick(wxGridEvent& event);
  void OnRightClick(wxGridEvent& event);

  CMissingDataGridModel* model_;
  wxImageList* images_;
  CSMSReportGridTable* table_ = nullptr;
  bool drawing_ = true;
};

// Draws a day cell's coverage bar: green data, blue map-only and red missing spans, each a
// vertical gradient over the cell's height.
class CSMSReportDayRenderer : public wxGridCellRenderer {
 public:
  explicit CSMSReportDayRenderer(CSMSReportGridCtrl* grid) : grid_(grid) {}
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override;
  wxSize GetBestSize(wxGrid&, wxGridCellAttr&, wxDC&, int, int) override { return wxSize(20, 18); }
  wxGridCellRenderer* Clone() const override { return new CSMSReportDayRenderer(grid_); }

 private:
  CSMSReportGridCtrl* grid_;
};

// Prints the grid page by page.
class CSMSReportPrintout : public wxPrintout {
 public:
  explicit CSMSReportPrintout(CSMSReportGridCtrl* grid);
  bool OnPrintPage(int page) override;
  bool HasPage(int page) override { return page >= 1 && page <= pages_; }
  void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override;
  void OnPreparePrinting() override;

 private:
  CSMSReportGridCtrl* grid_;
  int pages_ = 1;
  int rowsPerPage_ = 1;
};

class CSMSAlllMissingDataReportConfirmDlg : public wxDialog {
 public:
  CSMSAlllMissingDataReportConfirmDlg(wxWindow* parent, int requestCount);
  int64_t ResultTime() const { return resultTime_; }
  // What OK takes: the send time from the controls (now, when sending at once).
  void Accept();
  wxRadioButton *atOnce = nullptr, *waitUntil = nullptr;
  wxTimePickerCtrl* time = nullptr;
  wxDatePickerCtrl* date = nullptr;

 private:
  void SetWait(int wait);
  int wait_ = 1;
  int64_t resultTime_ = 0;
};

struct MissingDataReportHost {
  int runMode = 0;
  IRemoteRequestSink* remote = nullptr;
  std::function<int(int module, int item)> getRight;  // 1 granted
};

class CSMSAlllMissingDataReportDlg : public wxDialog {
 public:
  CSMSAlllMissingDataReportDlg(wxWindow* parent, CCallList* callList, wxImageList* images,
                               MissingDataReportHost host);
  ~CSMSAlllMissingDataReportDlg() override;

  CSMSReportGridCtrl* Grid() const { return grid_; }
  CMissingDataGridModel& Model() { return model_; }
  std::vector<LoggerCoverage>& Coverage() { return coverage_; }
  wxWindow* Control(int id) const { return FindWindow(id); }
  // True when the controls came from the dialog template, false when built by hand.
  bool FromTemplate() const { return fromTemplate_; }

  void ApplySelections();
  void ApplyFindDataIn();
  // OK: counts the requests, confirms and queues them; false when the dialog stays open.
  bool Request(const std::function<int(int count, int64_t* sendTime)>& confirm);
  bool Export(const std::string& path);
  void ViewLogger();
  // Rebuilds the grid from the scanned records for the days shown.
  void Fill();

 private:
  void Scan();
  void OnDaysChanged();
  void UpdateExclusionControls();
  std::vector<LoggerCoverage*> RowsInGridOrder() const;

  CCallList* callList_;
  wxImageList* images_;
  MissingDataReportHost host_;
  std::vector<LoggerCoverage> coverage_;
  CMissingDataGridModel model_;
  CSMSReportGridCtrl* grid_ = nullptr;
  int daysBack_ = 30;
  uint16_t fileKinds_ = kFileKindA;
  bool restoringDays_ = false;
  wxTextCtrl *days_ = nullptr, *excludeDays_ = nullptr;
  wxBitmapComboBox* selectRule_ = nullptr;
  wxChoice* displayMode_ = nullptr;
  std::vector<std::unique_ptr<CControlAnchor>> anchors_;
  bool fromTemplate_ = false;
  wxCheckBox* exclude_ = nullptr;
  wxStaticText* excludeLabel_ = nullptr;
  wxListCtrl* kinds_ = nullptr;
};

}  // namespace dh
