/*
 * Shows the last message id of the stored request record, resets it, and sets up or removes a
 * request by date range or from a block id. BuildControls makes and binds the controls, then Open
 * fills them from the record. Ticks and ids live in members between events: TakeChecks and TakeId
 * copy them from the controls, PutChecks shows the ticks again. Apply, remove and OK read the
 * record afresh, change their own fields and write it back. Cancel writes nothing, but does not
 * undo a reset or removal already made.
 */
#include "messages/ui/brennark_status_dlg.h"

#include <wx/datectrl.h>
#include <wx/statline.h>
#include <wx/valtext.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/dialog_helpers.h"
#include "core/language_text.h"
#include "messages/data_server_state.h"
#include "platform/textformat.h"
#include "platform/ui/fit_to_text.h"

namespace dh {
namespace {

constexpr int kTextCaption = 1214, kTextStatusGroup = 1215, kTextLastIdLabel = 1216, kTextQuestionCaption = 1218,
              kTextResetToStartQuestion = 1219, kTextFromStart = 1220, kTextRequestGroup = 1227,
              kTextDateRange = 1228, kTextStart = 1229, kTextEnd = 1230, kTextContinue = 1233,
              kTextUnreadable = 1239, kTextResetToIdQuestion = 1245, kTextResetGroup = 1246,
              kTextResetToStart = 1247, kTextResetToId = 1248, kTextBlock = 1251, kTextBlockFrom = 1252,
              kTextApply = 1134, kTextCancel = 1,
              kTextRemoveQuestion = 1240;
constexpr int64_t kDaySeconds = 86400;
// The widest id an id box shows: 19 digits, as many as an int64 holds.
constexpr const char* kWidestId = "0000000000000000000";
constexpr int kCursorRoom = 4;

wxString U(const std::string& s) { return wxString(s.c_str(), wxCSConv(wxFONTENCODING_CP1252)); }
wxString T(int number) { return U(Txt(number)); }

wxDateTime PickerValue(uint8_t day, uint8_t month, uint8_t year, int64_t shiftSeconds) {
  uint8_t packed[6] = {0, 0, 0, day, month, year};
  PickerDateTime d = CorrectPackedForPicker(packed);
  // The stored bytes are first made a picker date, which gives the shift a day start to count
  // from. The result is packed and converted again to get a full year for wxDateTime.
  if (shiftSeconds != 0) {
    PackSecondsForPicker(PickerDayStart(d.year, d.month, d.day) + shiftSeconds, packed);
    d = CorrectPackedForPicker(packed);
  }
  // wxDateTime counts months from 0 and the picker date from 1, so January goes in as 0;
  // PickedDate adds the 1 again.
  return wxDateTime(wxDateTime::wxDateTime_t(d.day), wxDateTime::Month(d.month - 1), d.year);
}

// The picker's date moved by some seconds, as day, month and year modulo 100.
void PickedDate(const wxDatePickerCtrl* picker, int64_t shiftSeconds, uint8_t& day, uint8_t& month, uint8_t& year) {
  const wxDateTime v = picker->GetValue();
  uint8_t packed[6];
  PackSecondsForPicker(PickerDayStart(v.GetYear(), int(v.GetMonth()) + 1, v.GetDay()) + shiftSeconds, packed);
  day = packed[3];
  month = packed[4];
  year = packed[5];
}

}  // namespace

CBrennarkStatusDlg::CBrennarkStatusDlg(wxWindow* parent, Confirm confirm) : confirm_(std::move(confirm)) {
  BuildControls(parent);
  Open();
}

void CBrennarkStatusDlg::BuildControls(wxWindow* parent) {
  Create(parent, wxID_ANY, T(kTextCaption), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU);
  // Made at the default size and then given its client size: a window of fixed size given
  // its size as it is made showed at 1 x 1 pixels once it ran modally over the main window.
  SetClientSize(wxDLG_UNIT(this, wxSize(267, 281)));
  FitToTextWhenShown(this);
  auto at = [this](int x, int y) { return wxDLG_UNIT(this, wxPoint(x, y)); };
  auto size = [this](int w, int h) { return wxDLG_UNIT(this, wxSize(w, h)); };
  const wxTextValidator digits(wxFILTER_DIGITS);

  new wxStaticBox(this, 1191, T(kTextStatusGroup), at(5, 5), size(255, 100));
  new wxStaticText(this, 1192, T(kTextLastIdLabel), at(15, 20), size(90, 8));
  lastId_ = new wxStaticText(this, kLastIdLabel, "", at(106, 20), size(147, 8));
  resetGroup_ = new wxStaticBox(this, kResetGroup, T(kTextResetGroup), at(15, 35), size(235, 65));
  toStart_ = new wxRadioButton(this, kResetToStart, T(kTextResetToStart), at(25, 50), size(53, 10), wxRB_GROUP);
  toId_ = new wxRadioButton(this, kResetToId, T(kTextResetToId), at(25, 65), size(80, 10));
  resetEdit_ = new wxTextCtrl(this, kResetIdEdit, "", at(120, 63), size(65, 14), 0, digits);
  apply_ = new wxButton(this, kApply, T(kTextApply), at(190, 80), size(50, 14));

  new wxStaticBox(this, 1194, T(kTextRequestGroup), at(5, 110), size(255, 145));
  dateRange_ = new wxCheckBox(this, kDateRangeBox, T(kTextDateRange), at(15, 126), size(160, 10));
  startLabel_ = new wxStaticText(this, kStartLabel, T(kTextStart), at(25, 143), size(70, 8));
  endLabel_ = new wxStaticText(this, kEndLabel, T(kTextEnd), at(25, 164), size(70, 8));
  startPicker_ = new wxDatePickerCtrl(this, kStartPicker, wxDefaultDateTime, at(120, 140), size(60, 15), wxDP_DROPDOWN);
  endPicker_ = new wxDatePickerCtrl(this, kEndPicker, wxDefaultDateTime, at(120, 161), size(60, 15), wxDP_DROPDOWN);
  block_ = new wxCheckBox(this, kBlockBox, T(kTextBlock), at(15, 180), size(200, 10));
  blockLabel_ = new wxStaticText(this, kBlockLabel, T(kTextBlockFrom), at(25, 196), size(70, 8));
  blockEdit_ = new wxTextCtrl(this, kBlockIdEdit, "", at(120, 195), size(65, 14), 0, digits);
  new wxStaticLine(this, wxID_ANY, at(15, 215), size(235, 1));
  continue_ = new wxCheckBox(this, kContinueBox, T(kTextContinue), at(15, 220), size(190, 10));
  remove_ = new wxButton(this, kRemoveRequest, "<REQUEST ACTIVE:  Remove Current Request...>", at(35, 235),
                         size(195, 14));
  // The stock label: text 0 of the word files is another window's text here.
  ok_ = new wxButton(this, wxID_OK, wxEmptyString, at(155, 260), size(50, 14));
  cancel_ = new wxButton(this, wxID_CANCEL, T(kTextCancel), at(211, 260), size(50, 14));
  // Enter presses the default button, so a stray Enter closes the dialog without writing a
  // request.
  cancel_->SetDefault();

  // An id runs to 19 digits: each id box shows it whole at the window's font, with room
  // for the text cursor after it.
  for (wxTextCtrl* edit : {resetEdit_, blockEdit_}) {
    // The text width is turned into a control size, which adds the box's own borders. A box is
    // only widened: where the dialog units already give enough room, its size stays.
    const int needed = edit->GetSizeFromTextSize(edit->GetTextExtent(wxString(kWidestId)).x + kCursorRoom).x;
    if (needed > edit->GetSize().x) edit->SetSize(needed, edit->GetSize().y);
  }

  ok_->Bind(wxEVT_BUTTON, &CBrennarkStatusDlg::OnOk, this);
  cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); });
  apply_->Bind(wxEVT_BUTTON, &CBrennarkStatusDlg::OnApply, this);
  remove_->Bind(wxEVT_BUTTON, &CBrennarkStatusDlg::OnRemoveRequest, this);
  dateRange_->Bind(wxEVT_CHECKBOX, &CBrennarkStatusDlg::OnDateRangeBox, this);
  block_->Bind(wxEVT_CHECKBOX, &CBrennarkStatusDlg::OnBlockBox, this);
  toStart_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectResetToId(false); });
  toId_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectResetToId(true); });
  resetEdit_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    TakeChecks();
    TakeId(resetEdit_, resetId);
  });
  blockEdit_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    TakeChecks();
    TakeId(blockEdit_, blockId);
  });
}

void CBrennarkStatusDlg::Open() {
  dateRange_->Disable();
  BrennarkRequestRecord r;
  if (CBrennarkRequestState().Read(r)) {
    ShowLastId(true, r.LastMessageId);
    resetId = r.LastMessageId;
    resetEdit_->ChangeValue(std::to_string(resetId));
    // A record without a positive block start offers the last message id instead: BlockStartId 0
    // and LastMessageId 500 put 500 in the box.
    blockId = r.BlockStartId > 0 ? r.BlockStartId : r.LastMessageId;
    blockEdit_->ChangeValue(std::to_string(blockId));
    PutChecks();
    SetPickers(r);
    UpdateEnabledStates();
    remove_->Show(r.Mode != 0);
    SelectResetToId(true);
  } else {
    ShowLastId(false, 0);
    // Without a readable record there is nothing to change, so OK and the reset controls are
    // disabled and the title gets a note; cancel stays usable.
    for (wxWindow* w : std::initializer_list<wxWindow*>{ok_, resetGroup_, toStart_, toId_, apply_, resetEdit_})
      w->Disable();
    SetPickers(r);
    UpdateEnabledStates();
    remove_->Hide();
    SetTitle(GetTitle() + " : " + T(kTextUnreadable));
  }
}

void CBrennarkStatusDlg::SetPickers(const BrennarkRequestRecord& r) {
  startPicker_->SetValue(PickerValue(r.BeginDay, r.BeginMonth, r.BeginYear, 0));
  // The stored end is the day after the last one picked, so it is shown a day earlier: a stored 1
  // March 2023 shows as 28 February. OnOk adds the day again; if the two shifts differed, the end
  // would creep with each OK.
  endPicker_->SetValue(PickerValue(r.EndDay, r.EndMonth, r.EndYear, -kDaySeconds));
}

void CBrennarkStatusDlg::ShowLastId(bool readable, int64_t id) {
  if (!readable) lastId_->SetLabel(T(kTextUnreadable));
  else if (id < 0) lastId_->SetLabel(std::to_string(id) + " (" + T(kTextFromStart) + ")");
  else lastId_->SetLabel(std::to_string(id));
}

void CBrennarkStatusDlg::TakeChecks() {
  dateRangeOption = dateRange_->GetValue() ? 1 : 0;
  continueOption = continue_->GetValue() ? 1 : 0;
  blockOption = block_->GetValue() ? 1 : 0;
}

// Overwrites the ticks with the members, so a handler calls TakeChecks first; otherwise a tick
// made since would be undone.
void CBrennarkStatusDlg::PutChecks() {
  dateRange_->SetValue(dateRangeOption != 0);
  continue_->SetValue(continueOption != 0);
  block_->SetValue(blockOption != 0);
}

void CBrennarkStatusDlg::UpdateEnabledStates() {
  const bool range = dateRangeOption != 0, blocks = blockOption != 0;
  for (wxWindow* w : std::initializer_list<wxWindow*>{startLabel_, endLabel_, startPicker_, endPicker_})
    w->Enable(range);
  blockLabel_->Enable(blocks);
  blockEdit_->Enable(blocks);
  // Continue only qualifies one of the two kinds of request: OnOk reads it when a date range or a
  // block is chosen.
  continue_->Enable(range || blocks);
}

void CBrennarkStatusDlg::SelectResetToId(bool toId) {
  resetEdit_->Enable(toId);
  toId_->SetValue(toId);
  toStart_->SetValue(!toId);
}

void CBrennarkStatusDlg::TakeId(wxTextCtrl* edit, int64_t& value) {
  std::string text = std::string(edit->GetValue().mb_str(wxCSConv(wxFONTENCODING_CP1252)));
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole trimmed text must be one number that fits: " 42 " gives 42, while twenty nines are
  // out of range and leave value as it was. A minus sign is accepted, so a stored id of -1 shown
  // in the edit is read back unchanged.
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
    value = parsed;
  } else {
    // Empty, or too long for an id: the value stays and the edit shows it again.
    edit->ChangeValue(std::to_string(value));
  }
}

bool CBrennarkStatusDlg::Ask(const wxString& text) {
  const wxString caption = T(kTextQuestionCaption);
  if (confirm_) return confirm_(text, caption);
  return wxMessageBox(text, caption, wxOK | wxCANCEL | wxICON_WARNING, this) == wxOK;
}

void CBrennarkStatusDlg::OnDateRangeBox(wxCommandEvent&) {
  TakeChecks();
  // Cleared after the ticks are taken and before they are put back, so a click on the date range
  // box always leaves the block box unticked and the continue tick as it was.
  blockOption = 0;
  PutChecks();
  UpdateEnabledStates();
}

void CBrennarkStatusDlg::OnBlockBox(wxCommandEvent&) {
  TakeChecks();
  continueOption = 0;
  PutChecks();
  UpdateEnabledStates();
}

void CBrennarkStatusDlg::OnApply(wxCommandEvent&) {
  TakeChecks();
  // The edit may still have the focus: its number counts as it stands.
  TakeId(resetEdit_, resetId);
  // -1 stands for the start; resetId replaces it only once the reset to an id is confirmed.
  // Declining either question returns before the record is touched.
  int64_t id = -1;
  if (toStart_->GetValue()) {
    if (!Ask(T(kTextResetToStartQuestion))) return;
  } else {
    if (!Ask(U(FormatText(Txt(kTextResetToIdQuestion), resetId)))) return;
    id = resetId;
  }
  // Read anew, so the write changes LastMessageId alone and keeps the other fields as they are
  // stored now, not as they were when the dialog opened.
  const CBrennarkRequestState state;
  BrennarkRequestRecord r;
  if (!state.Read(r)) {
    ShowLastId(false, 0);
    return;
  }
  r.LastMessageId = id;
  state.Write(r);
  // The label shows what a second read finds, not what was asked for, so a write that did not take
  // can be seen.
  const bool readBack = state.Read(r);
  ShowLastId(readBack, r.LastMessageId);
}

void CBrennarkStatusDlg::OnRemoveRequest(wxCommandEvent&) {
  if (!Ask(T(kTextRemoveQuestion))) return;
  const CBrennarkRequestState state;
  BrennarkRequestRecord r;
  if (!state.Read(r)) return;
  // Mode 0 means no request, the state in which Open hides the remove button. The dates and the
  // block start stay in the record and fill the controls next time.
  r.Mode = 0;
  r.LowerMessageId = -1;
  state.Write(r);
  remove_->Hide();
}

void CBrennarkStatusDlg::OnOk(wxCommandEvent&) {
  TakeChecks();
  TakeId(blockEdit_, blockId);
  const CBrennarkRequestState state;
  BrennarkRequestRecord r;
  if (!state.Read(r)) return;
  PickedDate(startPicker_, 0, r.BeginDay, r.BeginMonth, r.BeginYear);
  PickedDate(endPicker_, kDaySeconds, r.EndDay, r.EndMonth, r.EndYear);
  // The mode is built afresh: 1 is a date range, 2 the same with continue, 3 a block, 4 a block
  // with continue. With neither box ticked it stays 0, which ends an active request.
  r.Mode = 0;
  if (dateRangeOption) {
    r.Mode = continueOption ? 2 : 1;
    r.LowerMessageId = -1;
  }
  // Tested after the date range, so the block wins when both options are set: with continue the
  // mode becomes 2, then 4.
  if (blockOption) {
    r.Mode = continueOption ? 4 : 3;
    r.LowerMessageId = -1;
    r.BlockStartId = blockId;
  }
  state.Write(r);
  Finish(wxID_OK);
}

void CBrennarkStatusDlg::Finish(int code) {
  // EndModal is valid only while the dialog runs modally. Shown any other way, the dialog is
  // hidden with its return code set, and the object is not destroyed here.
  if (IsModal()) {
    EndModal(code);
  } else {
    SetReturnCode(code);
    Hide();
  }
}

}  // namespace dh
