// Small helpers shared by the dialogs: the plain error box, date and time pickers set from
// program seconds or packed times, and the option check list. The decisions live in
// core/dialog_helpers.h; this side only moves values in and out of the controls.
#pragma once

#include <cstdint>
#include <string>

#include "core/config_record.h"
#include "core/dialog_helpers.h"
#include "platform/textformat.h"

class wxWindow;
class wxListCtrl;

namespace dh {

// Shows the text (at most 1,023 bytes) in a message box with the caption "Error".
void ShowErrorText(wxWindow* window, const std::string& text);
// The format is checked against the arguments (it may be a numbered text).
template <typename... A>
void ShowErrorBox(wxWindow* window, const std::string& format, const A&... args) {
  ShowErrorText(window, FormatText(format, args...));
}

// A picker is a wxDatePickerCtrl or a wxTimePickerCtrl; a null picker gives the defaults.
void GetDatePickerDate(wxWindow* picker, PickerDate3* out);
void GetDatePickerDateById(wxWindow* window, int controlId, PickerDate3* out);
int64_t DatePickerToDayStart(wxWindow* picker);
int32_t DatePickerToSecondsOfDay(wxWindow* picker);
// out = {second, minute, hour}; {0, 0, 0} when the control does not exist.
void GetDatePickerTimeById(wxWindow* window, int controlId, uint8_t out[3]);
// timeStyle: the picker shows the time of day (a time picker) rather than the date.
void SetDatePickerFromSeconds(int64_t seconds, wxWindow* picker, bool timeStyle);
void SetDatePickerFromPacked(uint8_t* packed, wxWindow* picker, bool timeStyle);
void SetDatePickerFromPackedById(uint8_t* packed, wxWindow* window, int controlId, bool timeStyle);

// A one-column check-box list of the four data-file kinds, checked by the mask (the
// configuration's default data-file kinds).
void InitOptionChecklist(wxListCtrl* list, uint16_t mask);
// The same, checked by field 62 of the configuration record.
void InitOptionChecklist(wxListCtrl* list, const ConfigRecord& record);
void SetChecklistBits(wxListCtrl* list, uint16_t mask);
uint16_t GetChecklistBits(wxListCtrl* list);

}  // namespace dh
