/*
 * Builds three modal choosers whose answers stay in members for the caller to read once the dialog
 * has ended. Each constructor tries a window template first and, when a control it needs is
 * missing, makes the whole window by hand with the same control ids, so the labelling and binding
 * that follow serve both ways. Family, duration and frequency follow each pick at once, while the
 * channel mask is taken only on OK. The power windows list maps a row straight to an entry of
 * windows_ and refuses one that is not enabled.
 */
#include "dialogs/ui/choice_dialogs.h"

#include "core/language_text.h"
#include "core/setup_file.h"
#include "core/ui/dialog_helpers.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/textformat.h"

namespace dh {

namespace {
constexpr long kModalStyle = wxCAPTION | wxSYSTEM_MENU;
constexpr int kPowerOnImage = 83, kPowerOffImage = 84;
}  // namespace

// ---- radio-link family -----------------------------------------------------------------

CBlockDownloadConfirmDlg::CBlockDownloadConfirmDlg(wxWindow* parent) {
  // These start null, like one_ and eight_, so the single test below catches both a failed load
  // and a template lacking a control.
  wxStaticText* label = nullptr;
  wxStaticBox* group = nullptr;
  wxButton *ok = nullptr, *cancel = nullptr;
  if (LoadDialogFromTemplate(this, parent, 243)) {
    label = TemplateControl<wxStaticText>(this, 1100);
    group = TemplateControl<wxStaticBox>(this, 1101);
    one_ = TemplateControl<wxRadioButton>(this, 1098);
    eight_ = TemplateControl<wxRadioButton>(this, 1099);
    ok = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
  }
  if (!label || !group || !one_ || !eight_ || !ok || !cancel) {
    CreateDialogByHand(this, parent, 226, 96, kModalStyle);
    // Dialog units scale with the dialog's font, so the window must exist before these are called;
    // with characters 8 pixels wide and 16 high on average, (7, 7) gives (14, 14).
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    label = new wxStaticText(this, 1100, "", at(7, 7), size(212, 24));
    group = new wxStaticBox(this, 1101, "", at(7, 34), size(146, 52));
    one_ = new wxRadioButton(this, 1098, "", at(14, 48), size(132, 12), wxRB_GROUP);
    eight_ = new wxRadioButton(this, 1099, "", at(14, 66), size(132, 12));
    ok = new wxButton(this, 1, "", at(162, 40), size(57, 14));
    cancel = new wxButton(this, 2, "", at(162, 60), size(57, 14));
  }
  SetTitle(WordText(905));
  label->SetLabel(WordText(906));
  group->SetLabel(WordText(304));
  one_->SetLabel(WordText(15));
  eight_->SetLabel(WordText(40));
  SetUpOkCancel(this, ok, cancel);
  ok->SetDefault();
  (subModel_ == '1' ? one_ : eight_)->SetValue(true);
  // SetValue raises no event, so the start value has to come from subModel_ itself and only clicks
  // change it afterwards.
  one_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { subModel_ = '1'; });
  eight_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { subModel_ = '8'; });
}

// ---- real-time request -----------------------------------------------------------------

CRealTimeDataRequestDlg::CRealTimeDataRequestDlg(wxWindow* parent) {
  wxStaticText *durationLabel = nullptr, *frequencyLabel = nullptr;
  wxButton *ok = nullptr, *cancel = nullptr;
  if (LoadDialogFromTemplate(this, parent, 300)) {
    durations_ = TemplateControl<wxChoice>(this, 1187);
    frequencies_ = TemplateControl<wxChoice>(this, 1188);
    durationLabel = TemplateControl<wxStaticText>(this, 1189);
    frequencyLabel = TemplateControl<wxStaticText>(this, 1190);
    channels_ = TemplateControl<wxListCtrl>(this, 1153);
    ok = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
  }
  if (!durations_ || !frequencies_ || !durationLabel || !frequencyLabel || !channels_ || !ok || !cancel) {
    CreateDialogByHand(this, parent, 220, 150, kModalStyle);
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    durationLabel = new wxStaticText(this, 1189, "", at(7, 9), size(80, 10));
    durations_ = new wxChoice(this, 1187, at(92, 7), size(80, 14));
    frequencyLabel = new wxStaticText(this, 1190, "", at(7, 27), size(80, 10));
    frequencies_ = new wxChoice(this, 1188, at(92, 25), size(80, 14));
    channels_ = new wxListCtrl(this, 1153, at(7, 45), size(165, 78), wxLC_REPORT | wxLC_NO_HEADER);
    ok = new wxButton(this, 1, "", at(98, 129), size(55, 14));
    cancel = new wxButton(this, 2, "", at(158, 129), size(55, 14));
  }
  SetTitle(WordText(1198));
  durationLabel->SetLabel(WordText(1199));
  frequencyLabel->SetLabel(WordText(1200));
  SetUpOkCancel(this, ok, cancel);
  ok->SetDefault();
  FillDurations();
  FillFrequencies();
  FillChannels();
  // Entry 0 stands for one minute, so picking the third entry sets duration_ to 3 and the
  // frequency list is rebuilt with 1 to 3. Without the test, wxNOT_FOUND (-1) would give a
  // duration of 0 and an empty frequency list.
  durations_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    if (durations_->GetSelection() == wxNOT_FOUND) return;
    duration_ = durations_->GetSelection() + 1;
    FillFrequencies();
  });
  frequencies_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    if (frequencies_->GetSelection() != wxNOT_FOUND) frequency_ = frequencies_->GetSelection() + 1;
  });
  ok->Bind(wxEVT_BUTTON, &CRealTimeDataRequestDlg::OnOk, this);
}

void CRealTimeDataRequestDlg::FillDurations() {
  durations_->Clear();
  for (int m = 1; m <= kRealTimeMaxDuration; ++m) durations_->Append(wxString::Format("%d Minutes", m));
  durations_->SetSelection(duration_ - 1);
}

void CRealTimeDataRequestDlg::FillFrequencies() {
  // The selection set below needs frequency_ between 1 and duration_, so a shorter duration has to
  // adjust it before the list is refilled.
  frequency_ = ClampFrequency(frequency_, duration_);
  frequencies_->Clear();
  for (int m = 1; m <= duration_; ++m) frequencies_->Append(wxString::Format("%d Minutes", m));
  frequencies_->SetSelection(frequency_ - 1);
}

void CRealTimeDataRequestDlg::FillChannels() {
  channels_->ClearAll();
  channels_->EnableCheckBoxes(true);
  // The integer division comes first: a client width of 245 gives 20, and 11.5 x 20 makes a column
  // of 230 pixels, short of the full width.
  channels_->InsertColumn(0, "", wxLIST_FORMAT_LEFT, int(11.5 * (channels_->GetClientSize().x / 12)));
  for (int c = 0; c < 4; ++c) {
    // The label counts from 1 while the item data and the mask bit count from 0: a mask of 5 ticks
    // rows 0 and 2, labelled with 1 and 3.
    channels_->InsertItem(c, FromStoredText(FormatText(Txt(321), c + 1)));
    channels_->SetItemData(c, c);
    channels_->CheckItem(c, (mask_ >> c) & 1);
  }
}

// Rebuilds mask_ from the ticks, taking the channel from the item data and not from the row's
// place. mask_ stays as it was unless OK is pressed.
void CRealTimeDataRequestDlg::OnOk(wxCommandEvent&) {
  std::vector<bool> ticked(4, false);
  for (int row = 0; row < channels_->GetItemCount(); ++row) {
    const long channel = long(channels_->GetItemData(row));
    if (channel >= 0 && channel < 4 && channels_->IsItemChecked(row)) ticked[size_t(channel)] = true;
  }
  mask_ = ChannelMaskOf(ticked);  // no channel ticked is accepted
  EndModal(1);
}

// ---- power windows -----------------------------------------------------------------------

CPowerWindowsDlg::CPowerWindowsDlg(wxWindow* parent, wxImageList* images, const std::string& loggerId, int modelCode) {
  wxStaticText* label = nullptr;
  wxButton *ok = nullptr, *cancel = nullptr;
  if (LoadDialogFromTemplate(this, parent, 246)) {
    label = TemplateControl<wxStaticText>(this, 1129);
    list_ = TemplateControl<wxListCtrl>(this, 1128);
    ok = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
  }
  if (!label || !list_ || !ok || !cancel) {
    CreateDialogByHand(this, parent, 220, 150, kModalStyle);
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    label = new wxStaticText(this, 1129, "", at(7, 7), size(206, 10));
    list_ = new wxListCtrl(this, 1128, at(7, 20), size(206, 102), wxLC_REPORT | wxLC_SINGLE_SEL);
    ok = new wxButton(this, 1, "", at(98, 129), size(55, 14));
    cancel = new wxButton(this, 2, "", at(158, 129), size(55, 14));
  }
  SetTitle(WordText(1039));
  label->SetLabel(WordText(1040));
  SetUpOkCancel(this, ok, cancel);
  ok->SetDefault();

  ByteRecord setup;
  ReadLoggerSetupFile(setup, loggerId, nullptr, modelCode);
  windows_ = ReadPowerWindows(setup, modelCode);
  if (images) list_->SetImageList(images, wxIMAGE_LIST_SMALL);
  // ClearAll drops columns as well as rows, so columns a template brought do not add to these
  // three.
  list_->ClearAll();
  const int w = list_->GetClientSize().x;
  // One twelfth stays free and the rest is split in three: a width of 360 gives (360 - 30) / 3 =
  // 110 a column.
  for (int text : {1042, 510, 511}) list_->AppendColumn(WordText(text), wxLIST_FORMAT_LEFT, (w - w / 12) / 3);
  // Row i must remain windows_[i], because Choose looks the window up by row number; sorting the
  // list would break that.
  for (size_t i = 0; i < windows_.size(); ++i) {
    const std::vector<std::string> t = PowerWindowTexts(windows_[i]);
    const long row = list_->InsertItem(long(i), FromStoredText(t[0]), windows_[i].enabled ? kPowerOnImage : kPowerOffImage);
    list_->SetItem(row, 1, FromStoredText(t[1]));
    list_->SetItem(row, 2, FromStoredText(t[2]));
  }
  ok->Bind(wxEVT_BUTTON, &CPowerWindowsDlg::OnOk, this);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
    if (Choose(int(e.GetIndex()))) EndModal(1);
  });
}

// Answers whether the dialog may end. A disabled window shows the error and clears an earlier
// choice, so Chosen cannot return one picked before; a row out of range changes nothing.
bool CPowerWindowsDlg::Choose(int row) {
  if (row < 0 || size_t(row) >= windows_.size()) return false;
  if (!windows_[size_t(row)].enabled) {
    ShowErrorText(this, Txt(1043));
    chosen_.reset();
    return false;
  }
  chosen_ = windows_[size_t(row)];
  return true;
}

void CPowerWindowsDlg::OnOk(wxCommandEvent&) {
  const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row < 0) return;  // nothing chosen: the dialog stays
  if (Choose(int(row))) EndModal(1);
}

}  // namespace dh
