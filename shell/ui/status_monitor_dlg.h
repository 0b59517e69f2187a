// The Status Monitor window: the two lists of CStatusMonitor, refreshed every five seconds
// while the window is open. Modal; Cancel or the close box ends it.
#pragma once

#include <wx/wx.h>
#include <wx/listctrl.h>

#include <memory>

#include "shell/status_monitor.h"

namespace dh {

class CStatusMonitorDlg : public wxDialog {
 public:
  // images: the main frame's small state icons, kept by the caller.
  CStatusMonitorDlg(wxWindow* parent, wxImageList* images, std::unique_ptr<CStatusMonitor> model);
  ~CStatusMonitorDlg() override;

  // Scans the folders again and draws the rows (what the timer does).
  void RefreshLists();
  wxListCtrl* DataList() const { return lists_[0]; }
  wxListCtrl* MirrorList() const { return lists_[1]; }
  wxStaticText* MirrorPath() const { return paths_[1]; }

 private:
  void BuildControlsByHand(wxWindow* parent);
  void SetUpList(wxListCtrl* list);
  void Draw(wxListCtrl* list, const std::vector<StatusMonitorRow>& rows);
  void OnCancel(wxCommandEvent&);

  std::unique_ptr<CStatusMonitor> model_;
  wxImageList* images_;
  wxListCtrl* lists_[2] = {nullptr, nullptr};
  wxStaticText* labels_[2] = {nullptr, nullptr};
  wxStaticText* paths_[2] = {nullptr, nullptr};
  wxButton* cancel_ = nullptr;
  wxTimer timer_;
};

}  // namespace dh
