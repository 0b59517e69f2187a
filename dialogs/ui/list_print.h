// Printing the list windows (the Call List and the Error Table) on the toolkit's print
// system. A window copies its rows into a print job when printing starts; the job prints
// them through the print dialog, or page by page for the main frame's preview, which
// draws the list that started it through a printout over the frame's page calls.
#pragma once

#include <wx/print.h>
#include <wx/weakref.h>

#include <functional>
#include <string>

#include "archive/ui/wx_print_surface.h"
#include "shell/printable_list.h"

namespace dh {

// The rows a list window prints, kept with the report that lays them out. Copied when
// printing starts, so a preview drawn later shows what was chosen then, whatever the
// window has shown since.
class CListPrintJob : public IPrintableList {
 public:
  // parent: the window the print dialog belongs to.
  explicit CListPrintJob(wxWindow* parent) : parent_(parent) {}
  void Set(std::string title, ReportFunction report);
  const std::string& Title() const { return title_; }
  // kPrintMeasure: the page count. kPrintOnePage: that page. kPrintAll: every page on the
  // surface, or through the print dialog without one. Nothing set: nothing printed, 0.
  int Print(IPrintSurface* surface, int mode, int page) override;

 private:
  wxWindow* parent_;
  std::string title_;
  ReportFunction report_;
};

// The preview window. Closing it runs the given handler once the toolkit has let go of
// the windows it held disabled meanwhile.
class CListPreviewFrame : public wxPreviewFrame {
 public:
  CListPreviewFrame(wxPrintPreview* preview, wxWindow* parent, const wxString& title, std::function<void()> onClosed);
  wxPrintPreview* Preview() const { return preview_; }

 private:
  wxPrintPreview* preview_;
  std::function<void()> onClosed_;
};

// Opens a preview of the pages over parent: one printout for the screen, one for the
// preview's own print button. Null when the toolkit cannot preview (the handler is not
// run then).
CListPreviewFrame* ShowListPreview(wxWindow* parent, const std::string& title, const PagePrinter& pages,
                                   std::function<void()> onClosed);

}  // namespace dh
