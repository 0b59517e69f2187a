// The Opening Ports window: draws the rows, caption and switches that COpeningPorts keeps
// while the ports open, and hands the operator's clicks to the main frame. The frame owns
// the model; when it drops it (Continue entered the running state, or the frame closes)
// the window forgets it and goes at the next idle time, after the handler that caused it
// has returned.
#pragma once

#include <wx/wx.h>
#include <wx/listctrl.h>

#include <functional>

#include "shell/opening_ports.h"

namespace dh {

struct OpeningPortsActions {
  std::function<void()> onContinue;
  std::function<void()> onAbort;
  std::function<void()> onErrors;
  // A check box changed the run settings (the status bar's state icons follow at once).
  std::function<void()> onSettingsChanged;
  // Opens one of the model's documents (a name in the program folder).
  std::function<void(const std::string&)> openDocument;
};

class COpeningPortsDlg : public wxDialog {
 public:
  // images: the logger-type image list, kept by the caller.
  COpeningPortsDlg(wxWindow* parent, wxImageList* images, COpeningPorts* model, OpeningPortsActions actions);

  // Draws the model again: caption, rows, enabled controls and check marks.
  void UpdateFromModel();
  // The model is gone: nothing is read from it any more, and the window goes.
  void Detach();
  bool IsDetached() const { return model_ == nullptr; }

  wxListCtrl* List() const { return list_; }
  wxButton* ContinueButton() const { return continue_; }
  wxButton* AbortButton() const { return abort_; }
  wxButton* ErrorsButton() const { return errors_; }
  wxCheckBox* CheckBox(int control) const;
  wxStaticBox* CallingGroup() const { return callingGroup_; }

 private:
  void BuildControlsByHand(wxWindow* parent);
  void LayOutColumns();
  void OnContinue(wxCommandEvent&);
  void OnAbort(wxCommandEvent&);
  void OnCheck(wxCommandEvent& event);
  void OnListClick(wxListEvent&);
  void OnClose(wxCloseEvent& event);

  COpeningPorts* model_;
  OpeningPortsActions actions_;
  wxListCtrl* list_ = nullptr;
  wxButton* continue_ = nullptr;
  wxButton* abort_ = nullptr;
  wxButton* errors_ = nullptr;
  wxStaticBox* portsGroup_ = nullptr;
  wxStaticBox* callingGroup_ = nullptr;
  wxCheckBox* calling_ = nullptr;
  wxCheckBox* direct_ = nullptr;
  wxCheckBox* updateTime_ = nullptr;
  size_t columns_ = 0;
};

}  // namespace dh
