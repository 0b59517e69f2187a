// Prints a wxPrintout into a PDF file without a dialog, for the window tests: a GTK print
// operation in export mode whose begin-print hands its print context to wx's native print
// data, so wx's own printer device context draws every page.
#pragma once

#include <wx/print.h>

#include <string>

namespace dh::test {

// A4 portrait. False when GTK reported an error or the printout had no pages.
bool PrintToPdf(wxPrintout& printout, const std::string& path, std::string* error = nullptr);

}  // namespace dh::test
