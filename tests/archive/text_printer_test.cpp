/*
 * Checks report layout and paging by comparing the drawing calls a RecordingSurface keeps, and the
 * values the printer returns, with figures worked out by hand. A run goes StartDoc, BeginReport,
 * BeginTablePage, PrintRow for the rows, EndPage and EndDoc, and the y that BeginReport returns is
 * where the caller puts the table. BeginTablePage fills the TableLayout with pixel positions that
 * PrintRow then uses, so the same layout object must be passed to both. Full, measuring and
 * one-page runs of one report must agree on the page count.
 */
#include <gtest/gtest.h>

#include "archive/print_surface.h"
#include "archive/text_printer.h"
#include "tests/archive/side_files_test_util.h"

namespace dh::test {
namespace {

// A page of 100 x 200 mm at 10 pixels a millimetre: the body font is 35 pixels high
// (3.5 mm), so "M" is 17 x 35 in it; the title font is 60; the default font 40 (M 20 x 40).
RecordingSurface Page() { return RecordingSurface(100, 200, 1000, 2000); }

// Margins are in hundredths of a millimetre, or in thousandths of an inch when inches is set. On
// the test page 1000 thus means 100 pixels (10 mm) or 254 pixels (25.4 mm).
ByteRecord PageSetup(int top, int bottom, int left, int right, bool inches = false, bool header = false,
                 bool footer = true) {
  ByteRecord s(kPageSetupSize);
  s.SetI32(psetup::kTop, top);
  s.SetI32(psetup::kBottom, bottom);
  s.SetI32(psetup::kLeft, left);
  s.SetI32(psetup::kRight, right);
  s.SetU8(psetup::kUnit, inches ? 1 : 0);
  s.SetU8(psetup::kHeaderBlock, header ? 1 : 0);
  s.SetU8(psetup::kFooter, footer ? 1 : 0);
  return s;
}

// An x of -1 asks for a centred table. Column 1 gets neither width nor title, so the layout has to
// bridge a gap between used columns. "Flow rate l/s" wraps to three lines in five characters,
// which makes the head 1 + 3 rows of 35 pixels high.
TableLayout Table(int rows, int y = 0) {
  TableLayout t;
  t.x = -1;
  t.y = y;
  t.rows = rows;
  t.widths[0] = 10;
  t.widths[2] = 5;
  t.titles[0] = "Name";
  t.titles[2] = "Flow rate l/s";
  return t;
}

// A report of one table with the rows numbered; returns the pages it took.
int RunReport(CTextPrinter& p, IPrintSurface* s, int mode, int page, int rows) {
  p.StartDoc("doc", s, mode, page);
  const int y = p.BeginReport("Report", PageSetup(1000, 1000, 500, 500), true, false);
  TableLayout t = Table(rows, y);
  p.BeginTablePage(t, true);
  // No page is turned here: PrintRow itself ends a full page and begins the next one with the head
  // repeated. The caller closes only the last page, which must happen before EndDoc.
  for (int i = 0; i < rows; ++i) p.PrintRow(t, {"row " + std::to_string(i + 1)});
  p.EndPage();
  p.EndDoc();
  return p.PageIndex();
}

TEST(TextPrinterTest, HeaderAndTableHeadByHand) {
  RecordingSurface s = Page();
  CTextPrinter p;
  ASSERT_EQ(p.StartDoc("doc", &s, kPrintAll, 0), 1);
  ByteRecord setup = PageSetup(1000, 1000, 500, 500, false, true);
  // Header texts lie in slots of 41 bytes, taken in pairs: an even slot is a line's label and the
  // odd slot after it is its value. Here line one has both and line two only a label.
  setup.SetText(psetup::kLabels, 41, "Site");
  setup.SetText(psetup::kLabels + 41, 41, "North");
  setup.SetText(psetup::kLabels + 82, 41, "Zone:");
  EXPECT_EQ(p.BeginReport("Report", setup, true, false), 324);
  EXPECT_EQ(p.PrintableTop(), 100);
  // The footer keeps two body lines free above the bottom margin: 2000 - 100 - 2 x 35 = 1830.
  EXPECT_EQ(p.PrintableBottom(), 1830);
  EXPECT_EQ(p.PrintableLeft(), 50);
  EXPECT_EQ(p.PrintableRight(), 950);
  TableLayout t = Table(3, 324);
  s.calls.clear();
  EXPECT_EQ(p.BeginTablePage(t, true), 3);
  // Widths 10 and 5 make 255 pixels, centred on x 500 from 372. Text starts one M inside its
  // column: 372 + 17 = 389 and 372 + 170 + 17 = 559. Separators stand 8 pixels before a column's
  // end: 542 - 8 = 534 and 627 - 8 = 619. The three rows end at 464 + 3 x 35 = 569, and the outer
  // frame 8 pixels lower at 577.
  const std::vector<std::string> head = {
      "font 35 400 0",
      "text 389 333 Name",
      "text 559 333 Flow",
      "text 559 368 rate",
      "text 559 403 l/s",
      "line 534 327 534 574",
      "line 619 327 619 574",
      "line 372 577 372 324",
      "line 372 324 619 324",
      "line 619 324 619 577",
      "line 619 577 372 577",
      "line 375 574 375 327",
      "line 375 327 616 327",
      "line 616 327 616 574",
      "line 616 574 375 574",
      "line 372 446 619 446",
  };
  EXPECT_EQ(s.calls, head);
  EXPECT_EQ(t.firstRowY, 464);
  EXPECT_EQ(t.rowHeight, 35);
  EXPECT_EQ(t.columnX[0], 389);
  EXPECT_EQ(t.columnX[1], 534);
  EXPECT_EQ(t.columnX[2], 559);
  EXPECT_EQ(t.columnsEnd, 619);
  EXPECT_EQ(t.x, -1);  // given back as the caller gave it
  s.calls.clear();
  // A cell without a value draws nothing, not even an empty text call.
  EXPECT_EQ(p.PrintRow(t, {"a", std::nullopt, "1"}), 1);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"text 389 464 a", "text 559 464 1"}));
  p.EndPage();
  // EndPage adds the footer 17 pixels below the printable bottom, with the page number set flush
  // right: 950 - 6 x 17 = 848.
  EXPECT_EQ(s.Texts(), (std::vector<std::string>{"389 464 a", "559 464 1", "50 1847 Report", "848 1847 Page 1"}));
}

TEST(TextPrinterTest, HeaderLinesAndTitle) {
  RecordingSurface s = Page();
  CTextPrinter p;
  p.StartDoc("doc", &s, kPrintAll, 0);
  ByteRecord setup = PageSetup(1000, 1000, 500, 500, false, true);
  setup.SetText(psetup::kLabels, 41, "Site");
  setup.SetText(psetup::kLabels + 41, 41, "North");
  setup.SetText(psetup::kLabels + 82, 41, "Zone:");
  setup.SetText(psetup::kLabels + 5 * 41, 41, "only a value");
  // The value in slot 5 belongs to line three and keeps that line even without a label, so y grows
  // to 220 + 3 x 52 = 376. Values share one x, set by the widest label: 50 + 5 x 17 for "Zone:" +
  // 51 = 186.
  EXPECT_EQ(p.BeginReport("Report", setup, true, false), 376);
  EXPECT_EQ(s.Texts(), (std::vector<std::string>{"410 100 Report", "50 220 Site", "186 220 North", "50 272 Zone:",
                                                 "186 324 only a value"}));
}

// A configuration written before the word files were read holds the missing-text marker
// as header labels: those lines print as if empty.
TEST(TextPrinterTest, MissingTextMarkerInTheHeaderPrintsAsNothing) {
  RecordingSurface s = Page();
  CTextPrinter p;
  p.StartDoc("doc", &s, kPrintAll, 0);
  ByteRecord setup = PageSetup(1000, 1000, 500, 500, false, true);
  setup.SetText(psetup::kLabels, 41, "*****");
  setup.SetText(psetup::kLabels + 41, 41, "North");
  setup.SetText(psetup::kLabels + 82, 41, "*****");
  setup.SetText(psetup::kLabels + 4 * 41, 41, "*****");
  setup.SetText(psetup::kLabels + 5 * 41, 41, "*****");
  // Lines two and three count as empty and take no height: 220 + 52 = 272. With no label left to
  // measure, the value moves to 50 + 0 + 51 = 101.
  EXPECT_EQ(p.BeginReport("Report", setup, true, false), 272);
  EXPECT_EQ(s.Texts(), (std::vector<std::string>{"410 100 Report", "101 220 North"}));
}

TEST(TextPrinterTest, MarginUnitsAgreeAndStayOnThePage) {
  struct Case {
    int margin;
    bool inches;
    // The result is held between 0 and the page height of 2000. The huge margin also guards the
    // arithmetic, since 2000000000 x 254 does not fit in 32 bits.
    int top;
  } cases[] = {{1000, true, 254}, {2540, false, 254}, {0, false, 0}, {2000000000, true, 2000}, {-50, false, 0}};
  for (const Case& c : cases) {
    RecordingSurface s = Page();
    CTextPrinter p;
    p.StartDoc("doc", &s, kPrintMeasure, 0);
    p.BeginReport("", PageSetup(c.margin, 0, 0, 0, c.inches, false, false), false, false);
    EXPECT_EQ(p.PrintableTop(), c.top) << c.margin;
  }
}

TEST(TextPrinterTest, MeasuringCountsPagesAndDrawsNothing) {
  RecordingSurface printed = Page();
  CTextPrinter all;
  const int pages = RunReport(all, &printed, kPrintAll, 0, 100);
  // Rows end at 1760; below a head of 4 rows of 35 the first page holds (1760 - 220) / 35 - 4
  // = 40 rows, the next ones (1760 - 135) / 35 - 4 = 42, the last the 18 left.
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(printed.CountOf("endpage"), 3);
  EXPECT_EQ(printed.CountOf("startpage"), 3);
  EXPECT_EQ(printed.CountOf("enddoc"), 1);

  RecordingSurface measured = Page();
  CTextPrinter measure;
  EXPECT_EQ(RunReport(measure, &measured, kPrintMeasure, 0, 100), pages);
  for (const char* kind : {"text", "line", "startpage", "endpage", "enddoc", "abortdoc"})
    EXPECT_EQ(measured.CountOf(kind), 0) << kind;
}

TEST(TextPrinterTest, OnePageModeOutputsOnlyThatPage) {
  RecordingSurface all = Page();
  CTextPrinter pa;
  RunReport(pa, &all, kPrintAll, 0, 100);
  std::vector<std::vector<std::string>> pageCalls(1);
  for (const std::string& c : all.calls) {
    // A new group opens only at a "startpage" that directly follows an "endpage", so whatever
    // precedes the first page stays with page 1 and the document's end with page 3.
    if (c == "startpage" && !pageCalls.back().empty() && pageCalls.back().back() == "endpage") pageCalls.emplace_back();
    pageCalls.back().push_back(c);
  }
  ASSERT_EQ(pageCalls.size(), 3u);

  for (int page = 1; page <= 3; ++page) {
    RecordingSurface s = Page();
    CTextPrinter p;
    EXPECT_EQ(RunReport(p, &s, kPrintOnePage, page, 100), 3);
    std::vector<std::string> drawn;
    // Only visible output and page limits are compared; font changes and document calls are left
    // out on both sides.
    for (const std::string& c : s.calls)
      if (c.rfind("text", 0) == 0 || c.rfind("line", 0) == 0 || c == "startpage" || c == "endpage") drawn.push_back(c);
    std::vector<std::string> expected;
    for (const std::string& c : pageCalls[size_t(page - 1)])
      if (c.rfind("text", 0) == 0 || c.rfind("line", 0) == 0 || c == "startpage" || c == "endpage") expected.push_back(c);
    // The first page's start belongs to the document's start, which a one-page run leaves to its host.
    if (page == 1) expected.erase(expected.begin());
    EXPECT_EQ(drawn, expected) << page;
    EXPECT_EQ(s.CountOf("enddoc"), 1);
    EXPECT_EQ(s.CountOf("abortdoc"), 0);
    // The footer's "Page n" shows which page was really drawn, so the other two numbers must not
    // appear.
    for (int other = 1; other <= 3; ++other) {
      bool found = false;
      for (const std::string& t : s.Texts()) found = found || t.find("Page " + std::to_string(other)) != std::string::npos;
      EXPECT_EQ(found, other == page) << page << " " << other;
    }
  }
}

TEST(TextPrinterTest, TableStartsOnTheNextPageWhenNoRowFits) {
  RecordingSurface s = Page();
  CTextPrinter p;
  p.StartDoc("doc", &s, kPrintAll, 0);
  p.BeginReport("", PageSetup(1000, 1000, 500, 500), true, false);
  // Row limit 1760: at y 1600 the head and a row need (1 + 3 + 1) x 35 = 175 more.
  TableLayout t = Table(2, 1600);
  // (1760 - 1600) / 35 - 3 - 1 = 0 rows fit here, so the table goes to the next page, where
  // it starts at top 100 + M 35 and its rows begin below the 3-line head.
  EXPECT_EQ(p.BeginTablePage(t, false), 2);
  // PageIndex counts the pages already ended, so it is 1 while the second page is open and equals
  // the page total after the last EndPage.
  EXPECT_EQ(p.PageIndex(), 1);
  EXPECT_EQ(t.firstRowY, 275);
  RecordingSurface s2 = Page();
  CTextPrinter p2;
  p2.StartDoc("doc", &s2, kPrintAll, 0);
  p2.BeginReport("", PageSetup(1000, 1000, 500, 500), true, false);
  TableLayout t2 = Table(9, 1500);  // (1760 - 1500) / 35 - 4 = 3 rows fit here
  // The result is the number of rows that fit on this page, not the nine that were asked for.
  EXPECT_EQ(p2.BeginTablePage(t2, false), 3);
  EXPECT_EQ(p2.PageIndex(), 0);
}

TEST(TextPrinterTest, HeadTallerThanAPagePrintsOneRowAPage) {
  RecordingSurface s(100, 40, 1000, 400);  // a 40 mm page: bottom 400 - 2 * 35 - 70 leaves no row
  CTextPrinter p;
  p.StartDoc("doc", &s, kPrintAll, 0);
  p.BeginReport("", PageSetup(0, 0, 0, 0), true, false);
  TableLayout t = Table(3, 0);
  // Ten one-letter words in a column one character wide need ten head lines, at least 350 pixels,
  // while the row limit is 400 - 70 - 70 = 260.
  t.titles[4] = "a b c d e f g h i j";
  t.widths[4] = 1;
  // At least one row is granted even where none fits; otherwise the printer would turn pages
  // without end.
  EXPECT_EQ(p.BeginTablePage(t, false), 1);
  for (int i = 0; i < 3; ++i) p.PrintRow(t, {"r"});
  p.EndPage();
  EXPECT_EQ(p.PageIndex(), 4);  // the page it could not start on, then one row on each
  EXPECT_EQ(s.CountOf("endpage"), 4);
  std::vector<int> rowsOnPage(1);
  for (const std::string& c : s.calls) {
    if (c == "endpage") rowsOnPage.push_back(0);
    // Rows are recognised by the ending " r". The head's letters stop at j, so they are not
    // counted. The last entry, opened by the final "endpage", stays 0.
    if (c.size() > 2 && c.compare(c.size() - 2, 2, " r") == 0) ++rowsOnPage.back();
  }
  EXPECT_EQ(rowsOnPage, (std::vector<int>{0, 1, 1, 1, 0}));
}

TEST(TextPrinterTest, DeviceWithoutSizesIsRefused) {
  for (auto dims : {std::array<int, 4>{0, 200, 1000, 2000}, std::array<int, 4>{100, 0, 1000, 2000},
                    std::array<int, 4>{100, 200, 0, 2000}, std::array<int, 4>{100, 200, 1000, 0}}) {
    RecordingSurface s(dims[0], dims[1], dims[2], dims[3]);
    CTextPrinter p;
    p.StartDoc("doc", &s, kPrintAll, 0);
    EXPECT_EQ(p.BeginReport("T", PageSetup(100, 100, 100, 100), true, true), 0);
    TableLayout t = Table(5);
    // The calls after a refused start must stay harmless, so a caller need not check each result
    // before it ends the page and the document.
    EXPECT_EQ(p.BeginTablePage(t, false), 0);
    p.EndPage();
    p.EndDoc();
    EXPECT_EQ(s.CountOf("text"), 0);
  }
}

TEST(TextPrinterTest, FailingEndPageIsReportedAndAbortsTheDocument) {
  RecordingSurface s = Page();
  // The first page ends well and the second fails with -4. The report still runs through its
  // remaining rows, but just one message appears and EndDoc aborts the document instead of
  // finishing it.
  s.endPageResults = {1, -4};
  std::vector<std::string> boxes;
  CTextPrinter p;
  p.SetMessageBox([&](const std::string& t) { boxes.push_back(t); });
  RunReport(p, &s, kPrintAll, 0, 100);
  EXPECT_EQ(boxes, std::vector<std::string>{
                       "Print EndPage - Not enough disk space is currently available for spooling, and no more space "
                       "will become available."});
  EXPECT_EQ(s.CountOf("abortdoc"), 1);
  EXPECT_EQ(s.CountOf("enddoc"), 0);
}

TEST(TextPrinterTest, SpoolerTexts) {
  EXPECT_EQ(SpoolerErrorText(-5), "Not enough memory is available for spooling");
  EXPECT_EQ(SpoolerErrorText(-3), "Print was aborted through Print Manager");
  EXPECT_EQ(SpoolerErrorText(-2), "Print was aborted through the application");
  EXPECT_EQ(SpoolerErrorText(-1), "General print error");
  EXPECT_EQ(SpoolerErrorText(0), "General print error");
}

// Stands in for the print dialog: it prints nothing, keeps the names it was given and returns a
// preset result.
struct FakeDialog : IPrintDialogRunner {
  int PrintWithDialog(const std::string& name) override {
    names.push_back(name);
    return result;
  }
  int result = 1;
  std::vector<std::string> names;
};

TEST(TextPrinterTest, ModeZeroWithoutDeviceGoesThroughTheDialog) {
  FakeDialog dialog;
  for (int result : {1, 0}) {
    dialog.result = result;
    CTextPrinter p;
    p.SetDialogRunner(&dialog);
    // Without a surface StartDoc hands the job to the dialog and returns its result. Nothing is
    // left to draw on either way, so BeginReport gives 0 even after a success.
    EXPECT_EQ(p.StartDoc("Loggers", nullptr, kPrintAll, 0), result);
    EXPECT_EQ(p.BeginReport("T", PageSetup(0, 0, 0, 0), true, true), 0);
    p.EndPage();
    p.EndDoc();
  }
  EXPECT_EQ(dialog.names, (std::vector<std::string>{"Loggers", "Loggers"}));
  // With neither a surface nor a dialog runner StartDoc can only refuse.
  CTextPrinter none;
  EXPECT_EQ(none.StartDoc("x", nullptr, kPrintAll, 0), 0);
}

TEST(TextPrinterTest, CellWrappingAndFit) {
  RecordingSurface s = Page();
  CTextPrinter p;
  p.StartDoc("doc", &s, kPrintAll, 0);
  p.BeginReport("", PageSetup(0, 0, 0, 0), false, false);
  TableLayout t;
  t.x = 0;
  t.y = 0;
  t.rows = 1;
  for (int i = 0; i < 6; ++i) t.widths[size_t(i)] = 4;  // 68 pixels a column
  p.BeginTablePage(t, false);
  ASSERT_EQ(t.columnX[5] - t.columnX[4], 68);  // four characters of 17 fit, a fifth does not
  struct Case {
    const char* text;
    const char* first;
    const char* rest;
  } cases[] = {
      {"ab", "ab", ""},           {"abcd", "abcd", ""},      {"ab cdef", "ab", " cdef"},
      {"abcdefgh", "abcde", "fgh"}, {"a bc d", "a bc", " d"}, {" abcdef", " abcd", "ef"},
  };
  // The break falls at a space at or before the first character that does not fit, and the space
  // goes to the rest. A space at the very start is no break point: " abcdef" is cut inside the
  // word, after the fifth character.
  for (const Case& c : cases) {
    std::string first, rest;
    p.WrapCellText(t, c.text, first, rest);
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  EXPECT_TRUE(p.FitsColumn(t, "abcd", 1));
  EXPECT_FALSE(p.FitsColumn(t, "abcde", 1));
  // Only columns 0 to 5 were given a width, so not even one character fits column 15.
  EXPECT_FALSE(p.FitsColumn(t, "a", 15));
}

}  // namespace
}  // namespace dh::test
