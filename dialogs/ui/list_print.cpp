/*
 * Runs a stored report either through the print dialog or straight on a given surface, and opens a
 * preview window over the same kind of page calls. The preview frame hands its closing handler to
 * the parent, so what follows the preview runs once the frame has finished closing.
 */
#include "dialogs/ui/list_print.h"

#include "archive/text_printer.h"
#include "dialogs/ui/window_pieces.h"

namespace dh {

// ---- the print job -------------------------------------------------------------------------

void CListPrintJob::Set(std::string title, ReportFunction report) {
  title_ = std::move(title);
  report_ = std::move(report);
}

int CListPrintJob::Print(IPrintSurface* surface, int mode, int page) {
  if (!report_) return 0;
  if (mode == kPrintAll && !surface) {
    WxPrintDialogRunner dialog(parent_, report_);
    return dialog.PrintWithDialog(title_);
  }
  return RunReport(report_, surface, mode, page);
}

// ---- the preview ---------------------------------------------------------------------------

CListPreviewFrame::CListPreviewFrame(wxPrintPreview* preview, wxWindow* parent, const wxString& title,
                                     std::function<void()> onClosed)
    : wxPreviewFrame(preview, parent, title), preview_(preview), onClosed_(std::move(onClosed)) {
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // The preview's own handling re-enables the windows and destroys this frame; the
    // handler runs after it, from the parent's queue (dropped if the parent goes first).
    e.Skip();
    // Taking the handler out first means a second close event finds none, so it runs once at most.
    std::function<void()> done = std::move(onClosed_);
    onClosed_ = nullptr;
    if (!done) return;
    if (wxWindow* parent = GetParent()) parent->CallAfter(done);
    else done();
  });
}

CListPreviewFrame* ShowListPreview(wxWindow* parent, const std::string& title, const PagePrinter& pages,
                                   std::function<void()> onClosed) {
  // The preview owns both printouts, so deleting a preview that failed frees them too; once the
  // frame is made, it owns the preview.
  auto* preview = new wxPrintPreview(new PagePrintout(title, pages), new PagePrintout(title, pages));
  if (!preview->IsOk()) {
    delete preview;
    return nullptr;
  }
  auto* frame = new CListPreviewFrame(preview, parent, FromStoredText(title), std::move(onClosed));
  frame->Initialize();
  frame->Show();
  return frame;
}

}  // namespace dh
