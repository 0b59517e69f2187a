// The Downloaded Data Log: the downloads of a chosen day, and saving the list as text.
#pragma once

#include <wx/wx.h>
#include <wx/listctrl.h>

#include <memory>
#include <vector>

#include "dialogs/download_log_view.h"

namespace dh {

class CControlAnchor;

class CDownloadedDataLogDlg : public wxDialog {
 public:
  CDownloadedDataLogDlg(wxWindow* parent, wxImageList* images);
  ~CDownloadedDataLogDlg() override;

  void FillList();
  void ExportList();
  // Writes the list as shown to the path.
  OperationResult ExportTo(const std::string& path) const;
  wxChoice* Days() const { return days_; }
  wxListCtrl* List() const { return list_; }
  wxButton* ExportButton() const { return export_; }
  const std::vector<DownloadLogDay>& DayFiles() const { return dayFiles_; }

 private:
  void BuildByHand(wxWindow* parent);
  void SetColumns();
  void OnSize(wxSizeEvent& event);

  std::vector<DownloadLogDay> dayFiles_;
  std::vector<std::unique_ptr<CControlAnchor>> anchors_;
  wxStaticText* label_ = nullptr;
  wxChoice* days_ = nullptr;
  wxListCtrl* list_ = nullptr;
  wxButton *export_ = nullptr, *close_ = nullptr;
};

}  // namespace dh
