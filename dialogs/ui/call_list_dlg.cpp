/*
 * Shows the call list in a notebook of pages, filtered by list type and site, and starts forced
 * downloads, transfers and printing from it. Each page builds its rows from the call list, sorts
 * them and puts them into its list control, whose items refer back to the rows by index. The rows
 * point to entries that the call list owns, so the window keeps a stamp of the list and compares
 * it before a column sort or a forced download; a difference refills the pages and drops the
 * action. Filling a page or changing its selection leads to UpdateButtons. Printing works on a
 * copy of the shown texts.
 */
#include "dialogs/ui/call_list_dlg.h"
#include "dialogs/ui/chooser_box.h"

#include <wx/xrc/xmlres.h>

#include <set>

#include "archive/text_printer.h"
#include "comms/ui/port_status_bar.h"
#include "core/config.h"
#include "core/language_text.h"
#include "dialogs/forced_download.h"
#include "dialogs/ui/force_download_dlg.h"
#include "dialogs/ui/choice_dialogs.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/context.h"
#include "shell/call_list.h"
#include "shell/entry_archive.h"
#include "shell/logger_image_table.h"

namespace dh {

namespace {

constexpr int kHelpContext = 5;
constexpr int kWindowIcon = 208;
constexpr int kSiteImage = 17;
// Both arrays are indexed by list type, 0 to 2, the range that SetListType lets through.
constexpr int kListTypeImages[3] = {53, 54, 55};
constexpr int kListTypeTexts[3] = {912, 913, 914};
constexpr size_t kPageSetupPos = 15678;  // configuration field 34

int ShownDateOrder() { return Config().GetRecord().U8(cfg::kDateOrder); }

// Without an image list, or with an index past its end, the result is an empty bitmap, so the
// chooser item still gets its text.
wxBitmap ImageOf(wxImageList* images, int index) {
  return images && index < images->GetImageCount() ? images->GetBitmap(index) : wxBitmap();
}

// The mask names the image alone, so the header keeps its text and width. Image -1 takes the arrow
// away.
void SetHeaderImage(wxListCtrl* list, int column, int image) {
  wxListItem item;
  item.SetMask(wxLIST_MASK_IMAGE);
  item.SetImage(image);
  list->SetColumn(column, item);
}

}  // namespace

// ---- a page --------------------------------------------------------------------------------

CCallListTabPage::CCallListTabPage(CCallListDlg* owner, wxWindow* parent, int page, int listType, bool newestData,
                                   int unit)
    : owner_(owner), page_(page), listType_(listType), newest_(newestData), unit_(unit) {
  if (LoadDialogTemplate(135) && wxXmlResource::Get()->LoadPanel(this, parent, "135"))
    list_ = dynamic_cast<wxListCtrl*>(FindWindow("1001"));
  // Reached when the template is missing or has no list 1001. In the second case the panel already
  // exists, so it is not created again and only its children are replaced.
  if (!list_) {
    if (!GetHandle()) Create(parent, wxID_ANY);
    DestroyChildren();
    list_ = new wxListCtrl(this, 1001, wxPoint(0, 0), parent->GetClientSize(), wxLC_REPORT);
  }
  // SetImageList does not take ownership, so the images must outlive the page.
  list_->SetImageList(owner_->Images(), wxIMAGE_LIST_SMALL);
  list_->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { OnColumnClick(e.GetColumn()); });
  // Force acts on the selection: its button follows it.
  for (const auto type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED})
    list_->Bind(type, [this](wxListEvent& e) {
      e.Skip();
      owner_->UpdateButtons();
    });
  // A notebook page has no real size until the notebook lays it out: the list is fitted
  // and anchored at the first real size.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    const wxSize s = GetClientSize();
    if (!anchor_) {
      // A size of 40 pixels or less in either direction is passed over; anchor_ stays empty and
      // the next size event tries again.
      if (s.x <= 40 || s.y <= 40) return;
      list_->SetSize(0, 0, s.x, s.y);
      anchor_ = std::make_unique<CControlAnchor>(list_, this, 3, 3);
      return;
    }
    anchor_->Apply();
    Refresh(false);
  });
  SetColumns(listType_);
  Fill();
}

CCallListTabPage::~CCallListTabPage() = default;

// Empties the control but leaves rows_ alone, so a Fill has to follow before the page shows rows
// again.
void CCallListTabPage::SetColumns(int listType) {
  list_->DeleteAllItems();
  list_->DeleteAllColumns();
  for (const ColumnSpec& c : PageColumns(listType, page_, newest_))
    list_->AppendColumn(WordText(c.text), wxLIST_FORMAT_LEFT, c.twelfths * unit_);
}

void CCallListTabPage::Fill() {
  wxBusyCursor busy;
  CCallList* list = owner_->GetCallList();
  // Without a call list the page stays empty, but its headers and sort states are still reset
  // below.
  rows_.clear();
  if (list) {
    // Remote requests are read from their queue only when that list is filled.
    if (listType_ == kListRemoteRequests) list->LoadRemoteRequests(siteIndex_);
    PageFill fill{page_, listType_, siteIndex_, newest_, ShownDateOrder()};
    rows_ = BuildPageRows(*list, fill, owner_->NewestCache(), owner_->Host().latest);
  }
  // The schedule list allows several selected rows, the other types just one.
  list_->SetSingleStyle(wxLC_SINGLE_SEL, listType_ != kListSchedule);
  for (int c = 0; c < list_->GetColumnCount(); ++c) SetHeaderImage(list_, c, -1);
  // With the states cleared, the SortBy that follows counts as a first click on column 0. It keeps
  // no selection: after a site change the control still shows old items, whose indices would pick
  // wrong entries from the new rows_.
  states_.fill(0);
  SortBy(0, false);
}

void CCallListTabPage::SortBy(int column, bool keepSelection) {
  // The selection is taken while the list still shows the rows in their old order.
  std::vector<const CallEntry*> selected;
  if (keepSelection)
    for (const auto& [entry, image] : SelectedEntries()) selected.push_back(entry);
  // ClickColumn works on states_ and returns the column's state. State 2 shows the down arrow, any
  // other the up arrow, and the other headers lose theirs.
  const int state = ClickColumn(states_, column);
  for (int c = 0; c < list_->GetColumnCount(); ++c)
    SetHeaderImage(list_, c, c == column ? (state == 2 ? kSortDownImage : kSortUpImage) : -1);
  SortRows(rows_, listType_, page_, newest_, column, state);
  ShowRows(selected);
}

void CCallListTabPage::OnColumnClick(int column) {
  // On a change the pages have just been filled anew in their first order, so the click is
  // dropped. Sorting first would work on rows whose entries may be gone.
  if (owner_->RefreshIfChanged()) return;
  if (column < 0 || column >= list_->GetColumnCount()) return;
  SortBy(column, true);
}

void CCallListTabPage::ShowRows(const std::vector<const CallEntry*>& selected) {
  // The rows are put in again in their new order; the selection follows the entries.
  list_->Freeze();
  list_->DeleteAllItems();
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CallListRow& row = rows_[i];
    const long item = list_->InsertItem(long(i), FromStoredText(row.texts[0]), row.image);
    // The item data is the row's index in rows_, which is how SelectedEntries gets from an item
    // back to its entry. It holds only until rows_ is sorted or filled again, so each of those
    // ends in this method.
    list_->SetItemData(item, long(i));
    // Column 0 went in with the item. Texts beyond the last column are dropped, and a row with
    // fewer texts leaves its last cells empty.
    for (size_t c = 1; c < row.texts.size() && int(c) < list_->GetColumnCount(); ++c)
      list_->SetItem(item, int(c), FromStoredText(row.texts[c]));
    if (std::find(selected.begin(), selected.end(), row.entry) != selected.end())
      list_->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  list_->Thaw();
  list_->Refresh(false);
  // When no row is selected again, no selection event comes to update the buttons, so it is done
  // here.
  owner_->UpdateButtons();
}

std::vector<std::pair<CallEntry*, int>> CCallListTabPage::SelectedEntries() const {
  std::vector<std::pair<CallEntry*, int>> out;
  // Starting at -1 makes the search include item 0; each found item is then the start for the
  // next. The entry pointers returned are good only while the call list keeps those entries.
  for (long item = -1; (item = list_->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;) {
    const size_t i = size_t(list_->GetItemData(item));
    if (i < rows_.size()) out.emplace_back(rows_[i].entry, rows_[i].image);
  }
  return out;
}

std::vector<std::vector<std::string>> CCallListTabPage::ShownRows() const {
  std::vector<std::vector<std::string>> out;
  // Reads the control and not rows_, so the result has the order and columns on screen and holds
  // no pointer to an entry.
  for (long item = 0; item < list_->GetItemCount(); ++item) {
    std::vector<std::string> row;
    for (int c = 0; c < list_->GetColumnCount(); ++c) row.push_back(ToStoredText(list_->GetItemText(item, c)));
    out.push_back(std::move(row));
  }
  return out;
}

// ---- the window ------------------------------------------------------------------------------

CCallListDlg::CCallListDlg(wxWindow* parent, wxImageList* images, CCallList* callList, const RunSettings* run,
                           CallListHost host)
    : images_(images), callList_(callList), host_(std::move(host)) {
  if (!host_.latest) host_.latest = GetLatestDataTime;
  if (LoadDialogFromTemplate(this, parent, 134)) {
    tabs_ = TemplateControl<wxNotebook>(this, 1000);
    typeImages_ = TemplateControl<wxBitmapComboBox>(this, 1053);
    typePlain_ = TemplateControl<wxChoice>(this, 1062);
    siteImages_ = TemplateControl<wxBitmapComboBox>(this, 1007);
    sitePlain_ = TemplateControl<wxChoice>(this, 1063);
    typeLabel_ = TemplateControl<wxStaticText>(this, 1076);
    siteLabel_ = TemplateControl<wxStaticText>(this, 1075);
    group_ = TemplateControl<wxStaticBox>(this, 1078);
    force_ = TemplateControl<wxButton>(this, 1030);
    handheld_ = TemplateControl<wxButton>(this, 1057);
    radio_ = TemplateControl<wxButton>(this, 1070);
    print_ = TemplateControl<wxButton>(this, 1031);
    preview_ = TemplateControl<wxButton>(this, 1002);
    help_ = TemplateControl<wxButton>(this, 1038);
    close_ = TemplateControl<wxButton>(this, 2);
  }
  // One missing control is enough to have the whole window built by hand, which sets all these
  // pointers, so the code below can use them unchecked.
  if (!tabs_ || !typeImages_ || !typePlain_ || !siteImages_ || !sitePlain_ || !typeLabel_ || !siteLabel_ || !group_ ||
      !force_ || !handheld_ || !radio_ || !print_ || !preview_ || !help_ || !close_)
    BuildByHand(parent);

  const std::string icon = IconFilePath(Ctx().programFolder, kWindowIcon);
  if (wxFileExists(wxString::FromUTF8(icon))) SetIcon(wxIcon(wxString::FromUTF8(icon), wxBITMAP_TYPE_PNG));
  SetTitle(FromStoredText(std::string(Txt(894)) + " - " + Config().GetDataFolder()));
  newest_ = run && run->newestData != 0;
  // Taken before the pages are filled: a change that comes in between still differs from the stamp
  // and is found at the next check.
  if (callList_) stamp_ = TakeStamp(*callList_);

  typeLabel_->SetLabel(WordText(931));
  siteLabel_->SetLabel(WordText(489));
  print_->SetLabel(WordText(517));
  preview_->SetLabel(WordText(518));
  help_->SetLabel(WordText(2));
  close_->SetLabel(WordText(1));
  SetEscapeId(2);

  // The service-named program shows plain choosers with the same items.
  const bool plain = host_.runMode == 2;
  // Both sets of choosers are filled alike, but only one is shown and enabled, and only that one
  // follows the user.
  for (wxWindow* w : {static_cast<wxWindow*>(typeImages_), static_cast<wxWindow*>(siteImages_)}) {
    w->Show(!plain);
    w->Enable(!plain);
  }
  for (wxWindow* w : {static_cast<wxWindow*>(typePlain_), static_cast<wxWindow*>(sitePlain_)}) {
    w->Show(plain);
    w->Enable(plain);
  }
  // An item's position is its list type, because the handler passes the selection straight to
  // SetListType. The order must stay 0, 1, 2.
  for (int i = 0; i < 3; ++i) {
    typeImages_->Append(WordText(kListTypeTexts[i]), ImageOf(images_, kListTypeImages[i]));
    typePlain_->Append(WordText(kListTypeTexts[i]));
  }
  typeImages_->SetSelection(listType_);
  typePlain_->SetSelection(listType_);
  // The position in SiteList is likewise the site index that ChooseSite hands to the pages, so the
  // sites must be added in list order with none left out.
  if (callList_)
    for (const std::string& site : callList_->SiteList()) {
      siteImages_->Append(FromStoredText(site), ImageOf(images_, kSiteImage));
      sitePlain_->Append(FromStoredText(site));
    }
  if (siteImages_->GetCount() > 0) {
    siteImages_->SetSelection(0);
    sitePlain_->SetSelection(0);
  }

  // A twelfth of the notebook's width, never under 10 pixels: a width of 720 gives 60, and a
  // column of 3 twelfths is then 180 wide.
  const int unit = std::max(tabs_->GetClientSize().x, 120) / 12;
  for (int p = 0; p < kCallListPages; ++p) {
    // The page fills itself in its constructor and so calls UpdateButtons before it is stored in
    // pages_.
    pages_[size_t(p)] = new CCallListTabPage(this, tabs_, p, listType_, newest_, unit);
    tabs_->AddPage(pages_[size_t(p)], WordText(PageTabText(p)), p == 0);
  }
  PlaceAnchors();
  if (host_.runMode == 1) {
    handheld_->Hide();
    radio_->Hide();
  }
  UpdateButtons();

  auto onType = [this](wxCommandEvent& e) { SetListType(e.GetSelection()); };
  typeImages_->Bind(wxEVT_COMBOBOX, onType);
  typePlain_->Bind(wxEVT_CHOICE, onType);
  auto onSite = [this](wxCommandEvent& e) { ChooseSite(e.GetSelection()); };
  siteImages_->Bind(wxEVT_COMBOBOX, onSite);
  sitePlain_->Bind(wxEVT_CHOICE, onSite);
  tabs_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    e.Skip();
    // A selection of -1 means no page, and currentTab_ then keeps its last value, as it is
    // compared with page numbers.
    if (e.GetSelection() >= 0) currentTab_ = e.GetSelection();
    UpdateButtons();
  });
  force_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnForceDownload(); });
  handheld_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnTransfer(false); });
  radio_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnTransfer(true); });
  print_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPrint(); });
  preview_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPreview(); });
  help_->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { ShowHelpContext(kHelpContext); });
  BindHelpKey(this, kHelpContext);
  HideInsteadOfClosing(this, close_);
  Bind(wxEVT_SIZE, &CCallListDlg::OnSize, this);
}

CCallListDlg::~CCallListDlg() = default;

void CCallListDlg::BuildByHand(wxWindow* parent) {
  CreateDialogByHand(this, parent, 420, 216, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX);
  // Positions and sizes are in dialog units, which follow the dialog's font, and are converted to
  // pixels here.
  auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  typeLabel_ = new wxStaticText(this, 1076, "", at(7, 9), size(30, 10));
  typeImages_ = new CChooserBitmapComboBox(this, 1053, at(40, 7), size(100, 14));
  // Lies exactly over the image chooser, as the two site choosers do, since the constructor shows
  // only one of each pair.
  typePlain_ = new wxChoice(this, 1062, at(40, 7), size(100, 14));
  siteLabel_ = new wxStaticText(this, 1075, "", at(150, 9), size(40, 10));
  siteImages_ = new CChooserBitmapComboBox(this, 1007, at(192, 7), size(120, 14));
  sitePlain_ = new wxChoice(this, 1063, at(192, 7), size(120, 14));
  tabs_ = new wxNotebook(this, 1000, at(7, 26), size(406, 150));
  group_ = new wxStaticBox(this, 1078, "", at(7, 180), size(228, 30));
  force_ = new wxButton(this, 1030, "", at(13, 192), size(70, 14));
  handheld_ = new wxButton(this, 1057, "", at(87, 192), size(70, 14));
  radio_ = new wxButton(this, 1070, "", at(161, 192), size(70, 14));
  print_ = new wxButton(this, 1031, "", at(242, 192), size(40, 14));
  preview_ = new wxButton(this, 1002, "", at(286, 192), size(52, 14));
  help_ = new wxButton(this, 1038, "", at(342, 192), size(34, 14));
  close_ = new wxButton(this, 2, "", at(380, 192), size(34, 14));
}

void CCallListDlg::PlaceAnchors() {
  anchors_.push_back(std::make_unique<CControlAnchor>(tabs_, this, 3, 3));
  // The labels and choosers at the top get no anchor and stay where they are when the window
  // grows.
  for (wxWindow* w : std::initializer_list<wxWindow*>{print_, preview_, group_, force_, handheld_, radio_, help_, close_})
    anchors_.push_back(std::make_unique<CControlAnchor>(w, this, 5, 5));
}

void CCallListDlg::OnSize(wxSizeEvent& event) {
  event.Skip();
  if (anchors_.empty()) return;
  for (auto& a : anchors_) a->Apply();
  Refresh(false);
}

wxWindow* CCallListDlg::Control(int id) const {
  // Controls from the template carry their number as the window name, so the name is tried first.
  // Those built by hand have it as their id, which the search at the end finds.
  for (wxWindow* w : std::initializer_list<wxWindow*>{tabs_, typeImages_, typePlain_, siteImages_, sitePlain_, typeLabel_,
                                                      siteLabel_, group_, force_, handheld_, radio_, print_, preview_,
                                                      help_, close_})
    if (w && w->GetName() == wxString::Format("%d", id)) return w;
  return FindWindow(id);
}

// A choice made in the visible chooser is not copied to its hidden twin, so the selection has to
// be read through this method, and the site through SiteChooser.
wxControlWithItems* CCallListDlg::ListTypeChooser() const {
  return host_.runMode == 2 ? static_cast<wxControlWithItems*>(typePlain_) : static_cast<wxControlWithItems*>(typeImages_);
}

wxControlWithItems* CCallListDlg::SiteChooser() const {
  return host_.runMode == 2 ? static_cast<wxControlWithItems*>(sitePlain_) : static_cast<wxControlWithItems*>(siteImages_);
}

void CCallListDlg::UpdateButtons() {
  if (!force_) return;
  // Slot 0 is a valid channel; only a negative result means that none is open.
  const bool directOpen = host_.findOpenChannelOfType && host_.findOpenChannelOfType(1) >= 0;
  // Without a getRight function forcing is allowed; with one, only the answer 1 allows it.
  const bool mayForce = !host_.getRight || host_.getRight(4, 4) == 1;
  bool chosen = false;
  for (int p = 0; p < kCallListPages && !chosen; ++p) {
    // The null test is for pages not yet made while the constructor runs. In the schedule list a
    // selection on any page counts, in the other types only one on the current tab.
    if (!pages_[size_t(p)] || (listType_ != kListSchedule && p != currentTab_)) continue;
    for (const auto& [entry, image] : pages_[size_t(p)]->SelectedEntries()) chosen = chosen || IsForcible(*entry);
  }
  // The dh:: is needed: inside the class the plain name means this method, which takes no
  // arguments.
  const CallListButtons b = dh::UpdateButtons(listType_, directOpen, mayForce, host_.runMode, chosen);
  force_->SetLabel(WordText(b.forceText));
  force_->Enable(b.forceEnabled);
  handheld_->SetLabel(WordText(b.handheldText));
  radio_->SetLabel(WordText(b.radioText));
  handheld_->Enable(b.transfersEnabled);
  radio_->Enable(b.transfersEnabled);
  group_->SetLabel(WordText(b.groupText));
  group_->Enable(b.groupEnabled);
}

void CCallListDlg::FillAllPages() {
  // Emptied once, ahead of the loop, so the pages fill with fresh values and can share them.
  newestCache_.clear();
  for (CCallListTabPage* p : pages_) {
    // The columns come first because ShowRows writes only into columns that exist. The page must
    // also know its new type before Fill, which picks the rows by it.
    p->SetColumns(listType_);
    p->SetListType(listType_);
    p->Fill();
  }
}

void CCallListDlg::SetListType(int listType, bool force) {
  if (listType < 0 || listType > 2) return;
  // Choosing the same type again does nothing unless forced; RefreshIfChanged forces it to refill
  // the pages after a change.
  if (listType == listType_ && !force) return;
  listType_ = listType;
  FillAllPages();
  UpdateButtons();
}

void CCallListDlg::ChooseSite(int index) {
  if (index < 0) return;
  newestCache_.clear();
  // Pages already at this site are left alone and keep their sort and selection. The buttons
  // follow as each refilled page shows its rows.
  for (CCallListTabPage* p : pages_)
    if (p->SiteIndex() != index) {
      p->SetSiteIndex(index);
      p->Fill();
    }
}

bool CCallListDlg::RefreshIfChanged() {
  if (!callList_) return false;
  const ListStamp now = TakeStamp(*callList_);
  if (now == stamp_) return false;
  wxMessageBox(WordText(1202), WordText(1203), wxOK | wxICON_ERROR, this);
  // Stores the stamp taken before the message box, not a new one: if the list changes again while
  // the box is open, the next check still sees a difference.
  stamp_ = now;
  SetListType(listType_, true);
  return true;
}

void CCallListDlg::OnForceDownload() {
  if (RefreshIfChanged()) return;
  ForceDownloadHost fh;
  fh.runMode = host_.runMode;
  fh.getRight = host_.getRight;
  fh.remote = host_.remote;
  CForceDownloadDlg dlg(this, images_, callList_, listType_, currentTab_, stamp_, fh);
  const int rc = dlg.ShowModal();
  // If the dialog found the list changed, the usual check tells the user and refills the pages. If
  // it removed jobs itself, the pages are refilled without that message.
  if (dlg.ListChanged()) {
    RefreshIfChanged();
  } else if (rc == 1 && dlg.JobsRemoved()) {
    // The new stamp takes in the removals just made; with the old one the next click would report
    // them as a change from elsewhere.
    if (callList_) stamp_ = TakeStamp(*callList_);
    FillAllPages();
  }
}

void CCallListDlg::OnTransfer(bool radio) {
  if (!callList_) return;
  const int jobType = radio ? kJobRadioLinkTransfer : kJobHandheldTransfer;
  // Every such entry holds off the call list's rebuild: one of each kind at a time.
  if (TransferQueued(*callList_, jobType)) {
    wxMessageBox(WordText(1111), WordText(radio ? 905 : 898), wxOK | wxICON_WARNING, this);
    return;
  }
  // Stays 0 for a handheld transfer, which asks with a plain message box; only the radio dialog
  // supplies a value.
  char subModel = 0;
  if (radio) {
    CBlockDownloadConfirmDlg confirm(this);
    if (confirm.ShowModal() != 1) return;
    subModel = confirm.SubModel();
  } else if (wxMessageBox(WordText(899), WordText(898), wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK) {
    return;
  }
  // Remains 0 when either channel function is missing or no channel of type 1 is open, and the
  // entry is made all the same.
  int baud = 0;
  if (host_.findOpenChannelOfType && host_.channelBaudRate) {
    const int slot = host_.findOpenChannelOfType(1);
    if (slot >= 0) baud = host_.channelBaudRate(slot);
  }
  callList_->AppendEntry(MakeTransferEntry(radio, subModel, baud, Config().GetTimeStamp()));
}

PrintTable CCallListDlg::PrintSnapshot() const {
  std::string title = ToStoredText(GetTitle());
  const wxControlWithItems* type = ListTypeChooser();
  const wxControlWithItems* site = SiteChooser();
  // A chooser without a selection adds an empty part, so the title then ends in " - " with nothing
  // after it.
  title += " - " + (type->GetSelection() >= 0 ? ToStoredText(type->GetString(type->GetSelection())) : std::string());
  title += " - " + (site->GetSelection() >= 0 ? ToStoredText(site->GetString(site->GetSelection())) : std::string());
  std::vector<ShownPage> shown;
  // Takes in all pages, not just the current tab, each with its rows in the order shown.
  for (const CCallListTabPage* p : pages_) shown.push_back({p->PageIndex(), p->ShownRows()});
  return MakePrintTable(title, listType_, newest_, shown);
}

void CCallListDlg::PreparePrint() {
  // The rows as shown now: nothing read later can be a freed entry.
  PrintTable table = PrintSnapshot();
  // Copied before the call, because the lambda moves the table away and C++ does not fix which
  // argument is evaluated first.
  std::string title = table.title;
  printJob_.Set(std::move(title), [table = std::move(table)](CTextPrinter& p, IPrintSurface* surface, int mode,
                                                             int page) {
    // The page setup is read when the job draws, not when it is prepared, so a setup changed in
    // between takes effect while the rows stay as they were.
    const ConfigRecord& r = Config().GetRecord();
    const ByteRecord setup(r.data() + kPageSetupPos, kPageSetupSize);
    PrintCallListTable(p, surface, mode, page, table, setup);
  });
}

void CCallListDlg::OnPrint() {
  // Prepared anew for each print or preview, so the job holds the rows shown now and not those of
  // an earlier one.
  PreparePrint();
  Print(nullptr, kPrintAll, 0);
}

void CCallListDlg::OnPreview() {
  PreparePrint();
  // Without a preview function in the host, the job is prepared but nothing opens.
  if (host_.printPreview) host_.printPreview();
}

}  // namespace dh
