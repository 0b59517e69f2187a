// The call error file names an unreachable upload site (code 85) from the FTP database.
#include <gtest/gtest.h>

#include <filesystem>

#include "messages/ftp_database.h"
#include "shell/error_file.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

class FtpErrorNameTest : public test::ShellTest {
 protected:
  FtpErrorNameTest() { std::filesystem::create_directories(dir_ / "data"); }
  ~FtpErrorNameTest() override { SetFtpDatabase(nullptr); }
  CErrorFile file_{"North Works", dir_ / "data", nullptr};
};

TEST_F(FtpErrorNameTest, UploadSiteNamedByItsFieldNumber) {
  CallEntry e;
  e.LoggerId = "A1";
  e.ResultCode = 85;
  e.LastCallTime = 1000;
  ErrorArgs args;
  args.channel = 12;
  file_.AddError(e, 0, args);
  // No database: no name.
  ASSERT_EQ(file_.Load(), 1);
  EXPECT_FALSE(file_.Nodes()[0].hasName);
  CFtpDatabase db("");
  db.AddSite({11, "Beta", "ftp.beta", "", "u", "p", 0});
  db.AddSite({12, "Acme", "ftp.acme", "in/out", "u", "p", 1});
  SetFtpDatabase(&db);
  ASSERT_EQ(file_.Load(), 1);
  EXPECT_TRUE(file_.Nodes()[0].hasName);
  EXPECT_EQ(file_.Nodes()[0].name, "ftp.acme\\in/out");
  EXPECT_EQ(file_.Nodes()[0].modelCode, 112);
}

}  // namespace
}  // namespace dh
