// The help file as the panel reads it: lines, tags, positions, the search's result lines and
// the width the panel may take.
#include <gtest/gtest.h>

#include "dialogs/help_text.h"
#include "tests/test_util.h"

namespace dh {
namespace {

const std::string kMarker = "x <SELVOR HELP FILE> y";

TEST(HelpFile, LinesTagsAndPositions) {
  const std::string crlf = kMarker + "\r\n<T><B>Pumps  \r\nThe pump. runs\r\n<B><I>bold\r\n<I><BI>ital\r\nlast";
  std::string lf = crlf;
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
  const HelpDocument a = ParseHelp(crlf), b = ParseHelp(lf);
  EXPECT_EQ(a.text, b.text);
  ASSERT_EQ(a.paragraphs.size(), 5u);
  EXPECT_EQ(a.paragraphs[0].format, HelpFormat::kTitle);
  EXPECT_EQ(a.paragraphs[0].text, "Pumps  \n");
  EXPECT_EQ(a.paragraphs[1].format, HelpFormat::kPlain);
  EXPECT_EQ(a.paragraphs[2].format, HelpFormat::kBold);
  EXPECT_EQ(a.paragraphs[2].text, "bold\n");
  EXPECT_EQ(a.paragraphs[3].format, HelpFormat::kItalic);
  EXPECT_EQ(a.paragraphs[3].text, "ital\n");
  EXPECT_EQ(a.paragraphs[4].text, "last");
  ASSERT_EQ(a.contents.size(), 1u);
  EXPECT_EQ(a.contents[0].text, "Pumps");
  EXPECT_EQ(a.contents[0].position, 0);
  EXPECT_EQ(a.paragraphs[1].start, 8);
  EXPECT_EQ(a.text.substr(size_t(a.paragraphs[1].start), 8), "The pump");
}

TEST(HelpFile, LongLinesAreTakenInPieces) {
  const HelpDocument d = ParseHelp(kMarker + "\n" + std::string(2100, 'a') + "\nb\n");
  ASSERT_EQ(d.paragraphs.size(), 4u);
  EXPECT_EQ(d.paragraphs[0].text.size(), 998u);
  EXPECT_EQ(d.paragraphs[1].text.size(), 998u);
  EXPECT_EQ(d.paragraphs[2].text, std::string(104, 'a') + "\n");
  EXPECT_EQ(d.paragraphs[3].start, 2101);
}

TEST(HelpFile, ChoiceOfFile) {
  test::TempDir dir;
  // The language's file lacks the marker: the English one is shown.
  test::WriteFileBytes(dir / "Help.deu", "no marker\nText\n");
  test::WriteFileBytes(dir / "Help.eng", kMarker + "\nText\n");
  EXPECT_EQ(ChooseHelpFile(dir.path(), "Help", "deu"), dir / "Help.eng");
  test::WriteFileBytes(dir / "Help.deu", "<SELVOR HELP FILE>\nText\n");
  EXPECT_EQ(ChooseHelpFile(dir.path(), "Help", "deu"), dir / "Help.deu");
  test::WriteFileBytes(dir / "Help.eng", "nothing\n");
  EXPECT_EQ(ChooseHelpFile(dir.path(), "Help", "eng"), "");
  test::WriteFileBytes(dir / "Help.eng", "");  // no line at all is taken
  EXPECT_EQ(ChooseHelpFile(dir.path(), "Help", ""), dir / "Help.eng");
  EXPECT_EQ(ChooseHelpFile(dir.path(), "Missing", "eng"), "");
}

TEST(HelpSearch, ResultLines) {
  const HelpDocument d = ParseHelp(kMarker + "\nAbout PUMP x\n<T>Valves\nA valve. The valve is shut\nEnd valve\n");
  // Before the first title: an empty topic at 0.
  auto r = SearchHelp(d, "pump");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, HelpResultLine::kTopic);
  EXPECT_EQ(r[0].text, "");
  EXPECT_EQ(r[0].position, 0);
  EXPECT_EQ(r[1].kind, HelpResultLine::kHit);
  EXPECT_EQ(r[1].position, 6);
  EXPECT_EQ(r[1].text, "      ...About PUMP x");  // no break or stop before; a break after: no "..."

  // Three hits under one title: one topic line; the text before a hit starts after the last
  // full stop or line break.
  r = SearchHelp(d, "VALVE");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].text, "Valves");
  EXPECT_EQ(r[1].position, 13);  // inside the title
  EXPECT_EQ(r[2].kind, HelpResultLine::kHit);
  EXPECT_EQ(r[2].text, "      A valve. The valve is shut");
  EXPECT_EQ(r[3].text, "      The valve is shut");
  EXPECT_EQ(r[4].text, "      End valve");

  EXPECT_TRUE(SearchHelp(d, "").empty());
  EXPECT_TRUE(SearchHelp(d, "zebra").empty());
  // Windows-1252 letters fold too.
  const HelpDocument e = ParseHelp(kMarker + "\nEAU \xC9T\xC9 ici et encore plus loin que cela\n");
  r = SearchHelp(e, "\xE9t\xE9");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].text, "      ...EAU \xC9T\xC9 ici et encore plus ...");
}

TEST(HelpSearch, OneLetterInALargeFileStopsAfterTheLimit) {
  const HelpDocument d = ParseHelp(kMarker + "\n" + std::string(20000, 'a') + "\n");
  const auto r = SearchHelp(d, "a");
  ASSERT_EQ(r.size(), 1 + kHelpMaxHits + 1);
  EXPECT_EQ(r.back().kind, HelpResultLine::kMore);
  EXPECT_EQ(r.back().text, "...");
}

TEST(HelpPanel, ScrollAndWidth) {
  EXPECT_EQ(ResultScrollLines(10, true, 100, 0, 0), 10);   // hidden: no page, no reduction
  EXPECT_EQ(ResultScrollLines(10, true, 100, 0, 10), 7);
  EXPECT_EQ(ResultScrollLines(2, true, 100, 0, 10), 0);    // never below the first line
  EXPECT_EQ(ResultScrollLines(10, false, 100, 0, 10), 10);

  CHelpWidth w;
  EXPECT_FALSE(w.Press(16));
  EXPECT_TRUE(w.Press(10));
  w.Drag(-90, 800, 200);
  EXPECT_EQ(w.Extra(), 100);
  w.Drag(-9000, 800, 200);
  EXPECT_EQ(w.Extra(), 600);  // never past the frame
  w.Drag(5000, 800, 200);
  EXPECT_EQ(w.Extra(), 0);    // never narrower than the template
  w.Drag(-20, 800, 200);
  w.EndDrag();
  EXPECT_FALSE(w.Drag(-500, 800, 200));
  EXPECT_EQ(w.Extra(), 30);
  EXPECT_TRUE(w.ToggleExpanded(800));
  EXPECT_EQ(w.Extra(), 830);
  EXPECT_FALSE(w.ToggleExpanded(800));
  EXPECT_EQ(w.Extra(), 30);
}

}  // namespace
}  // namespace dh
