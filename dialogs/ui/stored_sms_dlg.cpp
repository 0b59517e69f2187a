/*
 * Shows the stored SMS messages on five list pages and lets the user reply to, write, delete and
 * export them. RefreshMessages has the model read the data folder again, and FillLists then copies
 * the model's rows into the lists. List row i is therefore model row i of that page, which Delete
 * depends on. Sorting also goes through the model and a refill, never through the list controls.
 * Each window first tries its dialog template and is built by hand when a control it needs is
 * missing from it.
 */
#include "dialogs/ui/stored_sms_dlg.h"

#include <wx/filedlg.h>
#include <wx/statline.h>
#include <wx/xrc/xmlres.h>

#include "core/config.h"
#include "core/language_text.h"
#include "comms/ui/port_status_bar.h"
#include "core/ui/dialog_helpers.h"
#include "dialogs/sms_summary_export.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/paths.h"
#include "shell/call_list.h"

namespace dh {

namespace {
constexpr int kSortUpImage = 30, kSortDownImage = 31;
}  // namespace

// ---- export type ---------------------------------------------------------------------------

CUnprocessedSMSExportTypeDlg::CUnprocessedSMSExportTypeDlg(wxWindow* parent) {
  static const int kIds[5] = {1167, 1180, 1181, 1184, 1182};
  wxStaticBox* group = nullptr;
  wxButton *ok = nullptr, *cancel = nullptr;
  bool complete = false;
  if (LoadDialogFromTemplate(this, parent, 292)) {
    group = TemplateControl<wxStaticBox>(this, 1183);
    table = TemplateControl<wxRadioButton>(this, 1177);
    diagnostic = TemplateControl<wxRadioButton>(this, 1178);
    ok = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
    // A single missing control rejects the whole template, so the code below can use the pointers
    // without testing them.
    complete = group && table && diagnostic && ok && cancel;
    for (int i = 0; i < 5; ++i) {
      categories[size_t(i)] = TemplateControl<wxCheckBox>(this, kIds[i]);
      complete = complete && categories[size_t(i)];
    }
  }
  fromTemplate_ = complete;
  if (!complete) {
    // The dialog may already exist here with part of its template controls. CreateDialogByHand
    // destroys those children, so every control pointer must be assigned again in this branch.
    CreateDialogByHand(this, parent, 0, 0, wxCAPTION | wxSYSTEM_MENU);
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(group = new wxStaticBox(this, 1183, ""), wxVERTICAL);
    // wxRB_GROUP starts a new radio group; the diagnostic button has no such flag and joins it, so
    // choosing one clears the other.
    table = new wxRadioButton(group, 1177, "", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    diagnostic = new wxRadioButton(group, 1178, "");
    box->Add(table, 0, wxALL, 3);
    for (int i = 0; i < 5; ++i) {
      categories[size_t(i)] = new wxCheckBox(group, kIds[i], "");
      box->Add(categories[size_t(i)], 0, wxLEFT, 20);
    }
    box->Add(diagnostic, 0, wxALL, 3);
    top->Add(box, 0, wxEXPAND | wxALL, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok = new wxButton(this, 1, "");
    cancel = new wxButton(this, 2, "");
    buttons->AddStretchSpacer();
    buttons->Add(ok, 0, wxALL, 4);
    buttons->Add(cancel, 0, wxALL, 4);
    top->Add(buttons, 0, wxEXPAND);
    SetSizer(top);
  }
  SetTitle(WordText(1154));
  group->SetLabel(WordText(1155));
  table->SetLabel(WordText(1156));
  diagnostic->SetLabel(WordText(1157));
  for (int i = 0; i < 5; ++i) {
    // The same texts, 1149 to 1153, label the notebook pages, so category i bears the name of page
    // i. The order comes from the index in kIds, not from the control ids: index 3 is 1184 and
    // index 4 is 1182.
    categories[size_t(i)]->SetLabel(WordText(1149 + i));
    categories[size_t(i)]->SetValue(true);
  }
  // The hand-built controls were created with empty labels, so the size can be computed only after
  // the texts are set.
  if (!complete) GetSizer()->SetSizeHints(this);
  SetUpOkCancel(this, ok, cancel);
  // SetValue sends no radio event. That is fine here because table_ starts out true and the
  // category boxes start out enabled.
  table->SetValue(true);
  table->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
    table_ = true;
    EnableCategories();
  });
  diagnostic->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
    table_ = false;
    EnableCategories();
  });
  // The event is not skipped, so the dialog's own handling of its affirmative button does not
  // close it when Accept refuses. The result 1 is what the export button's handler compares with.
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (Accept()) EndModal(1);
  });
}

void CUnprocessedSMSExportTypeDlg::EnableCategories() {
  for (wxCheckBox* c : categories) c->Enable(table_);
}

// The ticks are read even while the boxes are disabled; SummaryExport uses them just for the table
// export.
std::array<bool, 5> CUnprocessedSMSExportTypeDlg::Switches() const {
  std::array<bool, 5> on{};
  for (size_t i = 0; i < 5; ++i) on[i] = categories[i]->GetValue();
  return on;
}

// Reads the radio button again instead of relying on table_, because a choice made by code through
// SetValue sends no event. A diagnostic export passes whatever is ticked.
bool CUnprocessedSMSExportTypeDlg::Accept() {
  table_ = table->GetValue();
  if (!table_) return true;
  for (bool on : Switches())
    if (on) return true;
  return false;
}

// ---- pages ---------------------------------------------------------------------------------

CUnprocessedSMSMessagesTabPage::CUnprocessedSMSMessagesTabPage(wxWindow* parent, wxImageList* images) {
  if (LoadDialogTemplate(290) && wxXmlResource::Get()->LoadPanel(this, parent, "290"))
    list_ = TemplateControl<wxListCtrl>(this, 1079);
  fromTemplate_ = list_ != nullptr;
  if (!list_) {
    // When the template loaded but had no list, the panel already has a window and must not be
    // created a second time; its children are cleared instead.
    if (!GetHandle()) Create(parent, wxID_ANY);
    DestroyChildren();
    list_ = new wxListCtrl(this, 1079, wxDefaultPosition, wxSize(640, 300), wxLC_REPORT);
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(list_, 1, wxEXPAND);
    SetSizer(s);
  } else {
    // A notebook page has no real size until the notebook lays it out: the list is fitted
    // and anchored at the first real size.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      e.Skip();
      const wxSize size = GetClientSize();
      if (!anchor_) {
        if (size.x <= 40 || size.y <= 40) return;
        list_->SetSize(0, 0, size.x, size.y);
        // The anchor records the rectangles of list and page at the moment it is made, so the list
        // must fill the page first. Later sizes are worked out from that pair.
        anchor_ = std::make_unique<CControlAnchor>(list_, this, 3, 3);
        return;
      }
      anchor_->Apply();
    });
  }
  // SetImageList does not pass ownership, so the image list must outlive the pages.
  if (images) list_->SetImageList(images, wxIMAGE_LIST_SMALL);
  static const int kTexts[kStoredSmsColumns] = {983, 984, 1047, 985, 758};
  static const int kTwelfths[kStoredSmsColumns] = {3, 3, 3, 15, 10};
  // Widths are twelfths of the list's width: at 640 a 3 gives 160 pixels and a 15 gives 800. The
  // shares add up to 34 twelfths, so the columns run wider than the list and it scrolls. The floor
  // of 340 covers a page that has not been laid out yet and makes the narrowest column 85 pixels.
  const int w = std::max(list_->GetClientSize().x, 340);
  for (int c = 0; c < kStoredSmsColumns; ++c)
    list_->InsertColumn(c, WordText(kTexts[c]), wxLIST_FORMAT_LEFT, kTwelfths[c] * w / 12);
}

// The anchor_ member goes before the wxPanel base does, so its destructor can still unbind from
// the page.
CUnprocessedSMSMessagesTabPage::~CUnprocessedSMSMessagesTabPage() = default;

// ---- the window ----------------------------------------------------------------------------

CUnprocessedSMSMessagesDlg::CUnprocessedSMSMessagesDlg(wxWindow* parent, wxImageList* images, CCallList* callList,
                                                       SendSmsHost sendHost,
                                                       std::function<int(int module, int item)> getRight)
    : images_(images), callList_(callList), sendHost_(std::move(sendHost)) {
  wxTextCtrl* header = nullptr;
  wxStaticLine* line = nullptr;
  wxButton *reply = nullptr, *newMessage = nullptr, *del = nullptr, *exportButton = nullptr, *refresh = nullptr,
           *cancel = nullptr;
  bool complete = false;
  if (LoadDialogFromTemplate(this, parent, 224)) {
    header = TemplateControl<wxTextCtrl>(this, 1161);
    line = TemplateControl<wxStaticLine>(this, 1165);
    tabs_ = TemplateControl<wxNotebook>(this, 1176);
    status_ = TemplateControl<wxStaticText>(this, 1134);
    reply = TemplateControl<wxButton>(this, 1043);
    newMessage = TemplateControl<wxButton>(this, 1083);
    del = TemplateControl<wxButton>(this, 1084);
    exportButton = TemplateControl<wxButton>(this, 1096);
    refresh = TemplateControl<wxButton>(this, 1148);
    cancel = TemplateControl<wxButton>(this, 2);
    complete = header && line && tabs_ && status_ && reply && newMessage && del && exportButton && refresh && cancel;
  }
  fromTemplate_ = complete;
  // As in the export chooser, an incomplete template is dropped as a whole and every pointer is
  // assigned again.
  if (!complete) {
    CreateDialogByHand(this, parent, 0, 0, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMAXIMIZE_BOX);
    auto* top = new wxBoxSizer(wxVERTICAL);
    header = new wxTextCtrl(this, 1161, "", wxDefaultPosition, wxSize(-1, 34),
                            wxTE_READONLY | wxTE_MULTILINE | wxBORDER_NONE);
    top->Add(header, 0, wxEXPAND | wxALL, 6);
    line = new wxStaticLine(this, 1165);
    top->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    tabs_ = new wxNotebook(this, 1176);
    top->Add(tabs_, 1, wxEXPAND | wxALL, 6);
    status_ = new wxStaticText(this, 1134, "");
    top->Add(status_, 0, wxEXPAND | wxALL, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    reply = new wxButton(this, 1043, "");
    newMessage = new wxButton(this, 1083, "");
    del = new wxButton(this, 1084, "");
    exportButton = new wxButton(this, 1096, "");
    refresh = new wxButton(this, 1148, "");
    cancel = new wxButton(this, 2, "");
    for (wxButton* b : {reply, newMessage, del}) buttons->Add(b, 0, wxALL, 3);
    buttons->AddStretchSpacer();
    for (wxButton* b : {exportButton, refresh, cancel}) buttons->Add(b, 0, wxALL, 3);
    top->Add(buttons, 0, wxEXPAND);
    SetSizer(top);
  }
  SetTitle(WordText(987));
  header->ChangeValue(WordText(1120));
  reply->SetLabel(WordText(992));
  newMessage->SetLabel(WordText(993));
  del->SetLabel(WordText(994));
  exportButton->SetLabel(WordText(1014));
  refresh->SetLabel(WordText(158));
  cancel->SetLabel(WordText(1));
  for (int i = 0; i < kStoredSmsPages; ++i) {
    pages_[size_t(i)] = new CUnprocessedSMSMessagesTabPage(tabs_, images_);
    tabs_->AddPage(pages_[size_t(i)], WordText(1149 + i));
    // Any page's header click sorts through the one shared model, so the order and the header
    // arrows change on all pages.
    pages_[size_t(i)]->List()->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { SortColumn(e.GetColumn()); });
    // Reply and Delete act on the selection: their buttons follow it.
    for (const auto type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED})
      pages_[size_t(i)]->List()->Bind(type, [this](wxListEvent& e) {
        e.Skip();
        UpdateButtons();
      });
  }
  if (complete) {
    // The anchors take their starting rectangles now, while the controls still stand where the
    // template put them; a resize before this point would become the new starting layout.
    anchors_.push_back(std::make_unique<CControlAnchor>(tabs_, this, 3, 3));
    for (wxWindow* w : std::initializer_list<wxWindow*>{reply, newMessage, del})
      anchors_.push_back(std::make_unique<CControlAnchor>(w, this, 4, 5));
    for (wxWindow* w : std::initializer_list<wxWindow*>{exportButton, refresh, cancel})
      anchors_.push_back(std::make_unique<CControlAnchor>(w, this, 5, 5));
    anchors_.push_back(std::make_unique<CControlAnchor>(status_, this, 3, 5));
    for (wxWindow* w : std::initializer_list<wxWindow*>{header, line})
      anchors_.push_back(std::make_unique<CControlAnchor>(w, this, 3, 4));
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      e.Skip();
      for (auto& a : anchors_) a->Apply();
      Refresh(false);
    });
  } else {
    GetSizer()->SetSizeHints(this);
  }
  // The button with id 2 has no handler here: making it the escape id lets wxDialog close the
  // window for it and for the Esc key.
  SetEscapeId(2);
  reply_ = reply;
  new_ = newMessage;
  delete_ = del;
  // Without a getRight callback both actions are allowed; with one, only the answer 1 allows them.
  // The rights are asked once, so a change while the window is open has no effect on it.
  maySend_ = !getRight || getRight(4, 5) == 1;
  mayDelete_ = !getRight || getRight(4, 6) == 1;

  // Bound after the pages were added, so page changes sent during AddPage do not reach ShowPage.
  // Notebook events travel up through parent windows, hence the check that this one comes from
  // tabs_.
  tabs_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    if (e.GetEventObject() == tabs_) ShowPage(e.GetSelection());
  });
  refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RefreshMessages(); });
  reply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    const std::string sender = SelectedSender();
    if (sender.empty()) return;
    CSendSMSDlg send(this, images_, callList_, sendHost_, sender);
    send.Centre();
    send.ShowModal();
  });
  newMessage->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    CSendSMSDlg send(this, images_, callList_, sendHost_);
    send.Centre();
    send.ShowModal();
  });
  del->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // The question is handed over as a function so that Delete can ask it after it has found a
    // selection.
    Delete([this] { return wxMessageBox(WordText(980), WordText(981), wxOK | wxCANCEL | wxICON_WARNING, this) == wxOK; });
  });
  exportButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    CUnprocessedSMSExportTypeDlg type(this);
    type.Centre();
    if (type.ShowModal() != 1) return;
    // The summary's name is taken as chosen (no extension added).
    const std::string path = ChooseExportPath(this, WordText(1014), "SMS Summary Export (*.txt)|*.txt", "");
    if (!path.empty()) SummaryExport(path, type.TableExport(), type.Switches());
  });
  RefreshMessages();
  ShowPage(0);
}

// Reads the store again and rebuilds all lists. Row numbers and selections taken before the call
// no longer hold afterwards.
void CUnprocessedSMSMessagesDlg::RefreshMessages() {
  wxBusyCursor wait;
  model_.Refresh(Config().GetDataFolder(), Config().GetRecord().U8(cfg::kDateOrder));
  status_->SetLabel(FromStoredText(model_.StatusLine(current_)));
  FillLists();
}

void CUnprocessedSMSMessagesDlg::FillLists() {
  for (int p = 0; p < kStoredSmsPages; ++p) {
    wxListCtrl* list = pages_[size_t(p)]->List();
    list->Freeze();
    list->DeleteAllItems();
    const auto& rows = model_.Page(p);
    for (size_t i = 0; i < rows.size(); ++i) {
      // InsertItem sets the text of column 0 together with the row's image, so the loop for the
      // other columns starts at 1. The item index must stay equal to i, because Delete passes list
      // rows to the model unchanged.
      const long item = list->InsertItem(long(i), FromStoredText(rows[i]->ColumnText(0)), rows[i]->image);
      for (int c = 1; c < kStoredSmsColumns; ++c) list->SetItem(item, c, FromStoredText(rows[i]->ColumnText(c)));
    }
    list->Thaw();
  }
  SetHeaderImages();
  // Emptying the lists dropped their selections, so the buttons are set again for a count of zero.
  UpdateButtons();
}

void CUnprocessedSMSMessagesDlg::UpdateButtons() {
  // The lists' selection events are bound before the constructor sets reply_; an event arriving in
  // between has no buttons to update.
  if (!reply_) return;
  const int selected = pages_[size_t(current_)]->List()->GetSelectedItemCount();
  const StoredSmsButtons b = StoredSmsButtonStates(maySend_, mayDelete_, selected);
  reply_->Enable(b.reply);
  new_->Enable(b.newMessage);
  delete_->Enable(b.del);
}

void CUnprocessedSMSMessagesDlg::SetHeaderImages() {
  for (auto* page : pages_) {
    for (int c = 0; c < kStoredSmsColumns; ++c) {
      wxListItem item;
      // With just the image and format in the mask, SetColumn leaves the column's text and width
      // alone. Direction 1 shows image 30, direction 2 image 31, and any other value gives -1, no
      // image.
      item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_FORMAT);
      const int d = model_.Direction(c);
      item.SetImage(d == 1 ? kSortUpImage : d == 2 ? kSortDownImage : -1);
      item.SetAlign(wxLIST_FORMAT_LEFT);
      page->List()->SetColumn(c, item);
    }
  }
}

// Makes a page the current one for the status line, the buttons, Delete and SelectedSender; it
// does not turn the notebook's tab. A notebook without a selection reports -1, which is ignored so
// that current_ stays a valid index.
void CUnprocessedSMSMessagesDlg::ShowPage(int page) {
  if (page < 0 || page >= kStoredSmsPages) return;
  current_ = page;
  status_->SetLabel(FromStoredText(model_.StatusLine(current_)));
  FillLists();
}

void CUnprocessedSMSMessagesDlg::SortColumn(int column) {
  model_.SortColumn(column);
  FillLists();
}

std::string CUnprocessedSMSMessagesDlg::SelectedSender() const {
  wxListCtrl* list = pages_[size_t(current_)]->List();
  // With several rows selected the first one counts; with none the result is -1 and the sender is
  // empty, which makes the reply button do nothing.
  const long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  return row < 0 ? std::string() : ToStoredText(list->GetItemText(row, 0));
}

int CUnprocessedSMSMessagesDlg::Delete(const std::function<bool()>& confirm) {
  wxListCtrl* list = pages_[size_t(current_)]->List();
  std::vector<int> rows;
  // Each search starts after the row found last, so rows come in ascending order: with rows 2 and
  // 5 selected it finds 2, then 5, then -1.
  for (long r = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); r >= 0;
       r = list->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.push_back(int(r));
  // Nothing selected returns before the question is asked. A result of 0 can thus mean no
  // selection, a refusal or no message deleted.
  if (rows.empty() || !confirm()) return 0;
  const int deleted = model_.DeleteRows(current_, rows);
  RefreshMessages();
  return deleted;
}

// Writes two files: a companion message list, whose path is derived from the chosen one, and the
// export itself. A failed list does not stop the export. If both fail, the error box names the
// export's path, since it overwrites the first.
bool CUnprocessedSMSMessagesDlg::SummaryExport(const std::string& path, bool tableExport,
                                               const std::array<bool, 5>& switches) {
  wxBusyCursor wait;
  const std::string dataFolder = Config().GetDataFolder();
  std::string failed;
  const std::string list = CompanionListPath(path);
  if (!ExportLongMessageList(list, dataFolder)) failed = list;
  const bool written =
      tableExport ? WriteSummaryTable(path, model_, switches) : WriteDiagnosticExport(path, dataFolder);
  if (!written) failed = path;
  if (failed.empty()) return true;
  ShowErrorBox(this, Txt(695), failed);
  return false;
}

}  // namespace dh
