/*
 * Turns the entries selected in the Call List into download requests, shows them in a sortable
 * list and, on OK, hands them to PerformForcedDownloads. The requests live in records_, which is
 * filled once in the constructor; shown_ points into it in display order, and the rows refer back
 * to it by index. Sorting, setting the type and OK each begin with StampChanged(), and the last
 * two ask again after a nested dialog or message box, because the call list can change while one
 * is open.
 */
#include "dialogs/ui/force_download_dlg.h"

#include <set>

#include "core/config.h"
#include "core/language_text.h"
#include "core/ui/dialog_helpers.h"
#include "dialogs/ui/call_list_dlg.h"
#include "dialogs/ui/download_type_dlg.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "shell/entry_archive.h"

namespace dh {

namespace {
constexpr int kHelpContext = 5;
}  // namespace

CForceDownloadDlg::CForceDownloadDlg(CCallListDlg* owner, wxImageList* images, CCallList* callList, int listType,
                                     int tabIndex, ListStamp saved, ForceDownloadHost host)
    : callList_(callList), listType_(listType), saved_(saved), host_(std::move(host)), images_(images) {
  wxButton *ok = nullptr, *cancel = nullptr, *type = nullptr;
  if (LoadDialogFromTemplate(this, owner, 194)) {
    list_ = TemplateControl<wxListCtrl>(this, 1026);
    type = TemplateControl<wxButton>(this, 1045);
    ok = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
  }
  // One missing control is enough to drop the template: the fallback then creates all four, so no
  // pointer is null below.
  if (!list_ || !type || !ok || !cancel) {
    CreateDialogByHand(this, owner, 320, 170, wxCAPTION | wxSYSTEM_MENU);
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    list_ = new wxListCtrl(this, 1026, at(7, 7), size(306, 136), wxLC_REPORT);
    type = new wxButton(this, 1045, "", at(7, 150), size(80, 14));
    ok = new wxButton(this, 1, "", at(198, 150), size(55, 14));
    cancel = new wxButton(this, 2, "", at(258, 150), size(55, 14));
  }
  const bool jobs = listType_ == kListActiveJobs || listType_ == kListRemoteRequests;
  SetTitle(WordText(jobs ? 920 : 900));
  type->Show(!jobs);
  type->SetLabel(WordText(1013));
  SetUpOkCancel(this, ok, cancel);
  ok->SetDefault();
  list_->SetImageList(images_, wxIMAGE_LIST_SMALL);
  // Widths are counted in twelfths of the client width. At 600 pixels u is 50 and the columns get
  // 100, 200, 200 and 500, so the list scrolls sideways.
  const int u = list_->GetClientSize().x / 12;
  const std::pair<int, int> columns[] = {{872, 2}, {916, 4}, {1036, 4}, {117, 10}};
  for (const auto& [text, twelfths] : columns) list_->AppendColumn(WordText(text), wxLIST_FORMAT_LEFT, twelfths * u);
  list_->SetSingleStyle(wxLC_SINGLE_SEL, jobs);

  // The loggers selected on the pages, page by page; from the job lists only the shown page.
  const int64_t now = Config().GetTimeStamp();
  for (int p = 0; owner && p < kCallListPages; ++p) {
    if (jobs && p != tabIndex) continue;
    for (const auto& [entry, image] : owner->Page(p)->SelectedEntries())
      if (IsForcible(*entry)) records_.push_back(MakeDefaultRequest(*entry, image, listType_, now));
  }
  // Pointers are taken only now, because push_back may move the records. Nothing may add to or
  // reorder records_ after this.
  for (auto& r : records_) shown_.push_back(&r);
  Fill();

  type->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDownloadType(); });
  // Download Type sets the selected loggers' downloads: without a selection it cannot act.
  type_ = type;
  // The call made through Fill() above had no effect, as type_ was still null then.
  UpdateTypeButton();
  for (const auto kind : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED})
    list_->Bind(kind, [this](wxListEvent& e) {
      e.Skip();
      UpdateTypeButton();
    });
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnDownloadType(); });
  list_->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { OnColumnClick(e.GetColumn()); });
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
  BindHelpKey(this, kHelpContext);
}

// Returns true when the caller must stop. Without a call list there is nothing to compare, so the
// dialog carries on.
bool CForceDownloadDlg::StampChanged() {
  // The records point into the call list: nothing is touched once it has changed.
  if (!callList_ || TakeStamp(*callList_) == saved_) return false;
  listChanged_ = true;
  // The constructor also gets here through Fill(), before the dialog is modal; EndModal is valid
  // only while it is.
  if (IsModal()) EndModal(2);
  return true;
}

// Clearing the states first makes the click on column 0 choose state 1, whatever the sorting was
// before.
void CForceDownloadDlg::Fill() {
  states_.fill(0);
  OnColumnClick(0);
}

void CForceDownloadDlg::OnColumnClick(int column) {
  if (StampChanged() || column < 0 || column > 3) return;
  // Clicking one column repeatedly gives 1, 2, 1, 2. Another column starts at 1 again, because the
  // line below clears the states of the rest.
  const int state = states_[size_t(column)] == 1 ? 2 : 1;
  states_.fill(0);
  states_[size_t(column)] = state;
  for (int c = 0; c < list_->GetColumnCount(); ++c) {
    wxListItem item;
    // The mask limits the change to the header image, so the texts and widths stay; -1 removes the
    // arrow from the other columns.
    item.SetMask(wxLIST_MASK_IMAGE);
    item.SetImage(c == column ? (state == 2 ? kSortDownImage : kSortUpImage) : -1);
    list_->SetColumn(c, item);
  }
  SortRequests(shown_, column, state);
  ShowRows();
}

void CForceDownloadDlg::ShowRows() {
  // The selection is remembered by record, since row numbers change with the order. It must be
  // read before DeleteAllItems removes the rows that hold it.
  std::set<const ForcedDownloadRequest*> selected;
  for (const ForcedDownloadRequest* r : Selected()) selected.insert(r);
  const int order = Config().GetRecord().U8(cfg::kDateOrder);
  list_->Freeze();
  list_->DeleteAllItems();
  for (size_t i = 0; i < shown_.size(); ++i) {
    const std::array<std::string, 4> t = RowTexts(*shown_[i], order);
    const long item = list_->InsertItem(long(i), FromStoredText(t[0]), shown_[i]->image);
    // The row carries the record's index in records_, not its place on screen: if the third record
    // sorts first, row 0 holds 2. Selected() depends on this.
    list_->SetItemData(item, long(shown_[i] - records_.data()));
    for (int c = 1; c < 4; ++c) list_->SetItem(item, c, FromStoredText(t[size_t(c)]));
    if (selected.count(shown_[i])) list_->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  list_->Thaw();
  UpdateTypeButton();
}

// Returns the records from the top row down, so the first one is the uppermost selected row.
std::vector<ForcedDownloadRequest*> CForceDownloadDlg::Selected() const {
  std::vector<ForcedDownloadRequest*> out;
  for (long item = -1; (item = list_->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;) {
    const size_t i = size_t(list_->GetItemData(item));
    if (i < records_.size()) out.push_back(const_cast<ForcedDownloadRequest*>(&records_[i]));
  }
  return out;
}

void CForceDownloadDlg::UpdateTypeButton() {
  if (!type_) return;
  std::vector<const ForcedDownloadRequest*> selected;
  for (const ForcedDownloadRequest* r : Selected()) selected.push_back(r);
  // A mixed selection leaves the button enabled; clicking it then brings up message 1110.
  type_->Enable(CheckDownloadKind(selected) != DownloadKind::kNone);
}

// A double-click on a row arrives here too, also in the job lists where the button is hidden,
// hence the test of the list type.
void CForceDownloadDlg::OnDownloadType() {
  if (listType_ != kListSchedule || StampChanged()) return;
  std::vector<ForcedDownloadRequest*> selected;
  for (ForcedDownloadRequest* r : Selected())
    if (r->image != kMessagePortImage) selected.push_back(r);
  const DownloadKind kind = CheckDownloadKind({selected.begin(), selected.end()});
  if (kind == DownloadKind::kNone) return;
  if (kind == DownloadKind::kMixed) {
    ShowErrorText(this, Txt(1110));
    return;
  }
  // The dialog works on the uppermost selected record; once accepted, its settings are copied to
  // the others.
  ForcedDownloadRequest& first = *selected.front();
  bool accepted = false;
  if (kind == DownloadKind::kSms) {
    CSelectSmsDownloadTypeDlg dlg(this, &first, images_, Selected().size() > 1, host_.runMode);
    accepted = dlg.ShowModal() == 1;
  } else {
    CSelectDownloadTypeDlg dlg(this, &first, images_, host_.runMode);
    accepted = dlg.ShowModal() == 1;
  }
  // The list may have changed while the dialog was open, and the loop below writes through the
  // entry pointers.
  if (!accepted || StampChanged()) return;
  for (ForcedDownloadRequest* r : selected) {
    if (r != &first) CopySettings(first, *r);
    // This sets the data type in the entry itself, not just in the request, and leaves a type that
    // is already set alone.
    if (kind == DownloadKind::kSms && r->entry->DataType == 0) r->entry->DataType = GetLoggerDataType(*r->entry);
  }
  ShowRows();
}

// Runs the same requests twice, first to count and then to carry them out. Both passes take all
// shown records, not just the selected rows.
void CForceDownloadDlg::OnOk() {
  if (StampChanged()) return;
  // One time serves both passes, so a question box left open for minutes does not shift the second
  // pass against the count.
  const int64_t now = Config().GetTimeStamp();
  CCallListDownloadSink sink({callList_, host_.runMode, host_.remote});
  PerformResult counted;
  {
    wxBusyCursor busy;
    counted = PerformForcedDownloads(shown_, listType_, host_.runMode, 0, now, sink);
  }
  // Without a getRight callback sending is allowed.
  const bool maySend = !host_.getRight || host_.getRight(4, 5) == 1;
  // Declining the question or lacking the right returns with the dialog still open, before the
  // second pass. The warning that there is nothing to send does not stop the operation.
  switch (DecideAfterCount(counted, maySend)) {
    case AfterCount::kAskToSend:
      if (wxMessageBox(FromStoredText(FormatText(Txt(1116), counted.messages)), WordText(1115),
                       wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
      break;
    case AfterCount::kRefuseNoRight:
      wxMessageBox(WordText(1138), WordText(1115), wxOK | wxICON_WARNING, this);
      return;
    case AfterCount::kWarnNothingToSend:
      wxMessageBox(WordText(1124), WordText(1115), wxOK | wxICON_WARNING, this);
      break;
    case AfterCount::kProceed: break;
  }
  // The box ran its own message loop: the call list may have changed meanwhile.
  if (StampChanged()) return;
  PerformResult done;
  {
    wxBusyCursor busy;
    done = PerformForcedDownloads(shown_, listType_, host_.runMode, 1, now, sink);
  }
  removed_ = done.removed;
  if (done.failures > 0) ShowErrorText(this, Txt(1133));
  // Failures are reported but still close the dialog with 1; JobsRemoved() tells the caller
  // whether jobs went away.
  EndModal(1);
}

}  // namespace dh
