// The report printer's drawing surface on a wx device context, and the printout that
// runs a report the way GTK prints: once in measuring mode for the page count, then once
// per page in one-page mode, each time on the device context of the print operation.
#pragma once

#include <wx/dc.h>
#include <wx/print.h>

#include <functional>
#include <string>

#include "archive/print_surface.h"
#include "archive/text_printer.h"

class wxWindow;

namespace dh {

// Fonts named "Arial" are drawn with Liberation Sans, which has the same metrics.
class WxDcSurface : public IPrintSurface {
 public:
  explicit WxDcSurface(wxDC& dc);
  int HorzSizeMm() override;
  int VertSizeMm() override;
  int HorzRes() override;
  int VertRes() override;
  void SelectFont(const PrintFont* font) override;
  void TextExtent(const std::string& text, int* width, int* height) override;
  void DrawText(int x, int y, const std::string& text) override;
  void DrawLine(int x1, int y1, int x2, int y2) override;
  void SetTransparentBackground() override;
  // The print operation starts and ends pages and the document itself.
  int StartPage() override { return 1; }
  int EndPage() override { return 1; }
  int EndDoc() override { return 1; }
  int AbortDoc() override { return 1; }

 private:
  wxDC& dc_;
  wxFont defaultFont_;
};

// Runs a report: the report calls printer.StartDoc(name, surface, mode, page) and draws.
using ReportFunction = std::function<void(CTextPrinter& printer, IPrintSurface* surface, int mode, int page)>;

// Runs a report once with a printer of its own: the page count in kPrintMeasure,
// otherwise 1 when it printed.
int RunReport(const ReportFunction& report, IPrintSurface* surface, int mode, int page);

// What a printout prints: the page count in kPrintMeasure, one page in kPrintOnePage.
using PagePrinter = std::function<int(IPrintSurface* surface, int mode, int page)>;

// Counts the pages once on the print device, then draws them one by one.
class PagePrintout : public wxPrintout {
 public:
  PagePrintout(const std::string& title, PagePrinter pages);
  void OnPreparePrinting() override;
  bool HasPage(int page) override { return page >= 1 && page <= pages_; }
  void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;
  bool OnPrintPage(int page) override;
  int PageCount() const { return pages_; }

 private:
  PagePrinter print_;
  int pages_ = 0;
};

// A report as a printout: each count and each page is a run of its own.
class ReportPrintout : public PagePrintout {
 public:
  ReportPrintout(const std::string& title, ReportFunction report);
};

// Mode 0 without a device: the print dialog, then the whole report through a printout.
class WxPrintDialogRunner : public IPrintDialogRunner {
 public:
  WxPrintDialogRunner(wxWindow* parent, ReportFunction report) : parent_(parent), report_(std::move(report)) {}
  int PrintWithDialog(const std::string& documentName) override;

 private:
  wxWindow* parent_;
  ReportFunction report_;
};

}  // namespace dh
