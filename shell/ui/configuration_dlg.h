// The configuration dialogs of the Configuration menu: the site identity, the data folder,
// the mirror folder and, outside the remote viewer, the port table; the advanced one adds
// each port's modem initialisation text and own SMS number. Saving writes the configuration
// file; the running configuration is left as it is, for the main frame to compare with the
// file.
#pragma once

#include <wx/grid.h>
#include <wx/wx.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/config.h"

namespace dh {

class CConfigurationDlg : public wxDialog {
 public:
  // config: the running configuration, whose file is edited.
  CConfigurationDlg(wxWindow* parent, const CConfig& config, bool advanced, bool remoteViewer);

  // The controls, for tests.
  wxTextCtrl* SiteIdentity() const { return site_; }
  wxTextCtrl* DataFolder() const { return data_; }
  wxCheckBox* MirrorSwitch() const { return mirrorOn_; }
  wxTextCtrl* MirrorFolder() const { return mirror_; }
  wxGrid* Ports() const { return ports_; }

  // Writes the controls into the configuration file: 1 saved, 0 not.
  int Save();

 private:
  // The names of the port types for a port slot, by type.
  std::function<wxString(int)> TypeNames(int slot) const;
  // Deletes the control of a cell's editor once its edit has ended.
  void DropEditorControl(int row, int col);

  CConfig edit_;
  std::vector<uint8_t> storedBaud_, storedType_;
  bool advanced_;
  wxTextCtrl* site_ = nullptr;
  wxTextCtrl* data_ = nullptr;
  wxCheckBox* mirrorOn_ = nullptr;
  wxTextCtrl* mirror_ = nullptr;
  wxGrid* ports_ = nullptr;
};

// The program's configuration component: shows the dialog modally; 1 when saved.
int ShowConfigurationDialog(wxWindow* parent, int display, CConfig& config);

}  // namespace dh
