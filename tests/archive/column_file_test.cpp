// Column files: fixed-width lines byte for byte, and read back by Python's csv module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive/column_file.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh::test {
namespace {

// Writes small column files into a temporary folder and compares the whole file with the expected
// bytes, or has Python count the fields. Each test sets widths and texts, calls WriteLine once per
// line, and lets the CColumnFile go out of scope before reading the file. The fixture makes the
// temporary folder the program folder of its own context.
class ColumnFileTest : public ::testing::Test {
 protected:
  ColumnFileTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  TempDir dir_;
  // Declared before scope_, so the context exists when scope_ takes it and is destroyed after it.
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST_F(ColumnFileTest, LinesByteForByte) {
  struct Case {
    const char* what;
    std::vector<int> widths;  // SetWidth(i, widths[i]) for each given
    std::vector<std::optional<std::string>> texts;
    char separator, replacement;  // 0: the defaults
    std::string line;
  };
  // A width includes the separator, so the default of 10 leaves 9 characters of text. The last
  // column has no separator: it keeps its full width and a blank follows, so width 2 turns "fgh"
  // into "fg ".
  const Case cases[] = {
      {"three short texts", {}, {"A", "B", "C"}, 0, 0, "A        ,B        ,C          \r\n"},
      {"a long text keeps 9 characters", {}, {"ABCDEFGHIJKL", "B", "XYZXYZXYZXYZ"}, 0, 0,
       "ABCDEFGHI,B        ,XYZXYZXYZX \r\n"},
      {"separator inside a text", {}, {"1,5", "", "2,25"}, 0, 0, "1.5      ,         ,2.25       \r\n"},
      {"a column without text", {}, {std::nullopt, "B", std::nullopt}, 0, 0,
       "         ,B        ,           \r\n"},
      {"line ends become blanks", {}, {"a\r\nb", "c\nd", "e\rf"}, 0, 0, "a  b     ,c d      ,e f        \r\n"},
      {"own widths", {3, 5, 2}, {"abc", "de", "fgh"}, 0, 0, "ab,de  ,fg \r\n"},
      {"width 1 holds only the separator", {1, 4, 1}, {"x", "yz", "w"}, 0, 0, ",yz ,w \r\n"},
      {"widths below 1 refused", {0, -3, 2}, {"a", "b", "c"}, 0, 0, "a        ,b        ,c  \r\n"},
      {"own separator", {4, 4, 4}, {"a;b", "c,d", "e"}, ';', ':', "a:b;c,d;e    \r\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / ("f" + std::to_string(n++) + ".txt");
    {
      CColumnFile f(3, path);
      ASSERT_TRUE(f.IsOpen());
      if (c.separator) f.SetSeparator(c.separator);
      if (c.replacement) f.SetReplacement(c.replacement);
      // Columns beyond the list keep their default width, and an empty list leaves all three at
      // 10.
      for (size_t i = 0; i < c.widths.size(); ++i) f.SetWidth(int(i), c.widths[i]);
      for (size_t i = 0; i < c.texts.size(); ++i) f.SetText(int(i), c.texts[i]);
      ASSERT_TRUE(f.WriteLine());
    }
    EXPECT_EQ(ReadFileBytes(path), c.line);
  }
}

TEST_F(ColumnFileTest, ColumnsOutsideTheFileAreIgnoredAndTextsClearAfterALine) {
  const std::string path = dir_ / "out.txt";
  // Left-over text would show up in the comparison below, so this proves that opening empties the
  // file.
  WriteFileBytes(path, "old contents that must go\r\n");
  {
    CColumnFile f(2, path);
    // Two columns have indexes 0 and 1, so 2 and -1 lie just outside on either side.
    f.SetWidth(2, 3);
    f.SetWidth(-1, 3);
    f.SetText(2, "zz");
    f.SetText(-1, "zz");
    f.SetText(0, "one");
    f.SetText(1, "two");
    f.WriteLine();
    // Column 0 is left unset on purpose: a blank there shows that "one" did not survive the first
    // line.
    f.SetText(1, "x");
    f.WriteLine();
    f.SetText(0, "gone");
    f.SetText(0, std::nullopt);
    f.WriteLine();
  }
  EXPECT_EQ(ReadFileBytes(path),
            "one      ,two        \r\n"
            "         ,x          \r\n"
            "         ,           \r\n");
}

TEST_F(ColumnFileTest, PythonCsvFindsOneFieldPerColumn) {
  const std::string path = dir_ / "list.csv";
  {
    CColumnFile f(4, path);
    f.SetWidth(0, 12);
    f.SetWidth(3, 6);
    // The commas and line ends inside these texts would add fields or rows if written as they are:
    // "Flow, net" alone would make its row five fields.
    const char* rows[][4] = {{"Logger", "Channel", "From", "To"},
                             {"ABC1234", "Flow, net", "01/03/24", "02/03/24"},
                             {"", "", "", ""},
                             {"a very long identity", "x\r\ny", "1,5", "2,5,6,7,8"}};
    for (auto& row : rows) {
      for (int i = 0; i < 4; ++i) f.SetText(i, std::string(row[i]));
      f.WriteLine();
    }
  }
  // newline='' hands the line ends to the csv module untouched, and the output is one field count
  // per row.
  const std::string out = RunCommand(
      "/usr/bin/python3 -c \"import csv,sys; "
      "print(' '.join(str(len(r)) for r in csv.reader(open(sys.argv[1], newline=''))))\" " + path);
  EXPECT_EQ(out, "4 4 4 4\n");
}

TEST_F(ColumnFileTest, UnwritableFileIsNotOpen) {
  CColumnFile f(2, dir_ / "no-such-folder/out.txt");
  EXPECT_FALSE(f.IsOpen());
  // Setting a text must do no harm without an open file; only WriteLine reports the failure.
  f.SetText(0, "a");
  EXPECT_FALSE(f.WriteLine());
}

}  // namespace
}  // namespace dh::test
