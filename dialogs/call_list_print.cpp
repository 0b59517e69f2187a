/*
 * Prints a call-list table: one header table with the column titles, then a separate table per
 * block below it. The header's layout is completed by BeginTablePage and then reused, its column
 * positions placing the block cells and its total width sizing the block. If StartDoc does not
 * return 1, no table is printed.
 */
#include "archive/text_printer.h"
#include "dialogs/call_list_view.h"

namespace dh {

int PrintCallListTable(CTextPrinter& p, IPrintSurface* surface, int mode, int page, const PrintTable& table,
                       const ByteRecord& pageSetup) {
  if (p.StartDoc(table.title, surface, mode, page) != 1) return p.PageIndex();
  int y = p.BeginReport(table.title, pageSetup, true, true);
  TableLayout head;
  head.x = -1;
  head.y = y;
  head.rows = 1;
  int total = 0;
  for (size_t i = 0; i < table.widths.size() && i < size_t(kTableColumns); ++i) {
    head.widths[i] = table.widths[i];
    head.titles[i] = i < table.titles.size() ? table.titles[i] : std::string();
    total += table.widths[i];
  }
  p.BeginTablePage(head, true);
  // Below the header's one (empty) row.
  y = head.firstRowY + head.rowHeight;
  for (const PrintBlock& block : table.blocks) {
    TableLayout b;
    b.x = -1;
    b.y = y;
    b.rows = int(block.rows.size());
    b.widths[0] = total;
    b.titles[0] = block.title;
    p.BeginTablePage(b, true);
    int onPage = 0;
    for (const std::vector<std::string>& row : block.rows) {
      std::array<std::pair<std::optional<std::string>, int>, kTableColumns> cells{};
      for (size_t i = 0; i < row.size() && i < size_t(kTableColumns); ++i) cells[i] = {row[i], head.columnX[i]};
      onPage = p.PrintRowAt(b, cells);  // after the last row no page breaks: the rows on this page
    }
    // Half a row of space separates the blocks: first row at 100, height 20 and three rows put the
    // next block at 170.
    y = b.firstRowY + onPage * b.rowHeight + b.rowHeight / 2;
  }
  p.EndPage();
  p.EndDoc();
  return p.PageIndex();
}

}  // namespace dh
