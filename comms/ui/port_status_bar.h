// A port's status panel in the main window: the port's name and icon, a count, a state
// text, a status line with its icon, the current activity, the step progress bar and an
// Abort button. Every change the channel or the main window makes is mirrored into the
// slot's port status record when a table is given.
#pragma once

#include <string>

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/panel.h>

#include "comms/port_panel.h"
#include "comms/port_status_table.h"
#include "comms/ui/step_progress_bar.h"

namespace dh {

class CPortStatusBar : public wxPanel, public IPortPanel {
 public:
  // images: the logger-type image list (kept by the caller); table may be null.
  CPortStatusBar(wxWindow* parent, wxImageList* images, int slot, int portType, const std::string& name,
                 CPortStatusTable* table);
  ~CPortStatusBar() override;

  void SetCount(long count) override;
  void SetStateText(const std::string& text, int image) override;
  void HideAbort() override;
  void SetColumn0(const std::string& text) override;
  void SetColumn1(const std::string& text) override;
  void SetStatusLine(const std::string& text, int image) override;
  void SetActivityText(const std::string& text) override;
  void ShowFailed() override;
  void ResetWithCaption() override;
  void ResetWithOtherCaption() override;
  bool IsAbortPressed() const override { return abortPressed_; }
  void AppendDetail(const std::string& text) override;

  CStepProgressBar* ProgressBar() const { return bar_; }
  wxListCtrl* PortList() const { return portList_; }
  wxListCtrl* StatusList() const { return statusList_; }
  wxButton* AbortButton() const { return abort_; }
  int StatusImage() const { return statusImage_; }

 private:
  void LayOutControls(int width);
  void LayOutColumns();
  int CellNeeds(wxListCtrl* list, int column) const;
  void SetListColour(const wxColour& colour);

  wxListCtrl* portList_ = nullptr;
  wxListCtrl* statusList_ = nullptr;
  wxButton* abort_ = nullptr;
  bool statusRowInserted_ = false;
  CStepProgressBar* bar_ = nullptr;
  CPortStatusTable* table_;
  int statusImage_ = -1;
  int slot_;
  bool abortPressed_ = false;
  // The least either list keeps when the panel is narrower than its template.
  static constexpr int kMinListWidth = 120;
  int fullWidth_ = 0;
  wxRect portRect_, statusRect_, abortRect_, barRect_;
};

// Loads a dialog template "<number>.xrc" from the program folder once; false when it is
// missing or unreadable.
bool LoadDialogTemplate(int number);

}  // namespace dh
