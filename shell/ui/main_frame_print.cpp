// The main frame's print preview of a list window.
#include <wx/scrolbar.h>

#include <algorithm>

#include "archive/text_printer.h"
#include "comms/ui/port_status_bar.h"
#include "dialogs/ui/call_list_dlg.h"
#include "dialogs/ui/error_table_dlg.h"
#include "dialogs/ui/list_print.h"
#include "dialogs/ui/window_pieces.h"
#include "shell/ui/main_frame_window.h"
#include "shell/ui/opening_ports_dlg.h"

namespace dh {

IPrintableList* CMainFrameWindow::PreviewedList() const {
  // The window that asked prints; a window closed since prints nothing.
  if (previewSource_ == PreviewSource::kErrorTable) return errorTableDlg_;
  return callListDlg_;
}

int CMainFrameWindow::GetPageCount(IPrintSurface* dc) {
  IPrintableList* list = PreviewedList();
  return list ? list->Print(dc, kPrintMeasure, 0) : 0;
}

void CMainFrameWindow::PrintPage(IPrintSurface* dc, int page) {
  if (IPrintableList* list = PreviewedList()) list->Print(dc, kPrintOnePage, page);
}

CListPreviewFrame* CMainFrameWindow::PreviewWindow() const {
  return dynamic_cast<CListPreviewFrame*>(previewFrame_.get());
}

void CMainFrameWindow::PrintPreview(PreviewSource source) {
  if (previewFrame_) {
    previewFrame_->Raise();
    return;
  }
  Raise();
  SetFocus();
  previewSource_ = source;
  wxDialog* asking = source == PreviewSource::kErrorTable ? static_cast<wxDialog*>(errorTableDlg_)
                                                          : static_cast<wxDialog*>(callListDlg_);
  const std::string title = asking ? ToStoredText(asking->GetTitle()) : std::string();

  // What is hidden now is what comes back: a window the operator had closed stays closed,
  // panels scrolled out of view stay out of it.
  hiddenForPreview_.clear();
  std::vector<wxWindow*> candidates{callListDlg_, errorTableDlg_, scrollBar_};
  candidates.insert(candidates.end(), panels_.begin(), panels_.end());
  for (wxWindow* w : candidates)
    if (w && w->IsShown()) {
      w->Hide();
      hiddenForPreview_.push_back(w);
    }
  panelArea_->Layout();

  auto pages = [this](IPrintSurface* dc, int mode, int page) {
    if (mode == kPrintMeasure) return GetPageCount(dc);
    PrintPage(dc, page);
    return 1;
  };
  CListPreviewFrame* frame = ShowListPreview(this, title, pages, [this] { RestoreAfterPreview(); });
  previewFrame_ = frame;
  if (!frame) RestoreAfterPreview();
}

void CMainFrameWindow::RestoreAfterPreview() {
  previewFrame_ = nullptr;
  Raise();
  SetFocus();
  // Only windows that still exist: the panels or a list window may have been rebuilt or
  // closed while the preview showed.
  auto stillHere = [this](wxWindow* w) {
    return std::find(panels_.begin(), panels_.end(), w) != panels_.end() || w == scrollBar_;
  };
  for (wxWindow* w : hiddenForPreview_)
    if (w && stillHere(w)) w->Show();
  panelArea_->Layout();
  if (openingPortsDlg_) {
    openingPortsDlg_->Show();
    openingPortsDlg_->SetFocus();
  }
  for (wxWindow* w : {static_cast<wxWindow*>(callListDlg_), static_cast<wxWindow*>(errorTableDlg_)})
    if (w && std::find(hiddenForPreview_.begin(), hiddenForPreview_.end(), w) != hiddenForPreview_.end()) {
      w->Show();
      w->Raise();
      w->SetFocus();
    }
  hiddenForPreview_.clear();
}

}  // namespace dh
