/*
 * Moves values between wxWidgets controls and the program's own date, time and option-mask forms.
 * Reading a picker goes through one type test that accepts a date or a time picker, after which
 * the callers take the fields they need. Writing first turns seconds or a packed time into a
 * PickerDateTime and then sets the control. The check list keeps an option's bit as its row's item
 * data, so InitOptionChecklist has to fill the list before the bits are set or read back.
 */
#include "core/ui/dialog_helpers.h"

#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/strconv.h>
#include <wx/timectrl.h>

#include "core/language_text.h"
#include "platform/bytes.h"

namespace dh {

namespace {

// Decodes the bytes as code page 1252, up to the first zero byte because c_str() passes no length.
wxString FromStored(const std::string& text) { return wxString(text.c_str(), wxCSConv(wxFONTENCODING_CP1252)); }

wxWindow* Child(wxWindow* window, int id) { return window ? window->FindWindow(id) : nullptr; }

void SetPicker(wxWindow* picker, const PickerDateTime& v, bool timeStyle) {
  if (!picker) return;
  // wxDateTime counts months from 0, so March goes in as 2. The date is built before the control's
  // kind is known, so v needs a valid date even for a time picker.
  const wxDateTime when(wxDateTime::wxDateTime_t(v.day), wxDateTime::Month(v.month - 1), v.year,
                        wxDateTime::wxDateTime_t(v.hour), wxDateTime::wxDateTime_t(v.minute),
                        wxDateTime::wxDateTime_t(v.second));
  if (auto* tp = dynamic_cast<wxTimePickerCtrl*>(picker)) {
    tp->SetTime(v.hour, v.minute, v.second);
  } else if (auto* dp = dynamic_cast<wxDatePickerCtrl*>(picker)) {
    (void)timeStyle;  // a date picker shows the date whatever the style asked
    dp->SetValue(when);
  }
}

// A null picker fails both casts and gives false, as does a control of another kind or a picker
// holding no valid date.
bool PickerValue(wxWindow* picker, wxDateTime* out) {
  if (auto* tp = dynamic_cast<wxTimePickerCtrl*>(picker)) {
    *out = tp->GetValue();
    return out->IsValid();
  }
  if (auto* dp = dynamic_cast<wxDatePickerCtrl*>(picker)) {
    *out = dp->GetValue();
    return out->IsValid();
  }
  return false;
}

}  // namespace

void ShowErrorText(wxWindow* window, const std::string& text) {
  // Code page 1252 uses one byte per character, so the cut cannot split one.
  const std::string shown = text.size() > 1023 ? text.substr(0, 1023) : text;
  wxMessageBox(FromStored(shown), "Error", wxOK | wxICON_ERROR, window);
}

void GetDatePickerDate(wxWindow* picker, PickerDate3* out) {
  *out = PickerDate3{};
  wxDateTime v;
  if (!picker || !PickerValue(picker, &v)) return;
  out->day = uint8_t(v.GetDay());
  out->month = uint8_t(v.GetMonth() + 1);
  // One byte covers 1900 to 2155; 2024 is stored as 124.
  out->yearsSince1900 = uint8_t(v.GetYear() - 1900);
}

void GetDatePickerDateById(wxWindow* window, int controlId, PickerDate3* out) {
  GetDatePickerDate(Child(window, controlId), out);
}

int64_t DatePickerToDayStart(wxWindow* picker) {
  PickerDate3 d;
  GetDatePickerDate(picker, &d);
  return PickerDayStart(1900 + d.yearsSince1900, d.month, d.day);
}

int32_t DatePickerToSecondsOfDay(wxWindow* picker) {
  wxDateTime v;
  if (!picker || !PickerValue(picker, &v)) return 0;
  return PickerSecondsOfDay(v.GetHour(), v.GetMinute(), v.GetSecond());
}

void GetDatePickerTimeById(wxWindow* window, int controlId, uint8_t out[3]) {
  // Cleared first, so the early return below leaves midnight.
  out[0] = out[1] = out[2] = 0;
  wxDateTime v;
  wxWindow* picker = Child(window, controlId);
  if (!picker || !PickerValue(picker, &v)) return;
  out[0] = uint8_t(v.GetSecond());
  out[1] = uint8_t(v.GetMinute());
  out[2] = uint8_t(v.GetHour());
}

void SetDatePickerFromSeconds(int64_t seconds, wxWindow* picker, bool timeStyle) {
  SetPicker(picker, PickerFromSeconds(seconds), timeStyle);
}

void SetDatePickerFromPacked(uint8_t* packed, wxWindow* picker, bool timeStyle) {
  SetPicker(picker, CorrectPackedForPicker(packed), timeStyle);
}

void SetDatePickerFromPackedById(uint8_t* packed, wxWindow* window, int controlId, bool timeStyle) {
  SetDatePickerFromPacked(packed, Child(window, controlId), timeStyle);
}

void InitOptionChecklist(wxListCtrl* list, uint16_t mask) {
  if (!list) return;
  list->Freeze();
  // ClearAll drops the column along with the rows, which is why it is inserted again below.
  list->ClearAll();
  list->EnableCheckBoxes(true);
  // Ten twelfths of the client width: 240 pixels give a column of 200.
  const int width = list->GetClientSize().GetWidth() * 10 / 12;
  list->InsertColumn(0, wxString(), wxLIST_FORMAT_LEFT, width);
  long row = 0;
  for (const auto& e : OptionChecklistEntries()) {
    const long at = list->InsertItem(row++, FromStored(Txt(e.textNumber)));
    list->SetItemData(at, e.bit);
    list->CheckItem(at, (mask & e.bit) != 0);
  }
  list->Thaw();
}

void InitOptionChecklist(wxListCtrl* list, const ConfigRecord& record) {
  // A record without this field gives mask 0, which leaves the rows unchecked.
  const uint8_t* field = record.Field(62);
  InitOptionChecklist(list, field ? GetU16(field) : 0);
}

void SetChecklistBits(wxListCtrl* list, uint16_t mask) {
  if (!list) return;
  for (long i = 0; i < list->GetItemCount(); ++i)
    list->CheckItem(i, ChecklistEntryChecked(uint16_t(list->GetItemData(i)), mask));
}

uint16_t GetChecklistBits(wxListCtrl* list) {
  // Bits come from the item data, not the row number: checked rows holding 1 and 4 give 5.
  uint16_t bits = 0;
  if (!list) return 0;
  for (long i = 0; i < list->GetItemCount(); ++i)
    if (list->IsItemChecked(i)) bits |= uint16_t(list->GetItemData(i));
  return bits;
}

}  // namespace dh
