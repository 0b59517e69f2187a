// The data-server status window: shows where the download stands and lets the operator
// move the position (to the start or to a message id), place a one-off or continuing
// request for a block of messages from an id, or end an active request. It works on the
// request-state file directly; the next fetch picks the change up.
#pragma once

#include <wx/wx.h>

#include <cstdint>
#include <functional>
#include <string>

class wxDatePickerCtrl;

namespace dh {

struct BrennarkRequestRecord;

class CBrennarkStatusDlg : public wxDialog {
 public:
  // A question put to the operator: true for OK.
  using Confirm = std::function<bool(const wxString& text, const wxString& caption)>;

  // confirm: empty asks with a warning box.
  explicit CBrennarkStatusDlg(wxWindow* parent, Confirm confirm = {});
  int DoModal() { return ShowModal(); }

  // The dialog's values.
  int32_t dateRangeOption = 0;  // check box 1167
  int32_t continueOption = 0;   // check box 1199
  int64_t resetId = -1;         // edit 1039
  int64_t blockId = 0;          // edit 1040
  int32_t blockOption = 0;      // check box 1168

  // Control ids, as the window's children are found by.
  enum : int {
    kLastIdLabel = 1193,
    kResetGroup = 1202,
    kResetToStart = 1200,
    kResetToId = 1201,
    kResetIdEdit = 1039,
    kApply = 1041,
    kDateRangeBox = 1167,
    kStartLabel = 1197,
    kEndLabel = 1198,
    kStartPicker = 1195,
    kEndPicker = 1196,
    kBlockBox = 1168,
    kBlockLabel = 1203,
    kBlockIdEdit = 1040,
    kContinueBox = 1199,
    kRemoveRequest = 1148,
  };

 private:
  void BuildControls(wxWindow* parent);
  void Open();
  void TakeChecks();
  void PutChecks();
  void UpdateEnabledStates();
  void ShowLastId(bool readable, int64_t id);
  bool Ask(const wxString& text);
  // Ends the dialog with the code, whether it runs modal or not.
  void Finish(int code);
  void SelectResetToId(bool toId);
  // The edit's number into the value; a text that is no number is refused and put back.
  void TakeId(wxTextCtrl* edit, int64_t& value);
  void SetPickers(const BrennarkRequestRecord& r);

  void OnOk(wxCommandEvent&);
  void OnApply(wxCommandEvent&);
  void OnRemoveRequest(wxCommandEvent&);
  void OnDateRangeBox(wxCommandEvent&);
  void OnBlockBox(wxCommandEvent&);

  Confirm confirm_;
  wxStaticText* lastId_ = nullptr;
  wxStaticBox* resetGroup_ = nullptr;
  wxRadioButton* toStart_ = nullptr;
  wxRadioButton* toId_ = nullptr;
  wxTextCtrl* resetEdit_ = nullptr;
  wxButton* apply_ = nullptr;
  wxCheckBox* dateRange_ = nullptr;
  wxStaticText* startLabel_ = nullptr;
  wxStaticText* endLabel_ = nullptr;
  wxDatePickerCtrl* startPicker_ = nullptr;
  wxDatePickerCtrl* endPicker_ = nullptr;
  wxCheckBox* block_ = nullptr;
  wxStaticText* blockLabel_ = nullptr;
  wxTextCtrl* blockEdit_ = nullptr;
  wxCheckBox* continue_ = nullptr;
  wxButton* remove_ = nullptr;
  wxButton* ok_ = nullptr;
  wxButton* cancel_ = nullptr;
};

}  // namespace dh
