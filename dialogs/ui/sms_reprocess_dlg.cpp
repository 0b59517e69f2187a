/*
 * Lists the files of an SMS archive folder, lets the operator tick some and has those processed
 * again. The rows in rows_ are the real state and the list control a picture of them: ticks are
 * written back to the rows as they change, and sorting or inverting alters the rows and then
 * redraws everything. Choosing another folder reads the rows anew. OK hands the rows with their
 * ticks, the folder and the upload choice to the reprocessing call.
 */
#include "dialogs/ui/sms_reprocess_dlg.h"

#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <filesystem>

#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_types.h"
#include "core/number_match.h"
#include "core/ui/dialog_helpers.h"
#include "dialogs/ui/window_pieces.h"
#include "messages/sms_store.h"
#include "platform/paths.h"
#include "dialogs/folder_dialog.h"
#include "platform/ui/folder_chooser_dialog.h"
#include "shell/call_list.h"

namespace dh {

namespace {
// Positions in the image list the caller passes in; ShowRows puts one of them in the header of the
// sorted column.
constexpr int kSortUpImage = 30, kSortDownImage = 31;
}  // namespace

CReprocessSMSSelectDlg::CReprocessSMSSelectDlg(wxWindow* parent, wxImageList* images, CCallList* callList,
                                               IFolderBrowser* browser)
    : images_(images), callList_(callList), browser_(browser) {
  wxTextCtrl* header = nullptr;
  wxStaticText *folderLabel = nullptr, *listLabel = nullptr;
  wxButton *browse = nullptr, *invert = nullptr, *ok = nullptr, *cancel = nullptr;
  if (LoadDialogFromTemplate(this, parent, 263)) {
    header = TemplateControl<wxTextCtrl>(this, 1163);
    folderLabel = TemplateControl<wxStaticText>(this, 1150);
    folder_ = TemplateControl<wxTextCtrl>(this, 1151);
    browse = TemplateControl<wxButton>(this, 1046);
    listLabel = TemplateControl<wxStaticText>(this, 1152);
    list_ = TemplateControl<wxListCtrl>(this, 1149);
    allowUpload_ = TemplateControl<wxCheckBox>(this, 1167);
    invert = TemplateControl<wxButton>(this, 1148);
    ok = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
  }
  // A single missing control sends the whole window down the hand-built path, after which every
  // pointer is set.
  fromTemplate_ = header && folderLabel && folder_ && browse && listLabel && list_ && allowUpload_ && invert && ok &&
                  cancel;
  if (!fromTemplate_) {
    CreateDialogByHand(this, parent, 0, 0, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER);
    auto* top = new wxBoxSizer(wxVERTICAL);
    header = new wxTextCtrl(this, 1163, "", wxDefaultPosition, wxSize(-1, 34),
                            wxTE_READONLY | wxTE_MULTILINE | wxBORDER_NONE);
    top->Add(header, 0, wxEXPAND | wxALL, 6);
    auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
    folderLabel = new wxStaticText(this, 1150, "");
    folderRow->Add(folderLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    folder_ = new wxTextCtrl(this, 1151, "");
    folderRow->Add(folder_, 1, wxEXPAND);
    browse = new wxButton(this, 1046, "");
    folderRow->Add(browse, 0, wxLEFT, 4);
    top->Add(folderRow, 0, wxEXPAND | wxALL, 6);
    listLabel = new wxStaticText(this, 1152, "");
    top->Add(listLabel, 0, wxLEFT | wxRIGHT, 6);
    list_ = new wxListCtrl(this, 1149, wxDefaultPosition, wxSize(560, 260), wxLC_REPORT);
    top->Add(list_, 1, wxEXPAND | wxALL, 6);
    allowUpload_ = new wxCheckBox(this, 1167, "");
    top->Add(allowUpload_, 0, wxLEFT | wxRIGHT, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    invert = new wxButton(this, 1148, "");
    ok = new wxButton(this, 1, "");
    cancel = new wxButton(this, 2, "");
    buttons->Add(invert, 0, wxALL, 4);
    buttons->AddStretchSpacer();
    buttons->Add(ok, 0, wxALL, 4);
    buttons->Add(cancel, 0, wxALL, 4);
    top->Add(buttons, 0, wxEXPAND);
    SetSizer(top);
  }
  SetTitle(WordText(1077));
  OpenWithFocusOn(this, folder_);
  header->ChangeValue(WordText(1122));
  folderLabel->SetLabel(WordText(1078));
  listLabel->SetLabel(WordText(1079));
  browse->SetLabel(WordText(528));
  invert->SetLabel(WordText(1099));
  allowUpload_->SetLabel(WordText(1204));
  // FillList reads the folder from this field, so it has to be filled before the call at the end
  // of the constructor.
  folder_->ChangeValue(FromStoredText(JoinPath(Config().GetDataFolder(), kSmsArchiveFolderName)));
  // Check boxes must be on before ShowRows sets the ticks of the rows.
  list_->EnableCheckBoxes(true);
  if (images_) list_->SetImageList(images_, wxIMAGE_LIST_SMALL);
  // A floor of 180 keeps the columns usable when the list has hardly any size yet. At 600 pixels
  // they get 250, 100 and 550, which is 900 in all.
  const int w = std::max(list_->GetClientSize().x, 180);
  // Twelfths of the width: a sender's whole number shows, and the name column runs on past
  // the list's right edge (the list scrolls) rather than cut the file name.
  list_->InsertColumn(0, WordText(505), wxLIST_FORMAT_LEFT, 5 * w / 12);
  list_->InsertColumn(1, WordText(119), wxLIST_FORMAT_LEFT, 2 * w / 12);
  list_->InsertColumn(2, WordText(117), wxLIST_FORMAT_LEFT, 11 * w / 12);
  if (!fromTemplate_) GetSizer()->SetSizeHints(this);
  SetUpOkCancel(this, ok, cancel);
  // Allowing upload again means something only where received messages go to an FTP site.
  if (!callList_ || !callList_->HasFtpUploadPort()) allowUpload_->Hide();

  list_->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { SortColumn(e.GetColumn()); });
  // Item numbers equal indices into rows_, because ShowRows inserts the rows in that order. Ticks
  // set there come through here too and merely store the value the row already has.
  list_->Bind(wxEVT_LIST_ITEM_CHECKED, [this](wxListEvent& e) {
    if (e.GetIndex() >= 0 && size_t(e.GetIndex()) < rows_.size()) rows_[size_t(e.GetIndex())].ticked = true;
  });
  list_->Bind(wxEVT_LIST_ITEM_UNCHECKED, [this](wxListEvent& e) {
    if (e.GetIndex() >= 0 && size_t(e.GetIndex()) < rows_.size()) rows_[size_t(e.GetIndex())].ticked = false;
  });
  invert->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { InvertSelection(); });
  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(); });
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    const bool done = Reprocess(
        [this] { return wxMessageBox(WordText(1080), WordText(1077), wxOK | wxCANCEL | wxICON_INFORMATION, this) == wxOK; });
    if (done) EndModal(1);
  });
  // Comes last because it needs the folder text, the columns and the check boxes in place.
  FillList();
}

// Reads the folder anew, so ticks made before are lost. Without a call list there is nothing to
// match the files against, and the list stays empty.
void CReprocessSMSSelectDlg::FillList() {
  rows_ = callList_ ? ListArchiveFiles(ToStoredText(folder_->GetValue()), *callList_, PhoneDigitsCompared())
                    : std::vector<ArchiveFileRow>{};
  for (int& d : directions_) d = 0;
  // In directions_, 0 means unsorted, 1 ascending and 2 descending. No sort runs here: the mark on
  // the first column stands for the order in which ListArchiveFiles returns the rows.
  directions_[0] = 1;
  ShowRows();
}

// Rebuilds the whole list from rows_. Freezing it meanwhile avoids a repaint for every inserted
// row.
void CReprocessSMSSelectDlg::ShowRows() {
  list_->Freeze();
  list_->DeleteAllItems();
  for (size_t i = 0; i < rows_.size(); ++i) {
    const ArchiveFileRow& r = rows_[i];
    // A file matched to no logger has a null entry: it gets its own image, and its identity and
    // name columns stay blank.
    const int image = r.entry ? LoggerTypeImageIndex(r.entry->ModelCode, true) : kUnmatchedArchiveImage;
    const long item = list_->InsertItem(long(i), FromStoredText(r.fileName), image);
    if (r.entry) {
      list_->SetItem(item, 1, FromStoredText(r.entry->LoggerId));
      list_->SetItem(item, 2, FromStoredText(r.entry->LoggerName));
    }
    // Deleting the items dropped their check marks, so each is set again from its row.
    list_->CheckItem(item, r.ticked);
  }
  for (int c = 0; c < 3; ++c) {
    wxListItem item;
    // The mask limits the change to the image, so the column keeps its title and width; -1 takes
    // the arrow away.
    item.SetMask(wxLIST_MASK_IMAGE);
    item.SetImage(directions_[c] == 1 ? kSortUpImage : directions_[c] == 2 ? kSortDownImage : -1);
    list_->SetColumn(c, item);
  }
  list_->Thaw();
}

// A click on the ascending column turns it to descending; any other click sorts ascending. After
// FillList, a first click on column 0 therefore gives 2, and one on column 1 gives 1. Columns
// outside 0 to 2 are ignored, such as the -1 of a click beside the headers.
void CReprocessSMSSelectDlg::SortColumn(int column) {
  if (column < 0 || column > 2) return;
  const int d = directions_[column] == 1 ? 2 : 1;
  for (int& x : directions_) x = 0;
  directions_[column] = d;
  // The ticks are part of the rows, so they move with their files.
  SortArchiveRows(rows_, column, d);
  ShowRows();
}

void CReprocessSMSSelectDlg::InvertSelection() {
  for (ArchiveFileRow& r : rows_) r.ticked = !r.ticked;
  ShowRows();
}

void CReprocessSMSSelectDlg::Browse() {
  WxFolderBrowser own;
  // The folder's stored bytes are its name on the disk: they pass through unchanged.
  const std::string shown = ToStoredText(folder_->GetValue());
  // With an error code, absolute reports a failure there instead of throwing.
  std::error_code error;
  const std::string start = shown.empty() ? shown : std::filesystem::absolute(ResolvePath(shown), error).string();
  // The dialog uses the browser given to the constructor, or else the local one, which outlives
  // it. Questions it raises have No as the default answer.
  CFolderDialog dialog(*(browser_ ? browser_ : &own), Txt(1082), start, static_cast<wxWindow*>(this),
                       [this](const std::string& question) {
                         return wxMessageBox(FromStoredText(question), GetTitle(),
                                             wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) == wxYES;
                       });
  // Unless the dialog returns 1, the folder, the rows and their ticks stay as they are.
  if (dialog.DoModal() != 1) return;
  folder_->ChangeValue(FromStoredText(dialog.ChosenPath()));
  FillList();
}

// Returns false, so the dialog stays open, when nothing is ticked or the operator declines; with
// nothing ticked the question is not even asked.
bool CReprocessSMSSelectDlg::Reprocess(const std::function<bool()>& confirm) {
  bool any = false;
  for (const ArchiveFileRow& r : rows_) any = any || r.ticked;
  if (!any || !confirm()) return false;
  wxBusyCursor wait;
  // The upload choice counts only while its box is shown, so a hidden box means no.
  const ReprocessResult result = ReprocessArchiveFiles(rows_, ToStoredText(folder_->GetValue()),
                                                       allowUpload_->IsShown() && allowUpload_->GetValue(),
                                                       Config().GetDataFolder());
  // Just the first failed file is named, and the result is still true, so the dialog closes after
  // a partial failure too.
  if (!result.failedFiles.empty()) ShowErrorBox(this, Txt(695), result.failedFiles.front());
  return true;
}

}  // namespace dh
