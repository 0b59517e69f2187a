/*
 * Draws CTextPrinter's output on a wxDC and drives it through wx's printing. PrintWithDialog makes
 * a ReportPrintout; wx then calls OnPreparePrinting, which counts the pages in a measuring run,
 * and OnPrintPage, which runs the whole report again for one page. Each run has a new surface and
 * printer, so the report must come out the same each time.
 */
#include "archive/ui/wx_print_surface.h"

#include <wx/font.h>
#include <wx/pen.h>
#include <wx/strconv.h>

#include <algorithm>

namespace dh {

namespace {

wxString FromCp1252(const std::string& text) { return wxString(text.c_str(), wxCSConv(wxFONTENCODING_CP1252)); }

wxString FaceOf(const std::string& face) { return face == "Arial" ? wxString("Liberation Sans") : wxString(face); }

}  // namespace

WxDcSurface::WxDcSurface(wxDC& dc) : dc_(dc), defaultFont_(dc.GetFont()) {
  // Selecting a null font goes back to this one, so it must be usable even when the device has
  // none set.
  if (!defaultFont_.IsOk()) defaultFont_ = *wxNORMAL_FONT;
  dc_.SetPen(*wxBLACK_PEN);
  dc_.SetTextForeground(*wxBLACK);
}

int WxDcSurface::HorzSizeMm() { return dc_.GetSizeMM().x; }
int WxDcSurface::VertSizeMm() { return dc_.GetSizeMM().y; }
int WxDcSurface::HorzRes() { return dc_.GetSize().x; }
int WxDcSurface::VertRes() { return dc_.GetSize().y; }

void WxDcSurface::SelectFont(const PrintFont* font) {
  if (!font) {
    dc_.SetFont(defaultFont_);
    return;
  }
  // A width of 0 lets wx pick the width that belongs to the height in pixels.
  wxFontInfo info(wxSize(0, font->height > 0 ? font->height : 1));
  info.FaceName(FaceOf(font->face)).Bold(font->weight >= 700).Underlined(font->underline);
  dc_.SetFont(wxFont(info));
}

void WxDcSurface::TextExtent(const std::string& text, int* width, int* height) {
  wxCoord w = 0, h = 0;
  dc_.GetTextExtent(FromCp1252(text), &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

void WxDcSurface::DrawText(int x, int y, const std::string& text) { dc_.DrawText(FromCp1252(text), x, y); }

void WxDcSurface::DrawLine(int x1, int y1, int x2, int y2) { dc_.DrawLine(x1, y1, x2, y2); }

void WxDcSurface::SetTransparentBackground() { dc_.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT); }

int RunReport(const ReportFunction& report, IPrintSurface* surface, int mode, int page) {
  if (!report) return 0;
  CTextPrinter printer;
  report(printer, surface, mode, page);
  printer.EndDoc();
  // PageIndex() counts EndPage calls, so the report must end its last page itself.
  if (mode == kPrintMeasure) return printer.PageIndex();
  return printer.PrintOk() ? 1 : 0;
}

PagePrintout::PagePrintout(const std::string& title, PagePrinter pages)
    : wxPrintout(FromCp1252(title)), print_(std::move(pages)) {}

void PagePrintout::OnPreparePrinting() {
  pages_ = 0;
  wxDC* dc = GetDC();
  if (!dc || !print_) return;
  WxDcSurface surface(*dc);
  // The printing device itself is measured, so the breaks match the pages drawn later.
  pages_ = std::max(print_(&surface, kPrintMeasure, 0), 0);
}

void PagePrintout::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) {
  *minPage = pages_ > 0 ? 1 : 0;
  *maxPage = pages_;
  *pageFrom = *minPage;
  *pageTo = pages_;
}

bool PagePrintout::OnPrintPage(int page) {
  wxDC* dc = GetDC();
  if (!dc || !print_) return false;
  WxDcSurface surface(*dc);
  // page counts from 1; StartDoc turns it into an index from 0.
  print_(&surface, kPrintOnePage, page);
  return true;
}

ReportPrintout::ReportPrintout(const std::string& title, ReportFunction report)
    : PagePrintout(title, [report = std::move(report)](IPrintSurface* surface, int mode, int page) {
        return RunReport(report, surface, mode, page);
      }) {}

int WxPrintDialogRunner::PrintWithDialog(const std::string& documentName) {
  ReportPrintout printout(documentName, report_);
  wxPrinter printer;
  // The runs inside use modes 1 and 2, which StartDoc handles before it would ask for a dialog.
  return printer.Print(parent_, &printout, true) ? 1 : 0;
}

}  // namespace dh
