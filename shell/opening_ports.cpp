/*
 * Holds the state of a start-up dialog that lists the enabled ports and offers the calling
 * options. The constructor builds the rows once from the configuration; the port opening then
 * finds a row by its slot to fill in speed, status and failure image. Buttons and check boxes stay
 * locked until UpdateForState is called. Ticks go straight into the caller's run settings, which
 * must therefore outlive this object.
 */
#include "shell/opening_ports.h"

#include "core/config.h"
#include "core/language_text.h"
#include "platform/textformat.h"

namespace dh {

COpeningPorts::COpeningPorts(RunSettings* run) : run_(run), caption_(Txt(811)) {
  const ConfigRecord& r = Config().GetRecord();
  std::vector<int> slots;
  for (int s = 0; s < 32; ++s) {
    // Each slot has three bytes in the port table: the first must be 1 for the slot to count, the
    // third is the port type. Slot 5 has its type at offset 3 * 5 + 2 = 17.
    if (r.U8(cfg::kPortTable + 3 * size_t(s)) != 1) continue;
    slots.push_back(s);
    const uint8_t type = r.U8(cfg::kPortTable + 3 * size_t(s) + 2);
    const std::string address = r.Text(cfg::kServers + cfg::kServerRecordSize * size_t(s), 201);
    if (address.find(kFormerServerFragment) != std::string::npos) {
      if (type == 19) fetchFlag_ = true;
      if (type == 20) postFlag_ = true;
    }
  }
  enabled_ = int(slots.size());
  if (slots.empty()) {
    OpeningPortsRow row;
    row.image = 27;
    row.column0 = Txt(813);
    rows_.push_back(row);
    return;
  }
  if (fetchFlag_ || postFlag_) {
    OpeningPortsRow warn;
    // No real slot is -1, so updates for a port never land on this row.
    warn.slot = -1;
    warn.image = 50;
    warn.column0 = "Brennark";
    warn.column1 = Txt(1255);
    warn.column2 = Txt(1256);
    rows_.push_back(warn);
  }
  for (int s : slots) {
    const uint8_t type = r.U8(cfg::kPortTable + 3 * size_t(s) + 2);
    OpeningPortsRow row;
    row.slot = s;
    switch (type) {
      case 14:
      case 21: row.image = 73, row.column0 = StrPrintf("Comm%d", s + 1); break;
      case 15:
      case 18: row.image = 150, row.column0 = StrPrintf("Comm%d", s + 1); break;
      case 19: row.image = 153, row.column0 = StrPrintf("Comm%d", s + 1); break;
      default: row.image = 26, row.column0 = StrPrintf("Port%d", s + 1); break;
    }
    rows_.push_back(row);
  }
}

std::vector<double> COpeningPorts::ColumnTwelfths() const {
  // The three widths add up to the same 11.8 as the single column.
  if (enabled_ == 0) return {11.8};
  return {2.2, 3.0, 6.6};
}

bool COpeningPorts::IsEnabled(int control) const {
  switch (control) {
    case kContinue:
    case kAbort:
    case kErrors: return settled_;
    case kCallingGroup: return settled_ && enabled_ > 0;
    case kCalling:
    case kDirect: return settled_ && enabled_ > 0 && run_->mayChangeCalling == 1;
    case kUpdateTime: return settled_ && enabled_ > 0 && run_->mayChangeLoggerTime == 1;
    default: return true;
  }
}

bool COpeningPorts::IsChecked(int control) const {
  switch (control) {
    case kCalling: return run_->calling == 255;
    case kDirect: return run_->directCalling == 1;
    case kUpdateTime: return run_->updateLoggerTime == 1;
    default: return false;
  }
}

std::vector<std::string> COpeningPorts::Documents() const {
  std::vector<std::string> docs;
  if (fetchFlag_) docs.push_back(kFetchNote);
  if (postFlag_) docs.push_back(kPostNote);
  return docs;
}

int COpeningPorts::FindRow(int slot) const {
  // A slot that is not enabled has no row and gives -1, on which the setters do nothing.
  for (int i = int(rows_.size()) - 1; i >= 0; --i)
    if (rows_[size_t(i)].slot == slot) return i;
  return -1;
}

void COpeningPorts::SetRowBaud(int slot, long baud) {
  const int row = FindRow(slot);
  if (row < 0) return;
  rows_[size_t(row)].column1 = baud > 0 ? StrPrintf("%ld %s", baud, Txt(922)) : std::string();
}

void COpeningPorts::SetRowStatus(int slot, const std::string& text) {
  const int row = FindRow(slot);
  if (row >= 0) rows_[size_t(row)].column2 = text;
}

void COpeningPorts::MarkRowFailed(int slot) {
  const int row = FindRow(slot);
  if (row >= 0) rows_[size_t(row)].image = 27;
}

void COpeningPorts::UpdateForState(int portState) {
  caption_ = Txt(portState == 2 ? 815 : 814);
  settled_ = true;
}

void COpeningPorts::OnCheck(int control, bool ticked) {
  // A tick on a locked control is dropped, so the settings change only after the ports settled and
  // with the matching permission.
  if (!IsEnabled(control)) return;
  switch (control) {
    // IsChecked compares with exactly 255, so another non-zero value would show as unticked.
    case kCalling: run_->calling = ticked ? 255 : 0; break;
    case kDirect: run_->directCalling = ticked ? 1 : 0; break;
    case kUpdateTime: run_->updateLoggerTime = ticked ? 1 : 0; break;
    default: break;
  }
}

}  // namespace dh
