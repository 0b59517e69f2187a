/*
 * Prints a table report through the print surface into a PDF file, then reads that file back with
 * the pdfinfo, pdffonts and pdftotext tools. LoggerReport is the drawing callback given to
 * ReportPrintout, and the page count the printout gives is compared with what the tools find. Text
 * is checked page by page. Positions and type size are checked from the word boxes that Words
 * takes out of the bounding-box listing.
 */
#include <gtest/gtest.h>

#include <regex>

#include "archive/text_printer.h"
#include "archive/ui/wx_print_surface.h"
#include "tests/gui/print_to_pdf.h"
#include "tests/test_util.h"

namespace dh {
namespace {

// Enough rows to fill three pages with this layout; a change here also changes the page count and
// the last identity the test looks for.
constexpr int kRows = 150;

// A report of the kind the operator dialogs print: header lines, one long table.
void LoggerReport(CTextPrinter& p, IPrintSurface* surface, int mode, int page) {
  // Mode and page go only to StartDoc; whatever their values, each call walks through the whole
  // report below.
  p.StartDoc("Loggers", surface, mode, page);
  ByteRecord setup(kPageSetupSize);
  for (size_t m : {psetup::kTop, psetup::kBottom, psetup::kLeft, psetup::kRight}) setup.SetI32(m, 1000);  // 10 mm
  setup.SetU8(psetup::kHeaderBlock, 1);
  setup.SetU8(psetup::kFooter, 1);
  // Labels lie in slots of 41 bytes, at 0, 41, 82 and 123. The accented letter is the single byte
  // E9 here and must come out of the PDF as the UTF-8 pair C3 A9.
  setup.SetText(psetup::kLabels, 41, "Site");
  setup.SetText(psetup::kLabels + 41, 41, "Mill \xE9tang");
  setup.SetText(psetup::kLabels + 82, 41, "Zone");
  setup.SetText(psetup::kLabels + 123, 41, "North");
  const int y = p.BeginReport("Logger list", setup, true, true);
  TableLayout t;
  t.x = -1;
  t.y = y;
  t.rows = kRows;
  t.widths[0] = 10;
  t.widths[1] = 20;
  t.widths[2] = 8;
  t.titles[0] = "Identity";
  t.titles[1] = "Site name";
  t.titles[2] = "Flow l/s";
  p.BeginTablePage(t, true);
  for (int i = 0; i < kRows; ++i) {
    char id[16];
    // Row 0 gives A000001 and row 149 gives A000150, the two identities the test searches for.
    std::snprintf(id, sizeof id, "A%06d", i + 1);
    p.PrintRow(t, {std::string(id), std::string("Caf\xE9 road"), std::to_string(i)});
  }
  p.EndPage();
  p.EndDoc();
}

struct Word {
  double xMin, yMin, xMax, yMax;
  std::string text;
};

std::vector<Word> Words(const std::string& bboxHtml) {
  std::vector<Word> out;
  std::regex re(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(bboxHtml.begin(), bboxHtml.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
  return out;
}

TEST(ReportPrint, ThreePagesToPdf) {
  test::TempDir dir;
  const std::string pdf = dir / "report.pdf";
  ReportPrintout printout("Loggers", LoggerReport);
  std::string error;
  ASSERT_TRUE(test::PrintToPdf(printout, pdf, &error)) << error;
  ASSERT_EQ(printout.PageCount(), 3);

  const std::string info = test::RunCommand("pdfinfo " + pdf);
  const size_t pagesAt = info.find("Pages:");
  ASSERT_NE(pagesAt, std::string::npos) << info;
  // Six is the length of "Pages:"; stoi skips the blanks before the number.
  EXPECT_EQ(std::stoi(info.substr(pagesAt + 6)), printout.PageCount());
  EXPECT_NE(test::RunCommand("pdffonts " + pdf).find("LiberationSans"), std::string::npos);

  const std::string text = test::RunCommand("pdftotext -layout " + pdf + " -");
  std::vector<std::string> pages;
  size_t start = 0;
  // pdftotext ends each page with a form feed, so three feeds give three entries and nothing after
  // the last feed is counted.
  for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1) pages.push_back(text.substr(start, ff - start));
  ASSERT_EQ(pages.size(), 3u) << text;
  EXPECT_NE(pages[0].find("Logger list"), std::string::npos);
  EXPECT_NE(pages[0].find("Mill \xC3\xA9tang"), std::string::npos);
  EXPECT_NE(pages[0].find("Zone"), std::string::npos);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NE(pages[size_t(k)].find("Identity"), std::string::npos);
    EXPECT_NE(pages[size_t(k)].find("Site name"), std::string::npos);
    EXPECT_NE(pages[size_t(k)].find("Caf\xC3\xA9 road"), std::string::npos);
    EXPECT_NE(pages[size_t(k)].find("Page " + std::to_string(k + 1)), std::string::npos);
  }
  EXPECT_NE(pages[2].find("A000150"), std::string::npos);

  // A4 is 595.28 points wide; the right margin of 10 mm is 28.35 points; 3.5 mm is 9.92.
  const std::vector<Word> words = Words(test::RunCommand("pdftotext -bbox " + pdf + " -"));
  int numbers = 0;
  // The page number is the word after "Page", so the loop stops one word early to keep i + 1 in
  // range.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i].text != "Page") continue;
    ++numbers;
    EXPECT_NEAR(words[i + 1].xMax, 595.28 - 28.35, 1.5) << words[i + 1].text;
  }
  EXPECT_EQ(numbers, 3);
  bool body = false;
  for (const Word& w : words) {
    if (w.text != "A000001") continue;
    body = true;
    EXPECT_NEAR(w.yMax - w.yMin, 9.92, 0.5);
  }
  // Without this flag the height check would pass unnoticed if the first row were not found.
  EXPECT_TRUE(body);
}

}  // namespace
}  // namespace dh
