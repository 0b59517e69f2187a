// A list window that the main frame's print preview can print: the Call List and the
// Error Table. One operation, with the report printer's modes: kPrintAll prints at once
// (asking for a printer when no surface is given), kPrintMeasure only lays out and
// counts the pages, kPrintOnePage prints the page given.
#pragma once

#include "archive/print_surface.h"
#include "archive/text_printer.h"

namespace dh {

class IPrintableList {
 public:
  virtual ~IPrintableList() = default;
  // The page count in kPrintMeasure; otherwise non-zero when printed.
  virtual int Print(IPrintSurface* surface, int mode, int page) = 0;
};

}  // namespace dh
