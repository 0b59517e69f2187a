// The small modal choosers the forced downloads use: the radio-link family, the real-time
// request's values and the logger's power windows.
#pragma once

#include <wx/wx.h>
#include <wx/listctrl.h>

#include <optional>
#include <string>
#include <vector>

#include "dialogs/download_choices.h"

namespace dh {

// Before a radio-link transfer: the logger family the unit serves, '1' or '8'.
class CBlockDownloadConfirmDlg : public wxDialog {
 public:
  explicit CBlockDownloadConfirmDlg(wxWindow* parent);
  char SubModel() const { return subModel_; }
  wxRadioButton* Radio(char family) const { return family == '1' ? one_ : eight_; }

 private:
  char subModel_ = '8';
  wxRadioButton* one_ = nullptr;
  wxRadioButton* eight_ = nullptr;
};

// How long, how often and which channels for a real-time request.
class CRealTimeDataRequestDlg : public wxDialog {
 public:
  explicit CRealTimeDataRequestDlg(wxWindow* parent);
  int Duration() const { return duration_; }
  int Frequency() const { return frequency_; }
  uint8_t ChannelMask() const { return mask_; }
  wxChoice* Durations() const { return durations_; }
  wxChoice* Frequencies() const { return frequencies_; }
  wxListCtrl* Channels() const { return channels_; }

 private:
  void FillDurations();
  void FillFrequencies();
  void FillChannels();
  void OnOk(wxCommandEvent&);

  int duration_ = kRealTimeMaxDuration;
  int frequency_ = 1;
  uint8_t mask_ = 1;
  wxChoice* durations_ = nullptr;
  wxChoice* frequencies_ = nullptr;
  wxListCtrl* channels_ = nullptr;
};

// The logger's power windows; OK on an enabled one chooses it.
class CPowerWindowsDlg : public wxDialog {
 public:
  // images: the logger-type image list, kept by the caller.
  CPowerWindowsDlg(wxWindow* parent, wxImageList* images, const std::string& loggerId, int modelCode);
  // The chosen window (a copy), once the dialog ended with OK.
  std::optional<PowerWindow> Chosen() const { return chosen_; }
  // OK on a row: chooses it when enabled, else explains and stays open.
  bool Choose(int row);
  wxListCtrl* List() const { return list_; }

 private:
  void OnOk(wxCommandEvent&);

  std::vector<PowerWindow> windows_;
  std::optional<PowerWindow> chosen_;
  wxListCtrl* list_ = nullptr;
};

}  // namespace dh
