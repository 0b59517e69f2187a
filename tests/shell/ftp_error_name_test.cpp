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
  EXPECT_EQ(file_.Nodes()[0].name.View(), "ftp.acme\\in/out");
  EXPECT_EQ(file_.Nodes()[0].modelCode, 112);
}

// A host and folder longer than a logger's site name are listed whole, in the list and in
// every copy of it, beside short names.
TEST_F(FtpErrorNameTest, LongUploadSiteNameKeptWhole) {
  const std::string host = "ftp.reservoir-north.waterworks-telemetry.example.net";
  const std::string folder = "incoming/loggers/north/outlet";
  for (int field : {12, 13}) {
    CallEntry e;
    e.LoggerId = "A" + std::to_string(field);
    e.ResultCode = 85;
    e.LastCallTime = 1000;
    ErrorArgs args;
    args.channel = int16_t(field);
    file_.AddError(e, field - 12, args);
  }
  CFtpDatabase db("");
  db.AddSite({12, "Acme", "ftp.acme", "in/out", "u", "p", 1});
  db.AddSite({13, "North", host, folder, "u", "p", 1});
  SetFtpDatabase(&db);
  ASSERT_EQ(file_.Load(), 2);
  std::vector<ErrorNode> copy = file_.Nodes();
  ASSERT_EQ(copy.size(), 2u);
  copy[0] = copy[1];
  copy[1] = file_.Nodes()[0];
  ErrorNode moved = std::move(copy[1]);
  const std::string whole = host + "\\" + folder;
  EXPECT_EQ(file_.Nodes()[1].name.View(), whole);
  EXPECT_EQ(copy[0].name.View(), whole);
  EXPECT_EQ(moved.name.View(), "ftp.acme\\in/out");
  ASSERT_EQ(file_.Load(), 2);
  EXPECT_EQ(file_.Nodes()[1].name.View(), whole);
}

}  // namespace
}  // namespace dh
