// The remote viewer's panels: mirrored once a second from the serving installation's
// instance status file, which the viewer only reads.
#include <algorithm>

#include "core/config.h"
#include "core/language_text.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/logger_image_table.h"
#include "shell/main_frame.h"

namespace dh {

namespace {

// Texts of a record, each bounded by its field (a file written elsewhere may end none).
std::string RecordText(const uint8_t* record, size_t at, size_t width) { return FieldText(record + at, width); }

const uint8_t* RecordOf(const uint8_t* block, int slot) { return block + kPortStatusRecordSize * size_t(slot); }

bool HasPanel(const uint8_t* block, int slot) { return RecordOf(block, slot)[portrec::kColumn0] != 0; }

}  // namespace

std::vector<int> CMainFrame::ViewerPanelSlots() const {
  std::vector<int> slots;
  if (runMode_.mode != kRunRemoteViewer || !ownStatus_) return slots;
  for (int s = 0; s < kSlots; ++s)
    if (HasPanel(ownStatus_->Block(), s)) slots.push_back(s);
  return slots;
}

void CMainFrame::LoadViewerStatus() {
  if (!ownStatus_) return;
  StatusHeader header{};
  ownStatus_->Read(ownStatus_->GetPath(), header.data(), ownStatus_->Block());
  // The serving installation's service entries show in the viewer's call list.
  if (!callList_) return;
  callList_->ClearPortRequests();
  for (int s = 0; s < kSlots; ++s) {
    switch (RecordOf(ownStatus_->Block(), s)[portrec::kPortType]) {
      case 9: case 10: callList_->RequestSmsService(s); break;
      case 14: callList_->RequestLongMessageService(s); break;
      case 15: callList_->RequestFtpSmsFetch(s); break;
      case 18: callList_->RequestGprsFtpFetch(s); break;
      case 21: callList_->RequestFolderImport(s); break;
      case 19: callList_->RequestDataServerFetch(s); break;
      case 16: callList_->RequestFtpUpload(s); break;
      case 20: callList_->RequestDataServerPost(s); break;
      default: break;
    }
  }
}

void CMainFrame::AttachViewerPanel(int slot, IPortPanel* panel) {
  if (slot < 0 || slot >= kSlots || !panel) return;
  panels_[size_t(slot)] = panel;
  // The serving installation's Abort buttons are its own.
  panel->HideAbort();
}

void CMainFrame::FillPanelsFromStatus(const uint8_t* block) {
  if (!ownStatus_) return;
  if (block != ownStatus_->Block()) std::copy(block, block + kStatusBlockSize, ownStatus_->Block());
  for (int s = 0; s < kSlots; ++s) {
    IPortPanel* p = panels_[size_t(s)];
    const uint8_t* r = RecordOf(ownStatus_->Block(), s);
    if (!p || !HasPanel(ownStatus_->Block(), s)) continue;
    p->SetColumn0(RecordText(r, portrec::kColumn0, 100));
    p->SetColumn1(RecordText(r, portrec::kColumn1, 100));
    p->SetStateText(RecordText(r, portrec::kStateText, 99), r[portrec::kPortType]);
    // An image the logger image list does not have leaves the one shown.
    const int32_t image = int32_t(GetU32(r + portrec::kStatusImage));
    p->SetStatusLine(RecordText(r, portrec::kStatusText, 100), image >= 0 && image < kLoggerImageCount ? image : -1);
    p->SetActivityText(RecordText(r, portrec::kActivityText, 100));
    if (r[portrec::kFailed] == 1) p->ShowFailed();
    if (r[portrec::kCaptionMode] == 1) p->ResetWithCaption();
    else p->ResetWithOtherCaption();
  }
}

int CMainFrame::RefreshFromStatusFile(bool mayRebuild) {
  if (runMode_.mode != kRunRemoteViewer || !ownStatus_) return 0;
  StatusHeader header{};
  std::vector<uint8_t> block(kStatusBlockSize, 0);
  int s = ownStatus_->GetState(header.data(), block.data());
  // The path is stored as the configuration spells it ("DATA\AUTONorth.PLS"): asked
  // through the same mapping the reading went through.
  viewerUnreadable_ = ownStatus_->HasAccessProblem() || !PathExists(ownStatus_->GetPath());
  const bool read = std::any_of(header.begin(), header.end(), [](uint8_t b) { return b != 0; });

  // A stale file stays shown as stale while it cannot be judged.
  if (viewerLastState_ == kInstanceDead && s == kInstanceUndecided) s = kInstanceDead;
  else viewerLastState_ = s;

  int rebuilt = 0;
  // Unread, the panels keep what they showed.
  if (read) {
    bool changed = false;
    for (int slot = 0; slot < kSlots && !changed; ++slot)
      changed = FieldText(RecordOf(block.data(), slot), 100) != FieldText(RecordOf(ownStatus_->Block(), slot), 100);
    if (changed && mayRebuild && view_.rebuildViewerPanels) {
      std::copy(block.begin(), block.end(), ownStatus_->Block());
      view_.rebuildViewerPanels();
      rebuilt = 1;
    } else {
      FillPanelsFromStatus(block.data());
    }
  }

  int text = 0;
  switch (s) {
    case kInstanceStopped: text = 1064; break;
    case kInstanceStandby: text = 1062; break;
    case kInstanceDead: text = 1067; break;
    case kInstanceUndecided: text = 1066; break;
    default: break;
  }
  if (text != 0)
    for (IPortPanel* p : panels_)
      if (p) p->AppendDetail(Txt(text));
  return rebuilt;
}

}  // namespace dh
