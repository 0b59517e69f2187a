// The download-type choosers of the Force Download Confirmation: for loggers reached by a
// call (update or manual file, multiple downloads, when) and for loggers that answer by
// SMS (which request, its date, time and length, when). Each edits one record; OK writes
// it back, Cancel leaves it as it was.
#pragma once

#include <wx/wx.h>
#include <wx/bmpcbox.h>
#include <wx/datectrl.h>
#include <wx/timectrl.h>

#include "dialogs/forced_download.h"

namespace dh {

// The pickers of the start time, the power-window button and their radios: alike in both.
class CDownloadTimeControls {
 public:
  void Attach(wxDialog* dialog, wxImageList* images, ForcedDownloadRequest* record);
  void SetWait(int wait, bool powerWindowsAllowed);
  int Wait() const { return wait_; }
  int64_t StartTime() const;
  wxRadioButton *atOnce = nullptr, *waitUntil = nullptr;
  wxTimePickerCtrl* time = nullptr;
  wxDatePickerCtrl* date = nullptr;
  wxButton* powerWindows = nullptr;
  wxStaticBox* group = nullptr;

 private:
  int wait_ = 0;
  bool powerAllowed_ = true;
};

class CSelectDownloadTypeDlg : public wxDialog {
 public:
  CSelectDownloadTypeDlg(wxWindow* parent, ForcedDownloadRequest* record, wxImageList* images, int runMode);
  bool CheckEdit(wxTextCtrl* edit);  // the duration or interval edit as it leaves
  wxWindow* Control(int id) const { return FindWindow(wxString::Format("%d", id)); }
  wxControlWithItems* PeriodChooser() const;

 private:
  void EnableMultiple();
  void OnOk();

  ForcedDownloadRequest* record_;
  int runMode_;
  int type_, period_, multiple_;
  int durationValue_, durationUnit_, intervalValue_, intervalUnit_;
  bool checking_ = false;
  CDownloadTimeControls when_;
  wxRadioButton *update_ = nullptr, *manual_ = nullptr;
  wxBitmapComboBox* periodImages_ = nullptr;
  wxChoice* periodPlain_ = nullptr;
  wxCheckBox* multipleBox_ = nullptr;
  wxTextCtrl *intervalEdit_ = nullptr, *durationEdit_ = nullptr;
  wxChoice *intervalUnits_ = nullptr, *durationUnits_ = nullptr;
  wxStaticText *intervalLabel_ = nullptr, *durationLabel_ = nullptr;
};

class CSelectSmsDownloadTypeDlg : public wxDialog {
 public:
  CSelectSmsDownloadTypeDlg(wxWindow* parent, ForcedDownloadRequest* record, wxImageList* images, bool multiple,
                            int runMode);
  void UpdateControls();
  bool ValidateLength();
  int Choice() const { return choice_; }
  wxWindow* Control(int id) const { return FindWindow(wxString::Format("%d", id)); }

 private:
  void OnOk();

  ForcedDownloadRequest* record_;
  bool multiple_;
  int choice_;
  int length_, daysBack_;
  bool checking_ = false;
  CDownloadTimeControls when_;
  wxRadioButton* radios_[5] = {};
  wxStaticBox* requestGroup_ = nullptr;
  wxStaticText *dateLabel_ = nullptr, *timeLabel_ = nullptr, *lengthLabel_ = nullptr, *unitLabel_ = nullptr;
  wxDatePickerCtrl* requestDate_ = nullptr;
  wxTimePickerCtrl* requestTime_ = nullptr;
  wxTextCtrl* lengthEdit_ = nullptr;
};

}  // namespace dh
