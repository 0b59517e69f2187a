// The Opening Ports dialog without the window: its caption, rows, enabled controls and
// check boxes while the ports open at start-up. The frame's port opening fills it; the
// dialog window draws it and hands the operator's clicks back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/run_settings.h"

namespace dh {

struct OpeningPortsRow {
  int slot = -1;  // -1 for the warning row
  int image = 26;
  std::string column0, column1, column2;
};

class COpeningPorts {
 public:
  // Control ids of the dialog's template.
  static constexpr int kContinue = 1, kAbort = 2, kErrors = 1014, kPortsGroup = 1071, kList = 1008;
  static constexpr int kCallingGroup = 1032, kCalling = 1010, kDirect = 1016, kUpdateTime = 1012;
  // Documents about the data server's former address.
  static constexpr const char* kFetchNote = "SB048_Change to VLN download addresses.pdf";
  static constexpr const char* kPostNote = "SB047_Change to VLN upload addresses.pdf";
  // The fragment of the former data server's host name.
  static constexpr const char* kFormerServerFragment = "vlnold";

  // The rows from the configuration's enabled slots; the run settings are the frame's
  // own, written by the check boxes.
  explicit COpeningPorts(RunSettings* run);

  std::string Caption() const { return caption_; }
  const std::vector<OpeningPortsRow>& Rows() const { return rows_; }
  // One column of 11.8 twelfths when no port is enabled, else 2.2, 3 and 6.6.
  std::vector<double> ColumnTwelfths() const;
  int EnabledSlots() const { return enabled_; }
  bool IsEnabled(int control) const;
  bool IsChecked(int control) const;
  // Documents to open now (initialisation or a click on the list).
  std::vector<std::string> Documents() const;

  // From the port opening.
  void SetRowBaud(int slot, long baud);
  void SetRowStatus(int slot, const std::string& text);
  void MarkRowFailed(int slot);
  void UpdateForState(int portState);
  int FindRow(int slot) const;
  int tickCounter = 0;
  bool continuePressed = false;

  // The operator's check boxes.
  void OnCheck(int control, bool ticked);

 private:
  RunSettings* run_;
  std::string caption_;
  std::vector<OpeningPortsRow> rows_;
  int enabled_ = 0;
  bool settled_ = false;
  bool fetchFlag_ = false, postFlag_ = false;
};

}  // namespace dh
