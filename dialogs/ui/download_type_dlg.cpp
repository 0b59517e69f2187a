/*
 * Lets the user set up a forced download in one of two dialogs and writes the result into the
 * caller's ForcedDownloadRequest. Both copy the record into members and controls first, keep the
 * members current while the user works, and store the choices back in OnOk, once the number edits
 * have passed. Both use CDownloadTimeControls for the start time: Attach has to run before
 * SetWait, which uses the control pointers it finds. The record, its entry and the images are
 * reached through pointers while the dialog is open, so they must outlive it.
 */
#include "dialogs/ui/download_type_dlg.h"
#include "dialogs/ui/chooser_box.h"

#include <limits>

#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "core/ui/dialog_helpers.h"
#include "dialogs/download_choices.h"
#include "dialogs/ui/choice_dialogs.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/textformat.h"
#include "shell/entry_archive.h"

namespace dh {

namespace {

constexpr int kPeriodImage = 52;
// The index is the chooser's entry; period_ holds the same in seconds, so entry 2 means 12 x 3600
// = 43,200.
constexpr int kPeriodHours[5] = {3, 6, 12, 24, 48};
// The place in this list is the power of 60 that JoinSeconds applies: 0 gives 1 second, 1 gives
// 60, 2 gives 3,600.
constexpr int kUnitTexts[3] = {193, 194, 665};

// The years the request bytes and packed times can carry.
void LimitDateRange(wxDatePickerCtrl* picker) {
  picker->SetRange(wxDateTime(1, wxDateTime::Jan, 1970), wxDateTime(31, wxDateTime::Dec, 2155));
}

// A control of a template, or one made here when the template is missing.
struct Spec {
  char kind;  // b box, r radio (g: first of a group), c check, t text, e edit, h choice, i image combo,
              // d date, m time, p button
  int id, x, y, w, h;
};

// Creates the controls in table order, which is also their tab order and decides which radio
// buttons form a group. Positions are dialog units, converted through the window's font, so
// CreateDialogByHand has to come first.
void BuildByHand(wxDialog* dialog, wxWindow* parent, int width, int height, std::initializer_list<Spec> specs) {
  CreateDialogByHand(dialog, parent, width, height, wxCAPTION | wxSYSTEM_MENU);
  for (const Spec& s : specs) {
    const wxPoint at = dialog->ConvertDialogToPixels(wxPoint(s.x, s.y));
    const wxSize size = dialog->ConvertDialogToPixels(wxSize(s.w, s.h));
    const wxString name = wxString::Format("%d", s.id);
    wxWindow* w = nullptr;
    switch (s.kind) {
      case 'b': w = new wxStaticBox(dialog, s.id, "", at, size); break;
      case 'g': w = new wxRadioButton(dialog, s.id, "", at, size, wxRB_GROUP); break;
      case 'r': w = new wxRadioButton(dialog, s.id, "", at, size); break;
      case 'c': w = new wxCheckBox(dialog, s.id, "", at, size); break;
      case 't': w = new wxStaticText(dialog, s.id, "", at, size); break;
      case 'e': w = new wxTextCtrl(dialog, s.id, "", at, size); break;
      case 'h': w = new wxChoice(dialog, s.id, at, size); break;
      case 'i': w = new CChooserBitmapComboBox(dialog, s.id, at, size); break;
      case 'd': w = new wxDatePickerCtrl(dialog, s.id, wxDefaultDateTime, at, size, wxDP_DROPDOWN); break;
      case 'm': w = new wxTimePickerCtrl(dialog, s.id, wxDefaultDateTime, at, size); break;
      case 'p': w = new wxButton(dialog, s.id, "", at, size); break;
    }
    if (w) w->SetName(name);
  }
}

// Six entries spliced into an initializer list. The box is 64 high, so y = 92 ends at 156, above
// buttons at 164, and y = 102 ends at 166, above buttons at 174. The 'g' starts a radio group
// separate from the download types listed before it.
#define WAIT_GROUP_SPECS(y)                                                                                        \
  {'b', 1123, 7, y, 246, 64}, {'g', 1124, 14, y + 12, 60, 12}, {'r', 1125, 14, y + 28, 60, 12},                   \
      {'m', 1127, 80, y + 26, 60, 14}, {'d', 1131, 144, y + 26, 70, 14}, {'p', 1126, 80, y + 44, 80, 14}

template <typename T>
T* Get(wxWindow* d, int id) {
  return TemplateControl<T>(d, id);
}

// The largest value of a unit that keeps now + value x 60^unit inside a 32-bit time.
long MaxValueFor(int unit) {
  // With now at 1,800,000,000 the room is 347,483,647 seconds: in hours that allows 96,523, while
  // in seconds and minutes the cap of kMaxDurationValue applies. The clamp also keeps the limit at
  // 1 or more as the room runs out.
  const int64_t now = Config().GetTimeStamp();
  const int64_t room = (int64_t(std::numeric_limits<int32_t>::max()) - now) / JoinSeconds(1, unit);
  return long(std::clamp<int64_t>(room, 1, kMaxDurationValue));
}

// Runs a check of an edit as it leaves: after the focus has moved, once, not again while
// its own error box takes the focus away.
void BindLeaveCheck(wxTextCtrl* edit, bool& checking, std::function<void()> check) {
  // Skip lets the edit's own focus handling finish. A dialog's edits share checking, which is set
  // before the check is queued and cleared after it, so a second edit left meanwhile starts
  // nothing new. It is held by reference and must live as long as the edit, whose destruction
  // drops a queued call.
  edit->Bind(wxEVT_KILL_FOCUS, [edit, &checking, check](wxFocusEvent& e) {
    e.Skip();
    if (checking) return;
    checking = true;
    edit->CallAfter([&checking, check] {
      check();
      checking = false;
    });
  });
}

}  // namespace

// ---- the start time ---------------------------------------------------------------------------

void CDownloadTimeControls::Attach(wxDialog* dialog, wxImageList* images, ForcedDownloadRequest* record) {
  // Finds the six controls, shows the record's start time and binds the clicks. Nothing is enabled
  // or disabled here; the caller's SetWait does that next.
  group = Get<wxStaticBox>(dialog, 1123);
  atOnce = Get<wxRadioButton>(dialog, 1124);
  waitUntil = Get<wxRadioButton>(dialog, 1125);
  time = Get<wxTimePickerCtrl>(dialog, 1127);
  date = Get<wxDatePickerCtrl>(dialog, 1131);
  powerWindows = Get<wxButton>(dialog, 1126);
  group->SetLabel(WordText(1036));
  atOnce->SetLabel(WordText(1037));
  waitUntil->SetLabel(WordText(1038));
  powerWindows->SetLabel(WordText(1041));
  LimitDateRange(date);
  SetDatePickerFromSeconds(record->startTime, time, true);
  SetDatePickerFromSeconds(record->startTime, date, false);
  atOnce->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetWait(0, powerAllowed_); });
  waitUntil->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetWait(1, powerAllowed_); });
  powerWindows->Bind(wxEVT_BUTTON, [this, dialog, images, record](wxCommandEvent&) {
    CPowerWindowsDlg windows(dialog, images, record->entry->LoggerId, record->entry->ModelCode);
    if (windows.ShowModal() != 1 || !windows.Chosen()) return;
    // The date stays; the time is a minute after the window opens.
    SetDatePickerFromSeconds(PowerWindowWaitTime(*windows.Chosen()), time, true);
  });
}

// Sets the radio buttons, the enabling and both members together. Wait 1 opens the pickers, and
// the power windows button too if allowed; wait 0 disables all three.
void CDownloadTimeControls::SetWait(int wait, bool powerWindowsAllowed) {
  wait_ = wait;
  powerAllowed_ = powerWindowsAllowed;
  (wait == 1 ? waitUntil : atOnce)->SetValue(true);
  time->Enable(wait == 1);
  date->Enable(wait == 1);
  powerWindows->Enable(wait == 1 && powerWindowsAllowed);
}

// Midnight of the date plus the seconds into the day: 14:30 adds 52,200. Disabled pickers keep
// their values, so this answers a time for wait 0 as well.
int64_t CDownloadTimeControls::StartTime() const { return DatePickerToDayStart(date) + DatePickerToSecondsOfDay(time); }

// ---- Select Download Type --------------------------------------------------------------------

CSelectDownloadTypeDlg::CSelectDownloadTypeDlg(wxWindow* parent, ForcedDownloadRequest* record, wxImageList* images,
                                               int runMode)
    : record_(record), runMode_(runMode) {
  type_ = record->type == kDownloadManualFile ? 1 : 0;
  period_ = record->length;
  multiple_ = record->multiple;
  SplitSeconds(record->duration, durationValue_, durationUnit_);
  SplitSeconds(record->interval, intervalValue_, intervalUnit_);

  // loaded turns false at the first missing control, and then the whole window is made by hand;
  // the Get calls below rely on every listed control being there.
  bool loaded = LoadDialogFromTemplate(this, parent, 229);
  for (int id : {1027, 1028, 1068, 1067, 1110, 1116, 1056, 1117, 1118, 1114, 1115, 1077, 1113, 1123, 1124, 1125, 1127,
                 1131, 1126, 1, 2})
    loaded = loaded && Control(id);
  if (!loaded)
    BuildByHand(this, parent, 260, 186,
                {{'b', 1077, 7, 7, 122, 62}, {'g', 1027, 14, 19, 108, 12}, {'r', 1028, 14, 33, 50, 12},
                 {'i', 1068, 66, 32, 58, 14}, {'h', 1067, 66, 32, 58, 14}, {'b', 1113, 134, 7, 119, 80},
                 {'c', 1110, 140, 19, 108, 12}, {'t', 1114, 140, 35, 100, 10}, {'e', 1116, 140, 46, 40, 12},
                 {'h', 1117, 184, 45, 62, 14}, {'t', 1115, 140, 61, 100, 10}, {'e', 1056, 140, 72, 40, 12},
                 {'h', 1118, 184, 71, 62, 14}, WAIT_GROUP_SPECS(92), {'p', 1, 138, 164, 55, 14},
                 {'p', 2, 198, 164, 55, 14}});
  update_ = Get<wxRadioButton>(this, 1027);
  manual_ = Get<wxRadioButton>(this, 1028);
  periodImages_ = Get<wxBitmapComboBox>(this, 1068);
  periodPlain_ = Get<wxChoice>(this, 1067);
  multipleBox_ = Get<wxCheckBox>(this, 1110);
  intervalEdit_ = Get<wxTextCtrl>(this, 1116);
  durationEdit_ = Get<wxTextCtrl>(this, 1056);
  intervalUnits_ = Get<wxChoice>(this, 1117);
  durationUnits_ = Get<wxChoice>(this, 1118);
  intervalLabel_ = Get<wxStaticText>(this, 1114);
  durationLabel_ = Get<wxStaticText>(this, 1115);

  SetTitle(WordText(1011));
  Get<wxStaticBox>(this, 1077)->SetLabel(WordText(901));
  update_->SetLabel(WordText(902));
  manual_->SetLabel(WordText(903));
  Get<wxStaticBox>(this, 1113)->SetLabel(WordText(1025));
  multipleBox_->SetLabel(WordText(1026));
  intervalLabel_->SetLabel(WordText(1027));
  durationLabel_->SetLabel(WordText(1028));
  wxButton* ok = Get<wxButton>(this, 1);
  SetUpOkCancel(this, ok, Get<wxButton>(this, 2));
  ok->SetDefault();
  (type_ == 1 ? manual_ : update_)->SetValue(true);

  periodImages_->Show(runMode_ != 2);
  periodPlain_->Show(runMode_ == 2);
  for (int i = 0; i < 5; ++i) {
    const wxString text = FromStoredText(FormatText(Txt(904), kPeriodHours[i]));
    // With no image list, or one too short for kPeriodImage, the entry gets an empty bitmap and
    // shows its text only.
    wxBitmap image = images && kPeriodImage < images->GetImageCount() ? images->GetBitmap(kPeriodImage) : wxBitmap();
    periodImages_->Append(text, image);
    periodPlain_->Append(text);
    // A record length of 21,600 selects entry 1, 6 hours. A length matching no entry leaves the
    // chooser without a selection, and period_ keeps it until the user picks another.
    if (kPeriodHours[i] * 3600 == period_) {
      periodImages_->SetSelection(i);
      periodPlain_->SetSelection(i);
    }
  }
  PeriodChooser()->Enable(type_ == 1);
  for (wxChoice* units : {intervalUnits_, durationUnits_})
    for (int t : kUnitTexts) units->Append(WordText(t));
  durationUnits_->SetSelection(durationUnit_);
  intervalUnits_->SetSelection(intervalUnit_);
  durationEdit_->ChangeValue(wxString::Format("%d", durationValue_));
  intervalEdit_->ChangeValue(wxString::Format("%d", intervalValue_));
  durationEdit_->SetMaxLength(kNumberEditMaxLength);
  intervalEdit_->SetMaxLength(kNumberEditMaxLength);
  multipleBox_->SetValue(multiple_ == 1);
  EnableMultiple();
  when_.Attach(this, images, record_);
  when_.SetWait(record_->wait == 1 ? 1 : 0, true);

  update_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
    type_ = 0;
    PeriodChooser()->Disable();
  });
  manual_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
    type_ = 1;
    PeriodChooser()->Enable();
  });
  // Serves both choosers; the range test drops an event without a selection, whose index is -1.
  auto onPeriod = [this](wxCommandEvent& e) {
    if (e.GetSelection() >= 0 && e.GetSelection() < 5) period_ = kPeriodHours[e.GetSelection()] * 3600;
  };
  periodImages_->Bind(wxEVT_COMBOBOX, onPeriod);
  periodPlain_->Bind(wxEVT_CHOICE, onPeriod);
  multipleBox_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    multiple_ = multipleBox_->GetValue() ? 1 : 0;
    EnableMultiple();
  });
  // A new unit changes the limit of the number beside it; the check for that comes on OK or when
  // the edit is next left.
  intervalUnits_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { intervalUnit_ = e.GetSelection(); });
  durationUnits_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { durationUnit_ = e.GetSelection(); });
  BindLeaveCheck(durationEdit_, checking_, [this] { CheckEdit(durationEdit_); });
  BindLeaveCheck(intervalEdit_, checking_, [this] { CheckEdit(intervalEdit_); });
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
}

wxControlWithItems* CSelectDownloadTypeDlg::PeriodChooser() const {
  return runMode_ == 2 ? static_cast<wxControlWithItems*>(periodPlain_) : static_cast<wxControlWithItems*>(periodImages_);
}

void CSelectDownloadTypeDlg::EnableMultiple() {
  const bool on = multiple_ == 1;
  for (wxWindow* w : std::initializer_list<wxWindow*>{intervalEdit_, durationEdit_, intervalUnits_, durationUnits_,
                                                      intervalLabel_, durationLabel_})
    w->Enable(on);
}

// value refers to the member that OnOk later joins with its unit, and label names the field for
// the message. The limit is worked out at each call because both the unit and the current time
// move it.
bool CSelectDownloadTypeDlg::CheckEdit(wxTextCtrl* edit) {
  const bool duration = edit == durationEdit_;
  int& value = duration ? durationValue_ : intervalValue_;
  const int unit = duration ? durationUnit_ : intervalUnit_;
  const std::string label = Txt(duration ? 1028 : 1027);
  // 999,999 of a unit, and never so many seconds that a time added to now leaves 32 bits.
  return ValidateNumberEdit(edit, MaxValueFor(unit), 1, false, true, value, Txt(547), &label);
}

void CSelectDownloadTypeDlg::OnOk() {
  // With multiple off the edits are disabled and skipped. Otherwise the second check runs only if
  // the first passes, so one error is shown at a time; a failure leaves the dialog open and the
  // record untouched.
  if (multiple_ == 1 && (!CheckEdit(durationEdit_) || !CheckEdit(intervalEdit_))) return;
  record_->type = int8_t(type_);
  record_->length = period_;
  record_->multiple = uint8_t(multiple_);
  // Back to seconds: 90 in unit 1 gives 90 x 60 = 5,400.
  record_->duration = int32_t(JoinSeconds(durationValue_, durationUnit_));
  record_->interval = int32_t(JoinSeconds(intervalValue_, intervalUnit_));
  record_->wait = uint8_t(when_.Wait());
  record_->startTime = int32_t(when_.StartTime());
  EndModal(1);
}

// ---- Select SMS Download Type ----------------------------------------------------------------

CSelectSmsDownloadTypeDlg::CSelectSmsDownloadTypeDlg(wxWindow* parent, ForcedDownloadRequest* record,
                                                     wxImageList* images, bool multiple, int runMode)
    : record_(record), multiple_(multiple) {
  // A DataType of 0 is filled in before UpdateControls needs it. This writes to the entry itself,
  // so it stays even when the dialog is cancelled.
  if (record_->entry->DataType == 0) record_->entry->DataType = GetLoggerDataType(*record_->entry);
  choice_ = IsSmsDownloadType(record->type) ? record->type : kDownloadSmsUpdate;
  length_ = std::clamp<int32_t>(record->length, 1, kMaxBlockSamples);
  // The record's daysBack counts only for kDownloadSmsMissing; any other choice starts from 30.
  daysBack_ = choice_ == kDownloadSmsMissing ? record->daysBack : 30;

  bool loaded = LoadDialogFromTemplate(this, parent, 230);
  for (int id : {1077, 1094, 1095, 1102, 1119, 1184, 1104, 1105, 1106, 1107, 1160, 1090, 1103, 1108, 1123, 1124, 1125,
                 1127, 1131, 1126, 1, 2})
    loaded = loaded && Control(id);
  if (!loaded)
    BuildByHand(this, parent, 260, 196,
                {{'b', 1077, 7, 7, 122, 90}, {'g', 1094, 14, 19, 108, 12}, {'r', 1095, 14, 33, 108, 12},
                 {'r', 1102, 14, 47, 108, 12}, {'r', 1119, 14, 61, 108, 12}, {'r', 1184, 14, 75, 108, 12},
                 {'b', 1104, 134, 7, 119, 90}, {'t', 1105, 140, 19, 40, 10}, {'d', 1090, 182, 17, 66, 14},
                 {'t', 1106, 140, 37, 40, 10}, {'m', 1103, 182, 35, 66, 14}, {'t', 1107, 140, 55, 40, 10},
                 {'e', 1108, 182, 53, 30, 12}, {'t', 1160, 216, 55, 34, 10}, WAIT_GROUP_SPECS(102),
                 {'p', 1, 138, 174, 55, 14}, {'p', 2, 198, 174, 55, 14}});
  // The order follows the download types from kDownloadSmsUpdate up: radio i means
  // kDownloadSmsUpdate + i, and UpdateControls subtracts the same to find the radio. A type added
  // in the middle has to be added at the same place in both arrays.
  const int radioIds[5] = {1094, 1095, 1102, 1119, 1184};
  const int radioTexts[5] = {902, 1010, 1020, 1034, 1198};
  for (int i = 0; i < 5; ++i) {
    radios_[i] = Get<wxRadioButton>(this, radioIds[i]);
    radios_[i]->SetLabel(WordText(radioTexts[i]));
    radios_[i]->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) {
      choice_ = kDownloadSmsUpdate + i;
      UpdateControls();
    });
  }
  requestGroup_ = Get<wxStaticBox>(this, 1104);
  dateLabel_ = Get<wxStaticText>(this, 1105);
  timeLabel_ = Get<wxStaticText>(this, 1106);
  lengthLabel_ = Get<wxStaticText>(this, 1107);
  unitLabel_ = Get<wxStaticText>(this, 1160);
  requestDate_ = Get<wxDatePickerCtrl>(this, 1090);
  requestTime_ = Get<wxTimePickerCtrl>(this, 1103);
  lengthEdit_ = Get<wxTextCtrl>(this, 1108);
  lengthEdit_->SetMaxLength(kNumberEditMaxLength);
  LimitDateRange(requestDate_);

  SetTitle(WordText(1012));
  Get<wxStaticBox>(this, 1077)->SetLabel(WordText(901));
  requestGroup_->SetLabel(WordText(1021));
  dateLabel_->SetLabel(WordText(1022));
  timeLabel_->SetLabel(WordText(1023));
  lengthLabel_->SetLabel(WordText(1024));
  wxButton* ok = Get<wxButton>(this, 1);
  SetUpOkCancel(this, ok, Get<wxButton>(this, 2));
  ok->SetDefault();

  const RequestDate& d = record->date;
  // A zero in any part means no date was set, and the picker keeps its own. Otherwise 124 becomes
  // the year 2024.
  if (d.yearsSince1900 != 0 && d.month != 0 && d.day != 0)
    SetDatePickerFromSeconds(DateToDayStart(1900 + d.yearsSince1900, d.month, d.day), requestDate_, false);
  SetDatePickerFromSeconds(HmsToSeconds(record->time.hour, record->time.minute, record->time.second), requestTime_,
                           true);
  UpdateControls();
  when_.Attach(this, images, record_);
  // With multiple_ set, the power windows button stays disabled even while waiting.
  when_.SetWait(record_->wait == 1 ? 1 : 0, !multiple_);

  BindLeaveCheck(lengthEdit_, checking_, [this] { ValidateLength(); });
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
}

// Takes the look of the request group from SmsControlState. The returned choice may differ from
// the one asked for, so it is stored before the radio button and the length text are set from it.
void CSelectSmsDownloadTypeDlg::UpdateControls() {
  const SmsControls c = SmsControlState(choice_, record_->entry->DataType, multiple_);
  choice_ = c.choice;
  radios_[1]->Enable(c.dayRadio);
  radios_[2]->Enable(c.blockRadio);
  radios_[3]->Enable(c.missingRadio);
  radios_[choice_ - kDownloadSmsUpdate]->SetValue(true);
  requestGroup_->Enable(c.group);
  dateLabel_->Enable(c.dateLabel);
  requestDate_->Enable(c.datePicker);
  timeLabel_->Enable(c.timeLabel);
  requestTime_->Enable(c.timePicker);
  lengthLabel_->Enable(c.lengthLabel);
  lengthEdit_->Enable(c.lengthEdit);
  unitLabel_->Enable(c.unitLabel);
  dateLabel_->SetLabel(WordText(c.dateLabelText));
  lengthLabel_->SetLabel(WordText(c.lengthLabelText));
  unitLabel_->SetLabel(WordText(c.unitLabelText));
  // One edit serves two numbers; ValidateLength has to pick the same one, or a day count would end
  // up in length_.
  lengthEdit_->ChangeValue(wxString::Format("%d", c.editShowsDaysBack ? daysBack_ : length_));
}

bool CSelectSmsDownloadTypeDlg::ValidateLength() {
  int& value = choice_ == kDownloadSmsMissing ? daysBack_ : length_;
  const std::string label = ToStoredText(lengthLabel_->GetLabel());
  return ValidateNumberEdit(lengthEdit_, kMaxBlockSamples, 1, false, true, value, Txt(547), &label);
}

void CSelectSmsDownloadTypeDlg::OnOk() {
  if (!ValidateLength()) return;
  // Made for every choice, since its values are read further down, but shown only for a real-time
  // request. Cancelling it returns to this dialog with the record unchanged.
  CRealTimeDataRequestDlg realTime(this);
  if (choice_ == kDownloadSmsRealTime && realTime.ShowModal() != 1) return;
  record_->type = int8_t(choice_);
  PickerDate3 d;
  GetDatePickerDate(requestDate_, &d);
  record_->date = {d.yearsSince1900, d.month, d.day};
  const int32_t t = DatePickerToSecondsOfDay(requestTime_);
  // For example, 52,245 seconds split into 14, 30 and 45.
  record_->time = {uint8_t(t / 3600), uint8_t(t / 60 % 60), uint8_t(t % 60)};
  record_->length = length_;
  record_->daysBack = daysBack_;
  record_->wait = uint8_t(when_.Wait());
  record_->startTime = int32_t(when_.StartTime());
  if (choice_ == kDownloadSmsRealTime) {
    record_->realTimeDuration = uint8_t(realTime.Duration());
    record_->realTimeFrequency = uint8_t(realTime.Frequency());
    record_->realTimeMask = realTime.ChannelMask();
  }
  EndModal(1);
}

}  // namespace dh
