// Every numbered text the program asks for by a literal number must exist in the built
// word files: a missing one shows as "*****" on the operator's screen.
#include <gtest/gtest.h>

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

struct Use {
  int number;
  std::string where;
};

// Calls of Txt, GetText and GetTextString with a literal number in the program's sources.
std::vector<Use> FindTextNumbers() {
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
  EXPECT_EQ(table_.Count(), 1257);
}

TEST_F(BuiltWordFiles, HoldEveryTextTheProgramAsksFor) {
  std::map<int, std::vector<std::string>> missing;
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

}  // namespace
}  // namespace dh
