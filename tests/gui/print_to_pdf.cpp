/*
 * Turns the signals of a GTK print operation into the sequence of calls a wxPrintout expects.
 * PrintToPdf keeps the shared PdfJob on its stack and passes its address to the handlers, which
 * works because the export runs to its end inside gtk_print_operation_run. Beginning creates the
 * device context and learns the page count, and drawing then relies on both.
 */
#include "tests/gui/print_to_pdf.h"

#include <gtk/gtk.h>
#include <wx/dcprint.h>
#include <wx/gtk/print.h>

#include <memory>

namespace dh::test {

namespace {

// The printout is borrowed, the device context owned. While pages is 0 nothing is drawn and
// PrintToPdf returns false.
struct PdfJob {
  wxPrintout* printout = nullptr;
  wxPrintData data;
  std::unique_ptr<wxPrinterDC> dc;
  int pages = 0;
};

extern "C" void OnBeginPrint(GtkPrintOperation* op, GtkPrintContext* context, gpointer user) {
  auto* job = static_cast<PdfJob*>(user);
  auto* native = static_cast<wxGtkPrintNativeData*>(job->data.GetNativeData());
  // The settings and the print context must be in the native data before the device context is
  // made, since it draws on that context.
  native->SetPrintConfig(gtk_print_operation_get_print_settings(op));
  job->data.ConvertFromNative();
  native->SetPrintContext(context);
  job->dc = std::make_unique<wxPrinterDC>(job->data);
  if (!job->dc->IsOk()) return;
  wxPrintout& p = *job->printout;
  p.SetPPIScreen(wxGetDisplayPPI());
  p.SetPPIPrinter(job->dc->GetResolution(), job->dc->GetResolution());
  p.SetDC(job->dc.get());
  const wxSize size = job->dc->GetSize();
  p.SetPageSizePixels(size.x, size.y);
  p.SetPaperRectPixels(wxRect(0, 0, size.x, size.y));
  const wxSize mm = job->dc->GetSizeMM();
  p.SetPageSizeMM(mm.x, mm.y);
  // Comes after the sizes and before GetPageInfo, because a printout may divide its text into
  // pages here.
  p.OnPreparePrinting();
  int minPage = 0, maxPage = 0, from = 0, to = 0;
  p.GetPageInfo(&minPage, &maxPage, &from, &to);
  job->pages = maxPage;
  p.OnBeginPrinting();
  // GTK accepts no page count below 1, so an empty printout gets one blank page; pages stays 0 and
  // still marks the failure.
  gtk_print_operation_set_n_pages(op, maxPage > 0 ? maxPage : 1);
}

extern "C" void OnDrawPage(GtkPrintOperation*, GtkPrintContext*, gint pageNr, gpointer user) {
  auto* job = static_cast<PdfJob*>(user);
  if (!job->dc || job->pages <= 0) return;
  // GTK counts pages from 0 and wx from 1: of three pages, 0 opens the document as page 1 and 2
  // closes it as page 3.
  const int page = pageNr + 1;
  if (page == 1) job->printout->OnBeginDocument(1, job->pages);
  if (job->printout->HasPage(page)) {
    job->dc->StartPage();
    job->printout->OnPrintPage(page);
    job->dc->EndPage();
  }
  if (page == job->pages) job->printout->OnEndDocument();
}

extern "C" void OnEndPrint(GtkPrintOperation*, GtkPrintContext*, gpointer user) {
  static_cast<PdfJob*>(user)->printout->OnEndPrinting();
}

}  // namespace

bool PrintToPdf(wxPrintout& printout, const std::string& path, std::string* error) {
  PdfJob job;
  job.printout = &printout;
  GtkPrintOperation* op = gtk_print_operation_new();
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size_and_default_margins(setup, a4);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_print_operation_set_default_page_setup(op, setup);
  // Left at the imageable area: wx's device context moves its origin back to the paper's
  // corner by the page set-up's margins.
  gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
  gtk_print_operation_set_export_filename(op, path.c_str());
  g_signal_connect(op, "begin-print", G_CALLBACK(OnBeginPrint), &job);
  g_signal_connect(op, "draw-page", G_CALLBACK(OnDrawPage), &job);
  g_signal_connect(op, "end-print", G_CALLBACK(OnEndPrint), &job);
  GError* err = nullptr;
  const GtkPrintOperationResult result = gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_EXPORT, nullptr, &err);
  bool ok = result == GTK_PRINT_OPERATION_RESULT_APPLY && job.pages > 0;
  if (err) {
    if (error) *error = err->message;
    g_error_free(err);
    ok = false;
  }
  // The printout outlives this call, so it must let go of the device context before that is
  // deleted; the context in turn goes before the operation it drew on.
  printout.SetDC(nullptr);
  job.dc.reset();
  g_object_unref(op);
  g_object_unref(setup);
  gtk_paper_size_free(a4);
  return ok;
}

}  // namespace dh::test
