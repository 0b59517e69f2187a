/*
 * Shows one port's state as a small grid of static texts, each setter changing one label. Incoming
 * text is Windows-1252 bytes and passes through U on its way to a label. The labels are also the
 * only store of what is shown: AppendDetail reads the activity text back from its label to build
 * the next one.
 */
#include "shell/ui/port_panel_window.h"

#include "core/language_text.h"

namespace dh {

namespace {
wxString U(const std::string& s) {
  // Texts are Windows-1252 bytes; wx wants them converted.
  return wxString(s.c_str(), wxCSConv(wxFONTENCODING_CP1252));
}
}  // namespace

// The slot counts from 0, so slot 0 is captioned COM1. The panel owns the texts as child windows
// and destroys them.
CPortPanelWindow::CPortPanelWindow(wxWindow* parent, int slot) : wxPanel(parent, wxID_ANY), slot_(slot) {
  SetWindowStyle(wxBORDER_SUNKEN);
  auto* grid = new wxFlexGridSizer(2, 2, 8);
  grid->AddGrowableCol(1, 1);
  caption_ = new wxStaticText(this, wxID_ANY, wxString::Format("COM%d", slot + 1));
  state_ = new wxStaticText(this, wxID_ANY, "");
  count_ = new wxStaticText(this, wxID_ANY, "");
  column0_ = new wxStaticText(this, wxID_ANY, "");
  column1_ = new wxStaticText(this, wxID_ANY, "");
  status_ = new wxStaticText(this, wxID_ANY, "");
  activity_ = new wxStaticText(this, wxID_ANY, "");
  caption_->SetFont(caption_->GetFont().Bold());
  grid->Add(caption_);
  grid->Add(state_, 1, wxEXPAND);
  grid->Add(count_);
  grid->Add(activity_, 1, wxEXPAND);
  grid->Add(column0_);
  grid->Add(column1_, 1, wxEXPAND);
  // Fills the left cell of the fourth row, so that the status line lands in the growing column.
  grid->AddSpacer(0);
  grid->Add(status_, 1, wxEXPAND);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(grid, 1, wxEXPAND | wxALL, 4);
  SetSizer(outer);
}

// Zero and negative counts leave the label blank.
void CPortPanelWindow::SetCount(long count) { count_->SetLabel(count > 0 ? wxString::Format("%ld", count) : ""); }
void CPortPanelWindow::SetStateText(const std::string& text, int) { state_->SetLabel(U(text)); }
void CPortPanelWindow::SetColumn0(const std::string& text) { column0_->SetLabel(U(text)); }
void CPortPanelWindow::SetColumn1(const std::string& text) { column1_->SetLabel(U(text)); }
void CPortPanelWindow::SetStatusLine(const std::string& text, int) { status_->SetLabel(U(text)); }
void CPortPanelWindow::SetActivityText(const std::string& text) { activity_->SetLabel(U(text)); }

void CPortPanelWindow::ShowFailed() {
  failed_ = true;
  state_->SetForegroundColour(*wxRED);
  Refresh();
}

// Puts the new text in front and the old one in brackets: "Busy" followed by "Retry" gives "Retry
// (Busy)". Text already found in the label is not added again, so a repeated detail does not make
// it grow.
void CPortPanelWindow::AppendDetail(const std::string& text) {
  const std::string old(activity_->GetLabel().mb_str(wxCSConv(wxFONTENCODING_CP1252)));
  if (old.find(text) != std::string::npos) return;
  activity_->SetLabel(U(text + " (" + old + ")"));
}

}  // namespace dh
