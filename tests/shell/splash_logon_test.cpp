// The logon of the splash dialog against user files written by the suite's tool, then damaged:
// a user file that cannot be trusted asks for a logon rather than dropping it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "shell/splash_logon.h"
#include "shell/tech_support.h"
#include "tests/test_util.h"
#include "tools/userfiles/user_rights_files.h"

namespace dh {
namespace {

class SplashLogon : public ::testing::Test {
 public:
  void WriteUsers(bool logon) {
    UserFileUser ann{"ann", "Ann A.", "Control room", "secret1", 3, 77, 1, false};
    ASSERT_TRUE(WriteUserFile(Path(), {ann}, {{"ann", 5}}, logon));
  }
  std::string Path() const { return dir_ / "tarvik.pwd"; }
  void Patch(const std::function<void(std::string&)>& change) {
    std::string f = test::ReadFileBytes(Path());
    change(f);
    test::WriteFileBytes(Path(), f);
  }
  test::TempDir dir_;
};

TEST_F(SplashLogon, RequiredUnlessTheFileSaysNoneInAWholeSignedHeader) {
  struct Row {
    const char* what;
    std::function<void(SplashLogon&)> make;
    bool required;
  } rows[] = {
      {"word 0", [](SplashLogon& t) { t.WriteUsers(false); }, false},
      {"word 1", [](SplashLogon& t) { t.WriteUsers(true); }, true},
      {"no file", [](SplashLogon&) {}, true},
      {"53 bytes",
       [](SplashLogon& t) {
         t.WriteUsers(false);
         t.Patch([](std::string& f) { f.resize(53); });
       },
       true},
      {"bad signature",
       [](SplashLogon& t) {
         t.WriteUsers(false);
         t.Patch([](std::string& f) { f[0] = 'X'; });
       },
       true},
      {"a folder in its place", [](SplashLogon& t) { std::filesystem::create_directory(t.Path()); }, true},
  };
  for (const Row& r : rows) {
    std::filesystem::remove_all(Path());
    r.make(*this);
    std::string why;
    EXPECT_EQ(IsLogonRequiredByUserFile(dir_.path(), &why), r.required) << r.what;
    // A damaged file says so; a readable one says nothing.
    if (std::string(r.what).rfind("word", 0) == 0) EXPECT_TRUE(why.empty()) << r.what;
    else EXPECT_NE(why.find("a logon is required"), std::string::npos) << r.what;
  }
}

TEST_F(SplashLogon, TryLogonAnswers) {
  WriteUsers(true);
  struct Row {
    const char* name;
    const char* password;
    LogonAnswer answer;
    int fileAnswer;
  } rows[] = {
      {"ann", "secret1", LogonAnswer::kAccepted, 0},
      {"ann", "Secret1", LogonAnswer::kWrongPassword, 0},
      {"zed", "x", LogonAnswer::kUserFileAnswer, kUserNotFound},
      {"", "secret1", LogonAnswer::kNothing, 0},
      {"ann", "", LogonAnswer::kNothing, 0},
  };
  for (const Row& r : rows) {
    CUserRights rights;
    const LogonTry t = TryLogon(rights, dir_.path(), r.name, r.password);
    EXPECT_EQ(t.answer, r.answer) << r.name << "/" << r.password;
    EXPECT_EQ(t.userFileAnswer, r.fileAnswer) << r.name;
    if (r.answer == LogonAnswer::kAccepted) {
      EXPECT_EQ(t.rightsNumber, 1);
      EXPECT_STREQ(rights.GetName(), "ann");
      EXPECT_STREQ(rights.GetUserText1(), "Ann A.");
      EXPECT_STREQ(rights.GetUserText2(), "Control room");
      EXPECT_EQ(rights.GetAccessByte(), 3);
      EXPECT_EQ(rights.GetUserValue(), 77);
    } else {
      EXPECT_EQ(rights.GetName(), nullptr) << r.name;
    }
  }
  // The user file's own answers: missing, bad signature, short header.
  struct FileRow {
    std::function<void()> damage;
    int answer;
  } files[] = {
      {[&] { std::filesystem::remove(Path()); }, kUserNoFile},
      {[&] { WriteUsers(true); Patch([](std::string& f) { f[1] = '?'; }); }, kUserBadSignature},
      {[&] { WriteUsers(true); Patch([](std::string& f) { f.resize(53); }); }, kUserShortHeader},
  };
  for (const FileRow& f : files) {
    f.damage();
    CUserRights rights;
    const LogonTry t = TryLogon(rights, dir_.path(), "ann", "secret1");
    EXPECT_EQ(t.answer, LogonAnswer::kUserFileAnswer);
    EXPECT_EQ(t.userFileAnswer, f.answer);
  }
}

TEST(TechSupport, SupportTextLinesAndBound) {
  test::TempDir dir;
  EXPECT_EQ(ReadSupportText(dir / "techsprt.txt"), "");
  struct Row {
    std::string bytes;
    std::string text;
  } rows[] = {
      {"a\r\nb\n", "a\r\nb\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      {std::string(300, 'x') + "\n", std::string(254, 'x') + "\r\n" + std::string(46, 'x') + "\r\n"},
  };
  for (const Row& r : rows) {
    test::WriteFileBytes(dir / "techsprt.txt", r.bytes);
    EXPECT_EQ(ReadSupportText(dir / "techsprt.txt"), r.text);
  }
  // 5,000 bytes of lines: cut after the last whole line below 2,000 bytes.
  std::string many;
  for (int i = 0; i < 500; ++i) many += "abcdefgh\n";
  test::WriteFileBytes(dir / "techsprt.txt", many);
  const std::string text = ReadSupportText(dir / "techsprt.txt");
  EXPECT_LT(text.size(), kSupportTextMax);
  EXPECT_EQ(text.size() % 10, 0u);
  EXPECT_GT(text.size(), kSupportTextMax - 20);

  const SupportLinks links = SupportLinkTargets("http://example.org", "help@example.org", "sales@example.org");
  EXPECT_EQ(links.web, "http://example.org");
  EXPECT_EQ(links.help, "mailto:help@example.org");
  EXPECT_EQ(links.sales, "mailto:sales@example.org");
}

}  // namespace
}  // namespace dh
