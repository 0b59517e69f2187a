// A port's panel in the main window: the port's state, its two columns, the status line,
// the activity text, the count and the failed mark. It stands in for the full port status
// bar until that arrives, and shows what the channel tells it.
#pragma once

#include <wx/wx.h>

#include "comms/port_panel.h"

namespace dh {

class CPortPanelWindow : public wxPanel, public IPortPanel {
 public:
  CPortPanelWindow(wxWindow* parent, int slot);

  void SetCount(long count) override;
  void SetStateText(const std::string& text, int portType) override;
  void HideAbort() override {}
  void SetColumn0(const std::string& text) override;
  void SetColumn1(const std::string& text) override;
  void SetStatusLine(const std::string& text, int image) override;
  void SetActivityText(const std::string& text) override;
  void ShowFailed() override;
  void ResetWithCaption() override { failed_ = false; }
  void ResetWithOtherCaption() override { failed_ = false; }
  bool IsAbortPressed() const override { return false; }
  void AppendDetail(const std::string& text) override;

  int Slot() const { return slot_; }
  bool IsFailed() const { return failed_; }
  wxString StateText() const { return state_->GetLabel(); }
  wxString CountText() const { return count_->GetLabel(); }
  wxString ActivityText() const { return activity_->GetLabel(); }

 private:
  int slot_;
  bool failed_ = false;
  wxStaticText* caption_;
  wxStaticText* state_;
  wxStaticText* count_;
  wxStaticText* column0_;
  wxStaticText* column1_;
  wxStaticText* status_;
  wxStaticText* activity_;
};

}  // namespace dh
