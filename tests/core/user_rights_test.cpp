// The user file, rights files, database list and command-line logon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/user_rights.h"
#include "tools/userfiles/user_rights_files.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

class UserRightsTest : public ::testing::Test {
 protected:
  UserRightsTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  void WriteUsers(const std::vector<UserFileUser>& users, const std::vector<UserFileGroup>& groups = {}) {
    ASSERT_TRUE(WriteUserFile(Path("tarvik.pwd"), users, groups));
  }
  static std::string Name(const UserRecord& r) {
    return std::string(reinterpret_cast<const char*>(&r[UserRec::kName]));
  }
  static std::string Password(const UserRecord& r) {
    return std::string(reinterpret_cast<const char*>(&r[UserRec::kPassword]));
  }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST_F(UserRightsTest, FindsUserInEitherLayoutAndDescramblesPassword) {
  UserFileUser alice{"alice", "Alice A.", "Operations", "s3cret!", 7, 1234, 3, false};
  UserFileUser bob{"bob", "Bob", "Night shift", "hunter2", 0, 0, 9, true};
  WriteUsers({alice, bob}, {{"alice", 44}});

  // The stored password is not the plain text.
  const std::string file = ReadFileBytes(Path("tarvik.pwd"));
  EXPECT_EQ(file.find("s3cret!"), std::string::npos);
  EXPECT_EQ(file.find("hunter2"), std::string::npos);

  CUserRights rights;
  UserRecord user{};
  GroupRecord group{};
  ASSERT_EQ(rights.FindUser(dir_.path(), "alice", &user, &group), kUserFound);
  EXPECT_EQ(Name(user), "alice");
  EXPECT_EQ(Password(user), "s3cret!");
  EXPECT_EQ(user[UserRec::kAccess], 7);
  EXPECT_EQ(GetI32(&user[UserRec::kValue]), 1234);
  EXPECT_EQ(GetU16(&user[UserRec::kRightsNumber]), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(&user[UserRec::kText1]), "Alice A.");
  EXPECT_EQ(group[0], kRecordTypeGroup);
  EXPECT_EQ(GetU16(&group[kGroupRecordSize]), 44);

  // The older layout is upgraded: texts moved, rights number from byte 205 to 204.
  ASSERT_EQ(rights.FindUser(dir_.path(), "bob", &user, &group), kUserFound);
  EXPECT_EQ(user[UserRec::kLayout], 0);
  EXPECT_EQ(Password(user), "hunter2");
  EXPECT_STREQ(reinterpret_cast<const char*>(&user[UserRec::kText2]), "Night shift");
  EXPECT_EQ(GetU16(&user[UserRec::kRightsNumber]), 9);
  EXPECT_EQ(group[0], 0);  // no group named bob: cleared

  // Names are compared exactly.
  EXPECT_EQ(rights.FindUser(dir_.path(), "Alice", &user, &group), kUserNotFound);
}

TEST_F(UserRightsTest, LaterRecordOfSameNameWins) {
  WriteUsers({{"carol", "", "", "first", 1, 0, 1, false}, {"carol", "", "", "second", 2, 0, 2, false}});
  CUserRights rights;
  UserRecord user{};
  ASSERT_EQ(rights.FindUser(dir_.path(), "carol", &user, nullptr), kUserFound);
  EXPECT_EQ(Password(user), "second");
  EXPECT_EQ(GetU16(&user[UserRec::kRightsNumber]), 2);
}

TEST_F(UserRightsTest, OlderLayoutLongNameMatchesByFirst42Characters) {
  const std::string longName(51, 'x');
  WriteUsers({{longName, "", "", "pw", 0, 0, 5, true}});
  CUserRights rights;
  UserRecord user{};
  EXPECT_EQ(rights.FindUser(dir_.path(), longName, &user, nullptr), kUserNotFound);
  ASSERT_EQ(rights.FindUser(dir_.path(), longName.substr(0, 42), &user, nullptr), kUserFound);
  EXPECT_EQ(user[50], 0);
}

// Bad files: each refused with its code, and the user out is left untouched.
TEST_F(UserRightsTest, BadUserFilesAreRefusedWithTheirCode) {
  const std::string good = [&] {
    auto b = BuildUserFile({{"dave", "", "", "pw", 0, 0, 1, false}}, {});
    return std::string(b.begin(), b.end());
  }();
  std::string badSignature = good;
  badSignature[0] = 'm';
  struct Case {
    const char* what;
    bool exists;
    std::string bytes;
    int expected;
  } cases[] = {
      {"missing", false, "", kUserNoFile},
      {"empty", true, "", kUserShortHeader},
      {"short header", true, good.substr(0, 53), kUserShortHeader},
      {"wrong signature", true, badSignature, kUserBadSignature},
      {"header only", true, good.substr(0, kUserFileHeaderSize), kUserNotFound},
      {"cut-off record", true, good.substr(0, good.size() - 1), kUserNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Path("tarvik.pwd").c_str());
    if (c.exists) WriteFileBytes(Path("tarvik.pwd"), c.bytes);
    CUserRights rights;
    UserRecord user;
    user.fill(0xEE);
    GroupRecord group;
    group.fill(0xEE);
    EXPECT_EQ(rights.FindUser(dir_.path(), "dave", &user, &group), c.expected);
    for (uint8_t b : user) ASSERT_EQ(b, 0xEE);
    for (uint8_t b : group) ASSERT_EQ(b, 0);
  }
}

TEST_F(UserRightsTest, RightsGrantedUntilLoadedThenOnlyByTable) {
  CUserRights rights;
  // Before any logon everything is granted, also outside the table.
  EXPECT_EQ(rights.GetRight(4, 0), 1);
  EXPECT_EQ(rights.GetRight(12, 0), 1);
  EXPECT_EQ(rights.GetRight(-1, 0), 1);
  size_t size = 99;
  EXPECT_EQ(rights.GetRightsBlock(&size), nullptr);
  EXPECT_EQ(size, 0u);

  // Module 4: items 0 and 2 on; module 1 for another rights number only.
  ASSERT_EQ(WriteRightsBlock(Path("dialhome.prf"), 3, "Operators", {1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 1);
  ASSERT_EQ(WriteRightsBlock(Path("config.prf"), 8, "Admins", std::vector<uint8_t>(45, 1)), 1);
  ASSERT_EQ(rights.LoadRights(dir_.path(), 3), 1);
  EXPECT_STREQ(rights.GetRightsText(), "Operators");
  EXPECT_EQ(rights.GetRight(4, 0), 1);
  EXPECT_EQ(rights.GetRight(4, 1), 0);
  EXPECT_EQ(rights.GetRight(4, 2), 1);
  EXPECT_EQ(rights.GetRight(4, 9), 1);
  // Beyond the module's ten items (the file held twelve bytes) and outside the table.
  EXPECT_EQ(rights.GetRight(4, 10), 0);
  EXPECT_EQ(rights.GetRight(4, 999), 0);
  EXPECT_EQ(rights.GetRight(4, -1), 0);
  EXPECT_EQ(rights.GetRight(12, 0), 0);
  EXPECT_EQ(rights.GetRight(-1, 0), 0);
  EXPECT_EQ(rights.GetRight(1, 0), 0);  // that file has no block for number 3
  ASSERT_NE(rights.GetRightsBlock(&size), nullptr);
  EXPECT_EQ(size, kRightsBlockSize);

  // No readable rights file at all: every right of the table denied.
  TempDir empty;
  EXPECT_EQ(rights.LoadRights(empty.path(), 3), 0);
  EXPECT_EQ(rights.GetRight(4, 0), 0);
}

TEST_F(UserRightsTest, DamagedOrShortRightsBlocksAreNotUsed) {
  CUserRights rights;
  ASSERT_EQ(WriteRightsBlock(Path("dialhome.prf"), 3, "", std::vector<uint8_t>(10, 1)), 1);
  std::string bytes = ReadFileBytes(Path("dialhome.prf"));
  // A flipped byte fails the file's check: the module's slot stays zero.
  std::string damaged = bytes;
  damaged[damaged.size() - 1] ^= 0x01;
  WriteFileBytes(Path("dialhome.prf"), damaged);
  EXPECT_EQ(rights.LoadRights(dir_.path(), 3), 0);
  EXPECT_EQ(rights.GetRight(4, 0), 0);

  // A block of the right tag and number but too short is not a rights block.
  CArchiveFile archive;
  std::remove(Path("dialhome.prf").c_str());
  std::vector<uint8_t> shortBlock(300, 1);
  ASSERT_EQ(archive.WriteBlock(Path("dialhome.prf"), kTagRights, 3, shortBlock.data(), 300, 1, true), 1);
  EXPECT_EQ(rights.LoadRights(dir_.path(), 3), 0);
  EXPECT_EQ(rights.GetRight(4, 0), 0);

  // A rights number that does not fit the block's sub byte never reads another's block
  // (259 would otherwise alias sub 3).
  std::remove(Path("dialhome.prf").c_str());
  ASSERT_EQ(WriteRightsBlock(Path("dialhome.prf"), 3, "", std::vector<uint8_t>(10, 1)), 1);
  EXPECT_EQ(rights.LoadRights(dir_.path(), 259), 0);
  EXPECT_EQ(rights.GetRight(4, 0), 0);
}

TEST_F(UserRightsTest, DatabaseList) {
  CUserRights rights;
  EXPECT_EQ(rights.LoadDatabaseList(dir_.path()), -1);
  ASSERT_NE(rights.GetDatabaseList(), nullptr);
  EXPECT_EQ(rights.GetDatabaseList()[0], 0);
  ASSERT_EQ(WriteDatabaseList(Path("tarvik.dbs"), {'d', 'b', '1'}), 1);
  EXPECT_EQ(rights.LoadDatabaseList(dir_.path()), 0);
  EXPECT_EQ(std::memcmp(rights.GetDatabaseList(), "db1", 3), 0);
}

TEST(UserRightsCommandLine, NameFromArgumentsPasswordOnlyFromTheEnvironment) {
  VirtualContext ctx;
  ScopedContext scope(ctx);
  std::string a0 = "dialhome", a1 = "username=", a2 = "username=eve", a3 = "password=pw1", a4 = "password=pw2",
              a5 = "other";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data()};
  CUserRights rights;
  std::string name, password;
  bool hasName = false, hasPassword = false;
  ::unsetenv(kPasswordVariable);
  rights.ParseCommandLine(argv, 6, &name, &password, &hasName, &hasPassword);
  EXPECT_TRUE(hasName);
  EXPECT_EQ(name, "eve");  // a later argument wins
  // A password on the command line is blanked and not used, and the operator hears why.
  EXPECT_FALSE(hasPassword);
  EXPECT_EQ(rights.GetSecondMember(), nullptr);
  EXPECT_EQ(std::string(argv[3]), "password=***");
  EXPECT_EQ(std::string(argv[4]), "password=***");
  ASSERT_EQ(ctx.reports.size(), 1u);
  EXPECT_EQ(ctx.reports[0].second.find("pw"), std::string::npos);

  // The environment's password is taken once: the variable is gone afterwards.
  ::setenv(kPasswordVariable, "s3cret", 1);
  rights.ParseCommandLine(argv, 3, &name, &password, &hasName, &hasPassword);
  EXPECT_TRUE(hasPassword);
  EXPECT_EQ(password, "s3cret");
  EXPECT_STREQ(rights.GetSecondMember(), "s3cret");
  EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);
  EXPECT_EQ(TakeEnvironmentPassword(), "");

  // "username=" alone and the program's own name (argument 0) set nothing.
  std::string b0 = "username=self", b1 = "username=";
  char* argv2[] = {b0.data(), b1.data()};
  rights.ParseCommandLine(argv2, 2, &name, &password, &hasName, &hasPassword);
  EXPECT_FALSE(hasName);
  EXPECT_FALSE(hasPassword);
  EXPECT_EQ(rights.GetName(), nullptr);
  EXPECT_EQ(rights.GetSecondMember(), nullptr);

  std::string c0 = "dialhome", c1 = "password=abc";
  char* argv3[] = {c0.data(), c1.data()};
  ScrubCommandLinePasswords(argv3, 2);
  EXPECT_EQ(std::string(argv3[1]), "password=***");
}

TEST(UserRightsTool, WritesFilesFromDescription) {
  TempDir dir;
  const std::string desc = dir / "users.txt";
  test::WriteFileBytes(desc,
                       "# fixture\n"
                       "user frank pass_word 5 2 77 Frank_F Control\n"
                       "group frank 12\n"
                       "rights 4 5 1011\n"
                       "dblist main\n");
  const std::string cmd = std::string(DH_TOOLS_DIR) + "/userfiles " + dir.path() + " " + desc + "; echo rc=$?";
  ASSERT_NE(test::RunCommand(cmd).find("rc=0"), std::string::npos);
  VirtualContext ctx;
  ScopedContext scope(ctx);
  CUserRights rights;
  UserRecord user{};
  GroupRecord group{};
  ASSERT_EQ(rights.FindUser(dir.path(), "frank", &user, &group), kUserFound);
  EXPECT_STREQ(reinterpret_cast<const char*>(&user[UserRec::kPassword]), "pass_word");  // passwords are taken as written
  EXPECT_STREQ(reinterpret_cast<const char*>(&user[UserRec::kText1]), "Frank F");
  EXPECT_EQ(GetU16(&group[kGroupRecordSize]), 12);
  ASSERT_EQ(rights.LoadRights(dir.path(), 5), 1);
  EXPECT_EQ(rights.GetRight(4, 0), 1);
  EXPECT_EQ(rights.GetRight(4, 1), 0);
  EXPECT_EQ(rights.GetRight(4, 3), 1);
  EXPECT_EQ(rights.LoadDatabaseList(dir.path()), 0);
}

}  // namespace
}  // namespace dh
