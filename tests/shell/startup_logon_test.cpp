// Whether start-up asks for a logon: a user file that cannot be read as one asks for it
// (and says why) rather than letting anyone in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/user_rights.h"
#include "platform/bytes.h"
#include "shell/startup.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

class StartupLogonTest : public test::ShellTest {
 protected:
  std::string UserFile() const { return dir_ / "tarvik.pwd"; }
  // A sound header: the signature, and the word at byte 50 that asks for a logon.
  static std::string Header(uint32_t ask) {
    std::string h(kUserFileHeaderSize, '\0');
    const std::string sig = CUserRights::GetFileSignature();
    h.replace(0, sig.size(), sig);
    PutU32(reinterpret_cast<uint8_t*>(&h[50]), ask);
    return h;
  }
};

TEST_F(StartupLogonTest, UnreadableUserFilesRequireTheLogon) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool required;
    bool reported;
  } cases[] = {
      {"no user file", [](const std::string&) {}, false, false},
      {"sound, no logon asked", [](const std::string& p) { test::WriteFileBytes(p, Header(0)); }, false, false},
      {"sound, logon asked", [](const std::string& p) { test::WriteFileBytes(p, Header(1) + std::string(206, 'u')); },
       true, false},
      {"cut short", [](const std::string& p) { test::WriteFileBytes(p, Header(1).substr(0, 30)); }, true, true},
      {"empty", [](const std::string& p) { test::WriteFileBytes(p, ""); }, true, true},
      {"random bytes", [](const std::string& p) {
         std::string b(300, '\0');
         for (size_t i = 0; i < b.size(); ++i) b[i] = char(i * 131 + 7);
         PutU32(reinterpret_cast<uint8_t*>(&b[50]), 0);  // even with the logon word clear
         test::WriteFileBytes(p, b);
       }, true, true},
      {"a folder in its place", [](const std::string& p) { std::filesystem::create_directories(p); }, true, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(UserFile());
    reports_.clear();
    c.make(UserFile());
    EXPECT_EQ(IsLogonRequired(dir_.path()), c.required) << c.what;
    EXPECT_EQ(!reports_.empty(), c.reported) << c.what;
    if (c.reported && !reports_.empty()) EXPECT_NE(reports_[0].find(UserFile()), std::string::npos) << c.what;
  }
  // Unreadable for the user the program runs as (root reads everything).
  if (::geteuid() != 0) {
    std::filesystem::remove_all(UserFile());
    test::WriteFileBytes(UserFile(), Header(0));
    ::chmod(UserFile().c_str(), 0);
    reports_.clear();
    EXPECT_TRUE(IsLogonRequired(dir_.path()));
    EXPECT_FALSE(reports_.empty());
  }
}

}  // namespace
}  // namespace dh
