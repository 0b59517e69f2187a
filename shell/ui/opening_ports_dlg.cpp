/*
 * Shows the progress of opening the ports as a modeless dialog over a COpeningPorts model. The
 * constructor loads the controls from a template or builds them by hand, sets their texts, binds
 * the events and then fills and shows the window. UpdateFromModel copies the model's caption,
 * rows, ticks and enabled states to the controls, and has to be called again for a later change of
 * the model to appear. User input goes the other way, to the model for the check boxes and to the
 * caller's callbacks for the rest. Detach ends the link: it clears the model pointer, which the
 * handlers test before they act, and queues the window for destruction.
 */
#include "shell/ui/opening_ports_dlg.h"

#include <wx/xrc/xmlres.h>

#include "comms/ui/port_status_bar.h"
#include "core/language_text.h"
#include "dialogs/ui/window_pieces.h"

namespace dh {

namespace {

// The program's texts are Windows-1252 bytes, so they are converted explicitly instead of by the
// system's locale.
wxString U(const std::string& s) { return wxString(s.c_str(), wxCSConv(wxFONTENCODING_CP1252)); }
wxString T(int number) { return U(Txt(number)); }

}  // namespace

COpeningPortsDlg::COpeningPortsDlg(wxWindow* parent, wxImageList* images, COpeningPorts* model,
                                   OpeningPortsActions actions)
    : model_(model), actions_(std::move(actions)) {
  if (LoadDialogFromTemplate(this, parent, 136)) {
    list_ = XRCCTRL(*this, "1008", wxListCtrl);
    continue_ = XRCCTRL(*this, "1", wxButton);
    abort_ = XRCCTRL(*this, "2", wxButton);
    errors_ = XRCCTRL(*this, "1014", wxButton);
    portsGroup_ = XRCCTRL(*this, "1071", wxStaticBox);
    callingGroup_ = XRCCTRL(*this, "1032", wxStaticBox);
    calling_ = XRCCTRL(*this, "1010", wxCheckBox);
    direct_ = XRCCTRL(*this, "1016", wxCheckBox);
    updateTime_ = XRCCTRL(*this, "1012", wxCheckBox);
  }
  // One missing control is enough to rebuild them all, so the code below can use the pointers
  // without testing them.
  if (!list_ || !continue_ || !abort_ || !errors_ || !portsGroup_ || !callingGroup_ || !calling_ || !direct_ ||
      !updateTime_)
    BuildControlsByHand(parent);

  portsGroup_->SetLabel(T(812));
  callingGroup_->SetLabel(T(818));
  calling_->SetLabel(T(819));
  direct_->SetLabel(T(885));
  updateTime_->SetLabel(T(820));
  continue_->SetLabel(T(816));
  abort_->SetLabel(T(519));
  errors_->SetLabel(T(817));
  continue_->SetDefault();
  // SetImageList leaves the images with the caller, so they must outlive the list.
  list_->SetImageList(images, wxIMAGE_LIST_SMALL);

  continue_->Bind(wxEVT_BUTTON, &COpeningPortsDlg::OnContinue, this);
  abort_->Bind(wxEVT_BUTTON, &COpeningPortsDlg::OnAbort, this);
  errors_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (model_ && actions_.onErrors) actions_.onErrors();
  });
  for (wxCheckBox* box : {calling_, direct_, updateTime_}) box->Bind(wxEVT_CHECKBOX, &COpeningPortsDlg::OnCheck, this);
  // The list's rows are drawn by an inner window, which is the one that sees the clicks.
  auto click = [this](wxMouseEvent& e) {
    // Skip lets the list do its own handling of the click too. Whichever row was clicked, all the
    // model's documents are opened.
    e.Skip();
    if (!model_ || !actions_.openDocument) return;
    for (const std::string& doc : model_->Documents()) actions_.openDocument(doc);
  };
  // The inner window hands its mouse events on to the list as well: one of them is bound.
  if (list_->GetChildren().empty())
    list_->Bind(wxEVT_LEFT_UP, click);
  else
    list_->GetChildren().front()->Bind(wxEVT_LEFT_UP, click);
  list_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    LayOutColumns();
  });
  Bind(wxEVT_CLOSE_WINDOW, &COpeningPortsDlg::OnClose, this);

  UpdateFromModel();
  Show(true);
}

void COpeningPortsDlg::BuildControlsByHand(wxWindow* parent) {
  // Without its template the window still works, with its controls laid out here.
  if (!GetHandle())
    Create(parent, wxID_ANY, "", wxDefaultPosition, parent ? wxDLG_UNIT(parent, wxSize(318, 214)) : wxSize(636, 428),
           wxCAPTION | wxSYSTEM_MENU);
  // Removes what the template did supply, so no control appears twice. Each pointer to a removed
  // control is set anew below.
  DestroyChildren();
  auto at = [this](int x, int y) { return wxDLG_UNIT(this, wxPoint(x, y)); };
  auto size = [this](int w, int h) { return wxDLG_UNIT(this, wxSize(w, h)); };
  portsGroup_ = new wxStaticBox(this, 1071, "", at(7, 4), size(304, 120));
  list_ = new wxListCtrl(this, 1008, at(14, 16), size(290, 100), wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
  callingGroup_ = new wxStaticBox(this, 1032, "", at(7, 128), size(220, 60));
  calling_ = new wxCheckBox(this, 1010, "", at(14, 141), size(206, 12));
  direct_ = new wxCheckBox(this, 1016, "", at(14, 156), size(206, 12));
  updateTime_ = new wxCheckBox(this, 1012, "", at(14, 171), size(206, 12));
  continue_ = new wxButton(this, wxID_ANY, "", at(236, 132), size(75, 14));
  errors_ = new wxButton(this, 1014, "", at(236, 152), size(75, 14));
  abort_ = new wxButton(this, wxID_ANY, "", at(236, 172), size(75, 14));
}

wxCheckBox* COpeningPortsDlg::CheckBox(int control) const {
  switch (control) {
    case COpeningPorts::kCalling: return calling_;
    case COpeningPorts::kDirect: return direct_;
    case COpeningPorts::kUpdateTime: return updateTime_;
    default: return nullptr;
  }
}

void COpeningPortsDlg::LayOutColumns() {
  if (!model_ || !list_) return;
  const std::vector<double> twelfths = model_->ColumnTwelfths();
  const double unit = list_->GetClientSize().x / 12.0;
  for (size_t c = 0; c < twelfths.size() && c < size_t(list_->GetColumnCount()); ++c)
    list_->SetColumnWidth(int(c), int(twelfths[c] * unit));
}

void COpeningPortsDlg::UpdateFromModel() {
  if (!model_) return;
  SetTitle(U(model_->Caption()));
  const std::vector<double> twelfths = model_->ColumnTwelfths();
  // ClearAll removes the rows with the columns, so the row count below no longer matches and the
  // rows are inserted again.
  if (columns_ != twelfths.size()) {
    list_->ClearAll();
    for (size_t c = 0; c < twelfths.size(); ++c) list_->InsertColumn(long(c), "");
    columns_ = twelfths.size();
  }
  LayOutColumns();
  const auto& rows = model_->Rows();
  // With an unchanged count the rows stay and only their cells are rewritten, which keeps the
  // selection and scroll position.
  if (size_t(list_->GetItemCount()) != rows.size()) {
    list_->DeleteAllItems();
    for (size_t r = 0; r < rows.size(); ++r) {
      list_->InsertItem(long(r), "", rows[r].image);
      list_->SetItemData(long(r), long(rows[r].slot));
    }
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const OpeningPortsRow& row = rows[r];
    list_->SetItem(long(r), 0, U(row.column0), row.image);
    if (columns_ > 1) list_->SetItem(long(r), 1, U(row.column1));
    if (columns_ > 2) list_->SetItem(long(r), 2, U(row.column2));
  }
  continue_->Enable(model_->IsEnabled(COpeningPorts::kContinue));
  abort_->Enable(model_->IsEnabled(COpeningPorts::kAbort));
  errors_->Enable(model_->IsEnabled(COpeningPorts::kErrors));
  callingGroup_->Enable(model_->IsEnabled(COpeningPorts::kCallingGroup));
  for (int control : {COpeningPorts::kCalling, COpeningPorts::kDirect, COpeningPorts::kUpdateTime}) {
    wxCheckBox* box = CheckBox(control);
    // SetValue sends no check box event, so this does not come back through OnCheck.
    box->SetValue(model_->IsChecked(control));
    box->Enable(model_->IsEnabled(control));
  }
}

// A second call does nothing. The pointer is cleared first, so events that arrive before the
// window is destroyed find no model.
void COpeningPortsDlg::Detach() {
  if (!model_) return;
  model_ = nullptr;
  Hide();
  // A top-level window's Destroy only queues it: it goes once the event that got us here
  // has been handled.
  Destroy();
}

void COpeningPortsDlg::OnContinue(wxCommandEvent&) {
  if (!model_) return;
  // The frame enters the running state and drops the model, which detaches this window:
  // nothing of it is touched after this call.
  Hide();
  if (actions_.onContinue) actions_.onContinue();
}

void COpeningPortsDlg::OnAbort(wxCommandEvent&) {
  if (!model_) return;
  // Hidden before the callback, which may end in Detach. OnClose comes through here as well.
  Hide();
  if (actions_.onAbort) actions_.onAbort();
}

void COpeningPortsDlg::OnCheck(wxCommandEvent& event) {
  if (!model_) return;
  int control = 0;
  if (event.GetEventObject() == calling_) control = COpeningPorts::kCalling;
  if (event.GetEventObject() == direct_) control = COpeningPorts::kDirect;
  if (event.GetEventObject() == updateTime_) control = COpeningPorts::kUpdateTime;
  model_->OnCheck(control, event.IsChecked());
  // The model has the last word: the box shows what it now holds, even if that differs from the
  // click.
  if (wxCheckBox* box = CheckBox(control)) box->SetValue(model_->IsChecked(control));
  if (actions_.onSettingsChanged) actions_.onSettingsChanged();
}

void COpeningPortsDlg::OnClose(wxCloseEvent& event) {
  // The window's close box is Abort, and only while Abort may be pressed.
  if (model_ && abort_->IsEnabled()) {
    wxCommandEvent press(wxEVT_BUTTON, abort_->GetId());
    OnAbort(press);
  }
  // The close itself is refused where it can be, so the window goes through Detach and not through
  // its close box.
  if (event.CanVeto()) event.Veto();
}

}  // namespace dh
