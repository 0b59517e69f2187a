// The Error Table window: the call error file of this installation or of another computer
// sharing the data folder, on five tabbed pages by category, with deleting, printing,
// exporting and the details of one error. What it decides lives in dialogs/error_table.h;
// this side moves it into controls.
#pragma once

#include <wx/wx.h>
#include <wx/bmpcbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/error_table.h"
#include "dialogs/ui/list_print.h"

namespace dh {

class CControlAnchor;
class COfficeNames;
class CErrorTableDlg;

// What the window needs of the main frame.
struct ErrorTableHost {
  int runMode = 0;
  std::function<int(int module, int item)> getRight;  // 1 granted
  std::vector<std::string> siteList;                  // the call list's, this installation first
  std::string ownIdentity;
  std::string dataFolder;
  const COfficeNames* officeNames = nullptr;
  // After a deletion in this installation's own file: its current records.
  std::function<void(long current)> setPendingCount;
  LatestDataReader latest;
  // The main frame's print preview, which prints this window's list.
  std::function<void()> printPreview;
  // A logger's next call as the Call List shows it (this installation's loggers).
  std::function<std::optional<int64_t>(const std::string& loggerId)> nextCall;
};

class CErrorTableTabPage : public wxPanel {
 public:
  CErrorTableTabPage(CErrorTableDlg* owner, wxWindow* parent, int index, int unit);
  ~CErrorTableTabPage() override;
  // Shows the page's rows as the table has them now.
  void ShowRows();
  void OnColumnClick(int column);
  // The list's selection by row of the page.
  std::vector<bool> SelectedRows() const;
  int FirstSelectedRow() const;
  wxListCtrl* List() const { return list_; }
  int Index() const { return index_; }

 private:
  void SetColumns(int unit);
  CErrorTableDlg* owner_;
  int index_;
  wxListCtrl* list_ = nullptr;
  std::unique_ptr<CControlAnchor> anchor_;
};

class CErrorTableDlg : public wxDialog, public IPrintableList {
 public:
  CErrorTableDlg(wxWindow* parent, wxImageList* images, ErrorTableHost host);
  ~CErrorTableDlg() override;

  CErrorTable& Table() { return table_; }
  wxImageList* Images() const { return images_; }
  CErrorTableTabPage* Page(int i) const { return pages_[size_t(i)]; }
  wxNotebook* Tabs() const { return tabs_; }
  wxWindow* Control(int id) const;
  wxControlWithItems* IdentityChooser() const;

  // Reads the shown identity's file again and refills every page; false when a read is
  // already under way.
  bool Reload();
  void OnIdentityChanged(int index);
  void OnView();
  // View is enabled while the current page has a row selected.
  void UpdateViewButton();
  // mode 0 delete, 1 print, 2 export: the selection dialog, then the operation.
  void OnSelectAndRun(int mode);
  void DeleteErrors(int selection, int category);
  void ExportErrors(int selection, int category);
  // Copies the chosen rows for printing; the print and the preview print that copy.
  void PreparePrint(int selection, int category);
  // PreparePrint, then the print dialog or the main frame's preview.
  void PrintErrors(int selection, int category, bool preview);
  int Print(IPrintSurface* surface, int mode, int page) override { return printJob_.Print(surface, mode, page); }
  std::string PrintTitle() const;

 private:
  void BuildByHand(wxWindow* parent);
  void OnSize(wxSizeEvent& event);
  std::vector<bool> Selected(int category) const;

  wxImageList* images_;
  ErrorTableHost host_;
  CErrorTable table_;
  std::array<CErrorTableTabPage*, kErrorPages> pages_{};
  std::vector<std::unique_ptr<CControlAnchor>> anchors_;
  CListPrintJob printJob_{this};
  wxNotebook* tabs_ = nullptr;
  wxStaticText* label_ = nullptr;
  wxBitmapComboBox* chooserImages_ = nullptr;
  wxChoice* chooserPlain_ = nullptr;
  wxButton *delete_ = nullptr, *print_ = nullptr, *export_ = nullptr, *view_ = nullptr, *help_ = nullptr,
           *close_ = nullptr;
};

// Which errors an operation takes: the category (a page) and the selection.
class CErrorSelectDlg : public wxDialog {
 public:
  enum Outcome { kCancel = 2, kOk = 1, kPreview = 1003 };
  // category: the page shown in the window, which the dialog starts at.
  CErrorSelectDlg(wxWindow* parent, int mode, int category);
  int Selection() const { return selection_; }
  int Category() const { return category_; }
  wxWindow* Control(int id) const { return FindWindow(id); }

 private:
  void BuildByHand(wxWindow* parent);
  int mode_;
  int selection_ = 0;
  int category_ = 0;
};

// Everything recorded about one error and a suggested remedy.
class CErrorDetailDlg : public wxDialog {
 public:
  // nextCall: the logger's next call as the Call List shows it, when it has one there.
  CErrorDetailDlg(wxWindow* parent, wxImageList* images, const ErrorNode& node, const std::string& errorText,
                  const std::string& dataFolder, std::optional<int64_t> nextCall = std::nullopt);
  const std::vector<DetailRow>& Rows() const { return rows_; }
  wxListCtrl* List() const { return list_; }
  wxTextCtrl* Remedy() const { return remedy_; }
  void OnPrint();

 private:
  void BuildByHand(wxWindow* parent);
  std::vector<DetailRow> rows_;
  wxListCtrl* list_ = nullptr;
  wxStaticBox* group_ = nullptr;
  wxTextCtrl* remedy_ = nullptr;
  wxButton *print_ = nullptr, *help_ = nullptr, *close_ = nullptr;
};


}  // namespace dh
