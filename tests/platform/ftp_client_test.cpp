// Reading FTP listings: MLSD facts, and LIST lines in the Unix and the DOS forms.
#include <gtest/gtest.h>

#include "platform/ftp_client.h"

namespace dh {
namespace {

// In MLSD lines the first space ends the facts, so later semicolons belong to the name. The
// current and parent folders give no entry in either form. LIST names keep their inner double
// spaces, and a link loses its "-> target" part.
TEST(FtpListing, LinesOfEveryForm) {
  struct Case {
    bool mlsd;
    const char* line;
    bool entry;
    const char* name;
    bool folder;
    // A size of -1 means none is known: the fact is absent, the DOS line says <DIR>, or the value
    // is not wholly a number, so 12x gives -1 and not 12. A Unix folder line keeps its figure,
    // 4096.
    int64_t size;
  } cases[] = {
      {true, "type=file;size=123;modify=20190101120000; a.txt\r", true, "a.txt", false, 123},
      {true, "Type=dir;Modify=20190101120000; in box", true, "in box", true, -1},
      {true, "type=cdir; .", false, "", false, 0},
      {true, "type=pdir; ..", false, "", false, 0},
      {true, "type=file;size=9; name; with; semicolons", true, "name; with; semicolons", false, 9},
      {true, "type=file;size=12x; odd.txt", true, "odd.txt", false, -1},
      {true, "no-facts-no-name", false, "", false, 0},
      {false, "-rw-r--r--   1 owner    group        1234 Jan 01 12:00 a.txt", true, "a.txt", false, 1234},
      {false, "-rw-r--r--   1 owner    group        1234 Jan 01  2019 two  spaces.txt", true, "two  spaces.txt",
       false, 1234},
      {false, "drwxr-xr-x   2 owner    group        4096 Mar 05 10:20 x.txt", true, "x.txt", true, 4096},
      {false, "-rw-r--r--   1 owner        77 Dec 31 23:59 nogroup.sms", true, "nogroup.sms", false, 77},
      {false, "lrwxrwxrwx   1 owner    group           5 Jan 01 12:00 link.txt -> a.txt", true, "link.txt", false, 5},
      {false, "total 12", false, "", false, 0},
      {false, "drwxr-xr-x   2 owner    group        4096 Jan 01 12:00 ..", false, "", false, 0},
      {false, "01-31-19  12:00PM       <DIR>          In Box", true, "In Box", true, -1},
      {false, "01-31-2019  09:15AM               2048 MSG01.SMS", true, "MSG01.SMS", false, 2048},
      {false, "01-31-19  12:00PM", false, "", false, 0},
      {false, "", false, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto e = c.mlsd ? ParseMlsdLine(c.line) : ParseListLine(c.line);
    ASSERT_EQ(e.has_value(), c.entry);
    // A refused line has no value to look into; the name and size in its row are only fillers.
    if (!e) continue;
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->isFolder, c.folder);
    EXPECT_EQ(e->size, c.size);
  }
}

TEST(FtpListing, WholeListingAndCommandSafety) {
  // Lines may end in CR LF or LF alone, and the blank line and the cdir entry are skipped, so four
  // lines give two entries.
  const auto entries = ParseFtpListing("type=file;size=1; a\r\ntype=cdir; .\r\n\r\ntype=dir; b\n", true);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[1].name, "b");
  EXPECT_TRUE(IsFtpCommandSafe("in/out box"));
  // FTP commands end at the line break, so the rest of such a name would be sent as a command of
  // its own.
  EXPECT_FALSE(IsFtpCommandSafe("in\r\nDELE x"));
  EXPECT_FALSE(IsFtpCommandSafe("a\nb"));
  // The length is given so that the NUL is inside the string; the bare literal would stop after
  // "a".
  EXPECT_FALSE(IsFtpCommandSafe(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace dh
