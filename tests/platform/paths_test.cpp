/*
 * Checks how stored paths with drive letters, shares and backslashes turn into paths on this
 * system, and which outside names and dial strings are accepted. Mapping works on the text alone
 * and takes the program folder from the context in scope, while resolving looks at the disk to
 * match the parts that exist without regard to case. Opening a file and listing a folder follow
 * the same matching, so the disk tests build small trees in temporary folders and reach them
 * through other spellings.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/context.h"
#include "platform/file.h"
#include "platform/names.h"
#include "tests/test_util.h"

namespace dh {
namespace {

TEST(JoinPathTest, UsesTheFoldersSeparator) {
  EXPECT_EQ(JoinPath("C:\\DATA", "x.cfg"), "C:\\DATA\\x.cfg");
  EXPECT_EQ(JoinPath("C:\\DATA\\", "x.cfg"), "C:\\DATA\\x.cfg");
  EXPECT_EQ(JoinPath("/srv/data", "x.cfg"), "/srv/data/x.cfg");
  // An empty folder adds no separator, which would turn the relative name into a path from the
  // root.
  EXPECT_EQ(JoinPath("", "x.cfg"), "x.cfg");
}

TEST(StoredPaths, DrivesAndSharesResolveThroughDeviceLinks) {
  VirtualContext ctx;
  ctx.programFolder = "/opt/dh";
  ScopedContext scope(ctx);
  // The drive letter is lowered to name its link under devices, while the rest keeps its case and
  // only the backslashes change.
  EXPECT_EQ(MapStoredPath("C:\\DATA\\A.CFG"), "/opt/dh/devices/c:/DATA/A.CFG");
  EXPECT_EQ(MapStoredPath("\\\\server\\share\\x"), "/opt/dh/devices/server/share/x");
  EXPECT_EQ(MapStoredPath("rel\\x"), "rel/x");
  EXPECT_EQ(MapStoredPath("/abs/x"), "/abs/x");
}

TEST(StoredPaths, ExistingPartsMatchWithoutRegardToCase) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "Data/Loggers");
  test::WriteFileBytes(dir / "Data/Loggers/a1234001.01d", "x");
  EXPECT_EQ(ResolvePath(dir.path() + "\\DATA\\loggers\\A1234001.01D"), dir / "Data/Loggers/a1234001.01d");
  // A new file keeps its spelling inside the matched folder.
  EXPECT_EQ(ResolvePath(dir.path() + "\\DATA\\New\\F.TXT"), dir / "Data/New/F.TXT");
  // Writing through another spelling reaches the existing file: no twin is made.
  File f;
  // kCreate also empties the file it finds, so the old "x" is gone and "yz" is the whole content.
  ASSERT_TRUE(f.Open(dir.path() + "/data/LOGGERS/A1234001.01D",
                     OpenFlag::kCreate | OpenFlag::kReadWrite | OpenFlag::kShareDenyNone));
  f.WriteString("yz");
  f.Close();
  EXPECT_EQ(test::ReadFileBytes(dir / "Data/Loggers/a1234001.01d"), "yz");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "Data/Loggers"),
                          std::filesystem::directory_iterator()),
            1);
}

// The names-only listing finds what the full one finds, and takes the same entries for
// folders: a link counts as what it leads to.
TEST(StoredPaths, NamesOnlyListingAgreesWithTheFullOne) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "In/sub.txt");
  test::WriteFileBytes(dir / "In/a.txt", "x");
  test::WriteFileBytes(dir / "In/B.TXT", "x");
  test::WriteFileBytes(dir / "In/c.dat", "x");
  std::filesystem::create_directory_symlink(dir / "In/sub.txt", dir / "In/linked-folder.txt");
  std::filesystem::create_symlink(dir / "In/a.txt", dir / "In/linked-file.txt");
  std::filesystem::create_symlink(dir / "In/gone", dir / "In/dangling.txt");
  for (const std::string& pattern : {dir.path() + "/In/*.txt", dir.path() + "\\in\\*.TXT"}) {
    SCOPED_TRACE(pattern);
    // Maps sort by name, so the two listings may return their entries in different orders and
    // still compare equal.
    std::map<std::string, bool> full, names;
    for (const FoundFile& f : FindFiles(pattern)) full[f.name] = f.isFolder;
    for (const FoundName& f : FindNames(pattern)) names[f.name] = f.isFolder;
    EXPECT_EQ(names, full);
    // Three plain entries and three links match, the dangling one included; c.dat does not. The
    // second pattern differs in case and separators and must find the same six.
    EXPECT_EQ(full.size(), 6u);
    EXPECT_TRUE(full["linked-folder.txt"]);
    EXPECT_FALSE(full["linked-file.txt"]);
  }
}

TEST(Wildcards, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},         {"*.*", "noext", true},          {"*.*", "a.b", true},
      {"A???????.??H", "a1234001.01h", true}, {"A???????.??H", "a1234001.01d", false},
      {"?", "", false},                {"*.sms", "MSG.SMS", true},      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},        {"FTPTIME-*", "ftptime-site1", true},
  };
  // As the rows show, "*.*" also takes a name without a dot, while "?" needs a character to be
  // there.
  for (auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(PathChecks, PathIsUnder) {
  test::TempDir dir;
  EXPECT_TRUE(PathIsUnder(dir / "a/b", dir.path()));
  EXPECT_FALSE(PathIsUnder(dir / "../x", dir.path()));
  EXPECT_FALSE(PathIsUnder(dir.path(), dir.path()));
  // This sibling begins with the folder's own text, so a bare prefix comparison would take it for
  // being inside.
  EXPECT_FALSE(PathIsUnder(dir.path() + "x/y", dir.path()));
}

TEST(OutsideNames, SanitiserAndChecks) {
  struct Case {
    const char* in;
    bool safe;
    const char* sanitized;
  } cases[] = {
      {"ABCD_123", true, "ABCD_123"}, {"../etc", false, "___etc"}, {"a/b", false, "a_b"},
      {"a\\b", false, "a_b"},         {"", false, "_"},            {"a\nb", false, "a_b"},
      {"C:", false, "C_"},            {"x..y", false, "x__y"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(IsSafePathPart(c.in), c.safe) << c.in;
    EXPECT_EQ(SanitizePathPart(c.in), c.sanitized) << c.in;
    // Whatever goes in, the cleaned name must pass the check itself. That is why the empty name
    // becomes "_" and both dots of ".." are replaced along with the slash: "../etc" gives
    // "___etc".
    EXPECT_TRUE(IsSafePathPart(SanitizePathPart(c.in))) << c.in;
  }
}

TEST(OutsideNames, DialStrings) {
  EXPECT_TRUE(IsDialString("0161 234 5678"));
  EXPECT_TRUE(IsDialString("+441612345678"));
  // Besides digits, a dial string may hold the modem's wait and pause marks, W and ',', and the
  // keys # and *.
  EXPECT_TRUE(IsDialString("9W01234,,56#*"));
  EXPECT_FALSE(IsDialString(""));
  // A modem takes CR as the end of a command, so the text after it would be read as a new one. A
  // ';' likewise returns it to commands after dialling.
  EXPECT_FALSE(IsDialString("0123\rATH0"));
  EXPECT_FALSE(IsDialString("0123;ATZ"));
  EXPECT_FALSE(IsDialString("0123\n"));
  EXPECT_FALSE(IsDialString("12E4"));
}

}  // namespace
}  // namespace dh
