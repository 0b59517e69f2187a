// Every numbered text the program asks for by a literal number must exist in the built
// word files: a missing one shows as "*****" on the operator's screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/language_text.h"
#include "platform/context.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Checks that the built word files hold each text number found as a literal in the sources, and
// that the word builder and the loader agree on their format. FindTextNumbers collects pairs of
// number and place, and the first fixture looks those numbers up in a table loaded from
// DH_RUN_DIR. The second fixture runs wordbuild on a small source in a temporary folder and loads
// the result from that same folder. Both set the context's programFolder before LoadStandard runs.
struct Use {
  int number;
  std::string where;
};

// Calls of Txt, GetText and GetTextString with a literal number in the program's sources.
std::vector<Use> FindTextNumbers() {
  // The \b keeps longer names that merely end in Txt from matching, and the closing bracket must
  // follow the digits, so Txt(60) is taken while Txt(n) and Txt(60 + i) are not.
  static const std::regex call(R"(\b(?:Txt|GetText|GetTextString)\(\s*(\d+)\s*\))");
  std::vector<Use> uses;
  const fs::path root = DH_SOURCE_DIR;
  for (const char* folder : {"platform", "core", "archive", "comms", "messages", "shell", "dialogs", "app"}) {
    if (!fs::is_directory(root / folder)) continue;
    // Recursive, so each folder's ui/ side is scanned too.
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string line;
      for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        for (std::sregex_iterator m(line.begin(), line.end(), call), end; m != end; ++m) {
          const std::string digits = (*m)[1].str();
          // std::stoi throws on a value beyond int, so a number of more than six digits is
          // recorded as -1 and still gets looked up.
          int number = digits.size() > 6 ? -1 : std::stoi(digits);
          uses.push_back({number, fs::relative(entry.path(), root).string() + ":" + std::to_string(lineNo)});
        }
      }
    }
  }
  return uses;
}

class BuiltWordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.programFolder = DH_RUN_DIR;
    table_.programFileFolder = DH_RUN_DIR;
    table_.LoadStandard();
  }
  VirtualContext ctx_;
  ScopedContext scoped_{ctx_};
  CLanguageText table_{DH_RUN_DIR};
};

TEST_F(BuiltWordFiles, LoadCleanly) {
  // With no "default.lan" beside them the English files load with 254.
  for (const WordSet& s : std::vector<WordSet>{{"gnrlword", 0, 788}, {"dialword", 788, 469}}) {
    int result = table_.LoadWordFile(DH_RUN_DIR, s.name, s.first, s.count);
    EXPECT_TRUE(result == kWordLoaded || result == kWordNoLanguage) << s.name << ": " << result;
  }
  // The second set starts where the first ends: 788 + 469 = 1257, so the numbers run from 0 to
  // 1256.
  EXPECT_EQ(table_.Count(), 1257);
}

TEST_F(BuiltWordFiles, HoldEveryTextTheProgramAsksFor) {
  std::map<int, std::vector<std::string>> missing;
  // Grouping by number gives one report line for each missing text, in rising order, with all its
  // places.
  for (const Use& u : FindTextNumbers())
    if (!table_.HasText(u.number)) missing[u.number].push_back(u.where);
  std::ostringstream report;
  for (const auto& [number, places] : missing) {
    report << "text " << number << " has no entry in resources/words; used at";
    for (const auto& p : places) report << " " << p;
    report << "\n";
  }
  EXPECT_TRUE(missing.empty()) << report.str();
}

// The builder's output read back by the loader: places kept across gaps, escapes, checks.
class WordBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wordbuildXXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ctx_.programFolder = dir_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Build(const std::string& source) {
    // The stream is a temporary that closes at the end of this statement, so the source is fully
    // written before the tool reads it.
    std::ofstream(fs::path(dir_) / "src.txt", std::ios::binary) << source;
    std::string cmd = std::string(DH_TOOLS_DIR) + "/wordbuild '" + dir_ + "' '" + dir_ + "/src.txt' 2>/dev/null";
    return std::system(cmd.c_str());
  }

  std::string dir_;
  VirtualContext ctx_;
  ScopedContext scoped_{ctx_};
};

TEST_F(WordBuild, OutputLoadsWithEveryTextInItsPlace) {
  // Texts 787 and 788 sit on either side of the border between the two sets, and 1256 is the last
  // number allowed.
  ASSERT_EQ(Build("# comment\n"
                  "0\tFirst\r\n"
                  "3\t&Save<TAB>Ctrl+S\n"
                  "787\tLast general\n"
                  "788\tFirst dial\n"
                  "790\tcaf\\xe9 %d\n"
                  "1256\tLast dial\n"),
            0);
  CLanguageText t(dir_.c_str());
  t.programFileFolder = dir_;
  t.LoadStandard();
  for (const WordSet& s : std::vector<WordSet>{{"gnrlword", 0, 788}, {"dialword", 788, 469}}) {
    EXPECT_EQ(t.LoadWordFile(dir_.c_str(), s.name, s.first, s.count), kWordNoLanguage) << s.name;
  }
  EXPECT_STREQ(t.GetText(0), "First");
  EXPECT_STREQ(t.GetText(1), "");  // a gap keeps the later places
  EXPECT_STREQ(t.GetText(3), "Save\tCtrl+S");
  EXPECT_STREQ(t.GetText(787), "Last general");
  EXPECT_STREQ(t.GetText(788), "First dial");
  EXPECT_STREQ(t.GetText(790), "caf\xe9 %d");
  EXPECT_STREQ(t.GetText(1256), "Last dial");
  EXPECT_TRUE(t.HasText(790));
  EXPECT_FALSE(t.HasText(789));
}

TEST_F(WordBuild, RefusesBadSources) {
  // Each source breaks one rule: no tab after the number, no number, below 0, above 1256, a number
  // given twice, and a character in two UTF-8 bytes.
  for (const char* source : {"12 x\n", "\tno number\n", "-1\tnegative\n", "1257\ttoo high\n",
                             "1\ta\n1\ttwice\n", "2\tcaf\xc3\xa9 in UTF-8\n"}) {
    EXPECT_NE(Build(source), 0) << source;
  }
  EXPECT_EQ(Build("2\tcaf\xe9 in Windows-1252\n"), 0);
}

}  // namespace
}  // namespace dh
