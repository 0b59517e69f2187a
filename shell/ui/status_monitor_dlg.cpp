/*
 * Shows the model's data rows and mirror rows in two lists and keeps them current by timer. The
 * constructor builds the controls, sets up the columns, draws once and then starts the timer; each
 * tick runs RefreshLists, which has the model scan again before both lists are drawn. Index 0 is
 * the data folder and index 1 the mirror in all the control arrays.
 */
#include "shell/ui/status_monitor_dlg.h"

#include <wx/xrc/xmlres.h>

#include "comms/ui/port_status_bar.h"
#include "core/language_text.h"
#include "dialogs/ui/window_pieces.h"

namespace dh {

namespace {

wxString U(const std::string& s) { return wxString(s.c_str(), wxCSConv(wxFONTENCODING_CP1252)); }
wxString T(int number) { return U(Txt(number)); }

constexpr int kRefreshMs = 5000;

}  // namespace

CStatusMonitorDlg::CStatusMonitorDlg(wxWindow* parent, wxImageList* images, std::unique_ptr<CStatusMonitor> model)
    : model_(std::move(model)), images_(images), timer_(this) {
  if (LoadDialogFromTemplate(this, parent, 256)) {
    lists_[0] = XRCCTRL(*this, "1135", wxListCtrl);
    lists_[1] = XRCCTRL(*this, "1136", wxListCtrl);
    labels_[0] = XRCCTRL(*this, "1137", wxStaticText);
    labels_[1] = XRCCTRL(*this, "1138", wxStaticText);
    paths_[0] = XRCCTRL(*this, "1139", wxStaticText);
    paths_[1] = XRCCTRL(*this, "1140", wxStaticText);
    cancel_ = XRCCTRL(*this, "2", wxButton);
  }
  // A single missing control discards the template's set, so the code below can use each pointer
  // without a test.
  if (!lists_[0] || !lists_[1] || !labels_[0] || !labels_[1] || !paths_[0] || !paths_[1] || !cancel_)
    BuildControlsByHand(parent);

  SetTitle(T(1055));
  labels_[1]->SetLabel(T(1057));
  labels_[0]->SetLabel(T(1056));
  cancel_->SetLabel(T(1));
  paths_[0]->SetLabel(U(model_->DataFolder()));
  // With no mirror folder set, text 319 stands in place of the path.
  paths_[1]->SetLabel(model_->MirrorFolder().empty() ? T(319) : U(model_->MirrorFolder()));
  for (wxListCtrl* l : lists_) SetUpList(l);

  cancel_->Bind(wxEVT_BUTTON, &CStatusMonitorDlg::OnCancel, this);
  // Esc presses Cancel, whose id is the template's 2, not the toolkit's own.
  SetEscapeId(2);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    timer_.Stop();
    EndModal(wxID_CANCEL);
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RefreshLists(); });
  // Drawn once here, or the lists would stay empty until the first tick five seconds later.
  RefreshLists();
  timer_.Start(kRefreshMs);
}

CStatusMonitorDlg::~CStatusMonitorDlg() { timer_.Stop(); }

// Uses the template's own id numbers, because SetEscapeId(2) must find the Cancel button in either
// case. A window the template already created is kept and only its children are replaced. Without
// a parent there is no font to scale by, so the size is given in pixels.
void CStatusMonitorDlg::BuildControlsByHand(wxWindow* parent) {
  if (!GetHandle())
    Create(parent, wxID_ANY, "", wxDefaultPosition, parent ? wxDLG_UNIT(parent, wxSize(330, 236)) : wxSize(660, 472),
           wxCAPTION | wxSYSTEM_MENU);
  DestroyChildren();
  auto at = [this](int x, int y) { return wxDLG_UNIT(this, wxPoint(x, y)); };
  auto size = [this](int w, int h) { return wxDLG_UNIT(this, wxSize(w, h)); };
  labels_[0] = new wxStaticText(this, 1137, "", at(7, 7), size(70, 9));
  paths_[0] = new wxStaticText(this, 1139, "", at(80, 7), size(243, 9));
  lists_[0] = new wxListCtrl(this, 1135, at(7, 19), size(316, 84), wxLC_REPORT | wxLC_SINGLE_SEL);
  labels_[1] = new wxStaticText(this, 1138, "", at(7, 110), size(70, 9));
  paths_[1] = new wxStaticText(this, 1140, "", at(80, 110), size(243, 9));
  lists_[1] = new wxListCtrl(this, 1136, at(7, 122), size(316, 84), wxLC_REPORT | wxLC_SINGLE_SEL);
  cancel_ = new wxButton(this, 2, "", at(248, 214), size(75, 14));
}

void CStatusMonitorDlg::SetUpList(wxListCtrl* list) {
  if (images_) list->SetImageList(images_, wxIMAGE_LIST_SMALL);
  // The columns take 11.5 twelfths of the width, which leaves some room at the right. A client
  // width of 632 gives a unit of 52 and columns of 208, 208 and 182.
  const int unit = list->GetClientSize().x / 12;
  list->InsertColumn(0, T(1058), wxLIST_FORMAT_LEFT, 4 * unit);
  list->InsertColumn(1, T(1059), wxLIST_FORMAT_LEFT, 4 * unit);
  list->InsertColumn(2, T(1060), wxLIST_FORMAT_LEFT, unit * 7 / 2);
}

// Updates rows in place instead of refilling the list, so selection and scroll position survive a
// refresh. With 3 items and 5 rows, 3 are updated and 2 inserted. The identity is written only on
// insertion, so a row must keep its index for as long as the window is open.
void CStatusMonitorDlg::Draw(wxListCtrl* list, const std::vector<StatusMonitorRow>& rows) {
  // Rows are only ever added at the end, in the model's order.
  for (size_t i = 0; i < rows.size(); ++i) {
    const long item = long(i);
    if (item >= list->GetItemCount()) list->InsertItem(item, U(rows[i].identity), rows[i].image);
    list->SetItemImage(item, rows[i].image);
    list->SetItem(item, 1, U(rows[i].stateText));
    list->SetItem(item, 2, U(rows[i].timeText));
  }
}

void CStatusMonitorDlg::RefreshLists() {
  // Must come first: both Draw calls read the rows it brings up to date.
  model_->Refresh();
  Draw(lists_[0], model_->DataRows());
  Draw(lists_[1], model_->MirrorRows());
}

void CStatusMonitorDlg::OnCancel(wxCommandEvent&) {
  // Stopped before the modal loop ends, so that no further scan starts while the window closes.
  timer_.Stop();
  EndModal(wxID_CANCEL);
}

}  // namespace dh
