// Transfers against a loopback FTP site (tools/ftp_server.py): log-on, remote folders,
// uploads that send only what the site lacks, downloads with their limits and faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "messages/ftp_site_record.h"
#include "messages/ftp_transfer.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/stop_request.h"
#include "tests/machine_pace.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::FtpSite;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

constexpr long kIdleSeconds = 3;

class FtpTransferTest : public ::testing::Test {
 protected:
  FtpTransferTest() : scope_(ctx_) {
    ctx_.programFolder = program_.path();
    FtpSessionSetup s;
    s.connectTimeoutMs = 5000;
    s.idleSeconds = kIdleSeconds;
    SetFtpSessionSetup(s);
  }
  ~FtpTransferTest() override { SetFtpSessionSetup({}); }

  std::unique_ptr<CFtpTransfer> Transfer(const FtpSite& site, const std::string& folder,
                                         const std::string& password = test::kFtpPassword) {
    return std::make_unique<CFtpTransfer>("127.0.0.1", test::kFtpUser, password.c_str(), folder.c_str(), true,
                                          nullptr, site.port());
  }
  std::string ErrorFile() const { return ReadFileBytes(program_ / kFtpConnectErrorFile); }
  bool HasErrorFile() const { return PathExists(program_ / kFtpConnectErrorFile); }

  TempDir program_, local_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST(FtpSiteRecordTest, FolderSplitsIntoTwentyAndThirty) {
  const std::string fifty = "abcdefghijklmnopqrst" "0123456789ABCDEFGHIJ0123456789";
  FtpSiteRecord r;
  r.SetHost("ftp.example");
  r.SetFolder(fifty);
  r.SetUser("u");
  r.SetPassword("p");
  r.SetPassive(1);
  r.SetPort(2121);
  EXPECT_EQ(FieldText(r.data() + 201, 21), "abcdefghijklmnopqrst");
  EXPECT_EQ(FieldText(r.data() + 325, 31), "0123456789ABCDEFGHIJ0123456789");
  EXPECT_EQ(r.Folder(), fifty);
  EXPECT_EQ(GetI32(r.data() + 356), 2121);
  EXPECT_EQ(r.data()[324], 1);
  EXPECT_EQ(FieldText(r.data() + 222, 51), "u");
  EXPECT_EQ(FieldText(r.data() + 273, 51), "p");
  r.SetFolder(fifty.substr(0, 20));
  EXPECT_EQ(r.data()[325], 0);
  EXPECT_EQ(r.Folder(), fifty.substr(0, 20));
  EXPECT_EQ(FtpSiteRecord::FromBytes(r.data()).Host(), "ftp.example");
}

TEST_F(FtpTransferTest, LogOnAndRemoteFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string folder;
    std::string password;
    int result;
    bool errorFile;
  } cases[] = {
      {"refused log-on", {}, "", "wrong-pw", 0, true},
      {"log-on folder", {}, "", test::kFtpPassword, 1, false},
      {"missing folder is made", {}, "in/out", test::kFtpPassword, 1, false},
      {"folder that cannot be made", {"--perm"}, "in", test::kFtpPassword, 0, false},
      {"CR LF in the folder", {}, "in\r\nDELE x", test::kFtpPassword, 0, false},
      {"CR LF in the password", {}, "", "pw\r\nDELE x", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((program_ / kFtpConnectErrorFile).c_str());
    FtpSite site(c.flags);
    ASSERT_GT(site.port(), 0);
    auto t = Transfer(site, c.folder, c.password);
    EXPECT_EQ(t->Connect(), c.result);
    t->WriteConnectErrorLog();  // what the window thread does with a failed log-on
    EXPECT_EQ(HasErrorFile(), c.errorFile);
    EXPECT_EQ(ErrorFile().find(c.password), std::string::npos);
    EXPECT_EQ(ErrorFile().find("wrong-pw"), std::string::npos);
    if (c.result == 1 && !c.folder.empty()) EXPECT_TRUE(IsFolder(site / c.folder));
    EXPECT_EQ(site.Commands().find("DELE"), std::string::npos);
  }
}

TEST_F(FtpTransferTest, UploadsWhatTheSiteLacks) {
  struct Case {
    const char* name;
    std::string localName;
    std::string remoteBefore;  // content already on the site under the remote name, if any
    bool upper;
    std::string remoteName;
    int stors;
  } cases[] = {
      {"new file", "msg01.sms", "", false, "msg01.sms", 1},
      // What was sent is known from the local mark alone: a file of that name and size on
      // the site may be another one.
      {"same name and size: sent all the same", "msg01.sms", "9876543210", false, "msg01.sms", 1},
      {"shorter remote is sent again", "msg01.sms", "01234", false, "msg01.sms", 1},
      {"upper-cased names", "msg01.sms", "", true, "MSG01.SMS", 1},
      {"no dot: never sent", "readme", "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpSite site;
    TempDir local;
    WriteFileBytes(local / c.localName, "0123456789");
    if (!c.remoteBefore.empty()) WriteFileBytes(site / c.remoteName, c.remoteBefore);
    auto t = Transfer(site, "");
    ASSERT_EQ(t->Connect(), 1);
    EXPECT_EQ(t->UploadFiles(local.path(), JoinPath(local.path(), "*"), c.upper), 1);
    t->Disconnect();
    EXPECT_EQ(site.Count("STOR " + c.remoteName + ".part"), c.stors);
    if (!c.remoteName.empty()) EXPECT_EQ(ReadFileBytes(site / c.remoteName), "0123456789");
    EXPECT_EQ(FindFiles(JoinPath(site.root(), "*")).size(), c.remoteName.empty() ? 0u : 1u);
  }
}

TEST_F(FtpTransferTest, DownloadsAndTheirFaults) {
  const std::string big(20 * 1024, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> remote;  // name -> content ("/" ends a folder)
    int result;
    std::vector<std::string> fetched;
    double maxSeconds;
    int minBadRetrs = 0, maxBadRetrs = 0;  // RETRs of bad.txt, when the row has one; others go once
  } cases[] = {
      {"files, not folders", {}, {{"a.txt", "one"}, {"b.txt", "two"}, {"x.txt/", ""}, {"c.dat", "no"}}, 1,
       {"a.txt", "b.txt"}, 30},
      {"a file the site refuses", {"--refuse-retr", "bad.txt"}, {{"a.txt", "one"}, {"bad.txt", "x"}}, 0,
       {"a.txt"}, 60, 10, 50},
      // A transfer cut with 426 costs a try, not the session: the file comes in the next
      // try, and the files after it still come when it never does.
      {"data connection cut once", {"--break-retr", "bad.txt", "--break-times", "1"},
       {{"a.txt", "one"}, {"bad.txt", big}, {"c.txt", "three"}}, 1, {"a.txt", "bad.txt", "c.txt"}, 30, 2, 2},
      {"data connection cut every time", {"--break-retr", "bad.txt"},
       {{"a.txt", "one"}, {"bad.txt", big}, {"c.txt", "three"}}, 0, {"a.txt", "c.txt"}, 60, 50, 50},
      // Both connections cut: each try logs on again at once, no limit is waited out.
      {"connection cut mid-file", {"--drop-after", "1000"}, {{"bad.txt", big}}, 0, {}, 60, 50, 50},
      {"slow but moving", {"--throttle", "2048"}, {{"a.txt", big}}, 1, {"a.txt"}, 40},
      {"stalled", {"--stall-after", "1024"}, {{"a.txt", big}}, 0, {}, 2.0 * kIdleSeconds + 3},
      {"hostile names", {"--hostile"}, {{"good.txt", "good"}}, 1, {"good.txt"}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpSite site(c.flags);
    ASSERT_GT(site.port(), 0);
    for (const auto& [name, content] : c.remote) {
      if (name.back() == '/') std::filesystem::create_directory(site / name.substr(0, name.size() - 1));
      else WriteFileBytes(site / name, content);
    }
    TempDir parent;
    const std::string folder = parent / "in";
    auto t = Transfer(site, "");
    ASSERT_EQ(t->Connect(), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t->DownloadFiles("*.txt", folder), c.result);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, c.maxSeconds);
    t->Disconnect();
    std::vector<std::string> names;
    for (const FoundFile& f : FindFiles(JoinPath(folder, "*"))) names.push_back(f.name);
    EXPECT_EQ(names, c.fetched);
    for (const std::string& n : c.fetched) EXPECT_EQ(ReadFileBytes(JoinPath(folder, n)), c.remote.at(n));
    // Nothing lands beside the download folder, whatever the listing said.
    EXPECT_EQ(FindFiles(JoinPath(parent.path(), "*")).size(), 1u);
    if (c.remote.count("bad.txt")) {
      EXPECT_LE(site.Count("RETR bad.txt"), c.maxBadRetrs);
      EXPECT_GE(site.Count("RETR bad.txt"), c.minBadRetrs);
      for (const auto& [name, content] : c.remote)
        if (name != "bad.txt") EXPECT_EQ(site.Count("RETR " + name), 1) << name;
    }
  }
}

// A stop of the program ends a transfer that moves slowly or not at all within a second,
// upload or download, with nothing half-fetched left; nothing starts after it.
TEST_F(FtpTransferTest, AStopEndsATransferWithinASecond) {
  const std::string big(200 * 1024, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool upload;
  } cases[] = {
      {"slow download", {"--throttle", "4096"}, false},
      {"stalled download", {"--stall-after", "1024"}, false},
      {"slow upload", {"--throttle", "4096"}, true},
  };
  SetFtpSessionSetup({});  // the program's own limits, far beyond the test
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpSite site(c.flags);
    ASSERT_GT(site.port(), 0);
    TempDir work;
    if (c.upload) WriteFileBytes(work / "up.txt", big);
    else WriteFileBytes(site / "a.txt", big);
    auto t = Transfer(site, "");
    ASSERT_EQ(t->Connect(), 1);
    const auto start = std::chrono::steady_clock::now();
    const test::ProcessWait waited;
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      RequestProgramStop();
    });
    const int result = c.upload ? t->UploadFiles(work.path(), JoinPath(work.path(), "*.txt"), false)
                                : t->DownloadFiles("*.txt", work / "in");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    EXPECT_EQ(result, 0);
    // Less the time the machine kept the transfer's threads from a core.
    EXPECT_LT(took - waited.Ms() / 1000, 0.7 + 1.2);
    EXPECT_EQ(t->Connect(), 0);
    ClearProgramStopForTesting();
    if (!c.upload) EXPECT_FALSE(PathExists(work / "in/a.txt"));
  }
}

// A stalled transfer is given up after the idle limit; one that keeps moving but never
// ends after its total limit, the base plus its size at the floor rate; a slow one within
// that limit comes whole. Its own stop ends it at once, with nothing half-fetched left.
TEST_F(FtpTransferTest, LimitsOfATransfer) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    size_t size;
    long baseSeconds, floorRate;
    bool fetched;
    double minSeconds, maxSeconds;
    const char* why;  // in the error log when not fetched
    int stopAfterMs;  // the work's own stop raised after this long; 0: never
  } cases[] = {
      {"stalled", {"--stall-after", "1024"}, 20000, 60, 1, false, kIdleSeconds - 0.5, 2.0 * kIdleSeconds + 2,
       "nothing moved for", 0},
      // 6,000 bytes at 1,000 a second take 6 s; the limit is 1 s + 6,000 / 2,000.
      {"dribbling past its limit", {"--throttle", "1000"}, 6000, 1, 2000, false, 3.5, 5.5, "not done within 4 seconds", 0},
      // 3,000 bytes at 1,000 a second take 3 s; the limit is 1 s + 3,000 / 500.
      {"slow within its limit", {"--throttle", "1000"}, 3000, 1, 500, true, 2.0, 6.5, nullptr, 0},
      {"stalled, stopped", {"--stall-after", "1024"}, 20000, 60, 1, false, 0.4, 1.5, "the program is closing", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpSessionSetup s = GetFtpSessionSetup();
    s.totalBaseSeconds = c.baseSeconds;
    s.floorBytesPerSecond = c.floorRate;
    SetFtpSessionSetup(s);
    FtpSite site(c.flags);
    ASSERT_GT(site.port(), 0);
    const std::string content(c.size, 'd');
    WriteFileBytes(site / "a.txt", content);
    auto t = Transfer(site, "");
    BesideStop stop;
    t->SetStop(&stop);
    ASSERT_EQ(t->Connect(), 1);
    IFtpClient* client = t->Client();
    using Clock = std::chrono::steady_clock;
    std::thread stopper;
    if (c.stopAfterMs > 0)
      stopper = std::thread([&stop, ms = c.stopAfterMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        stop.Request();
      });
    const auto start = Clock::now();
    const bool got = client->Get("a.txt", local_ / "a.txt", kMaxFtpDownloadBytes, int64_t(c.size));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(got, c.fetched) << client->LastErrorLog();
    EXPECT_GE(took, c.minSeconds);
    EXPECT_LT(took, c.maxSeconds);
    EXPECT_EQ(PathExists(local_ / "a.txt"), c.fetched);
    if (c.fetched) EXPECT_EQ(ReadFileBytes(local_ / "a.txt"), content);
    if (c.why) EXPECT_NE(client->LastErrorLog().find(c.why), std::string::npos) << client->LastErrorLog();
    std::remove((local_ / "a.txt").c_str());
  }
}

// Ending a session never waits on the site: a site that keeps silent after QUIT would hold
// the window thread, unpumped, for its reply limit.
TEST_F(FtpTransferTest, ASessionEndsAtOnceWhateverTheSiteSays) {
  FtpSite site({"--silent-quit"});
  ASSERT_GT(site.port(), 0);
  WriteFileBytes(site / "a.txt", "one");
  auto t = Transfer(site, "");
  ASSERT_EQ(t->Connect(), 1);
  ASSERT_TRUE(t->Client()->List("*").has_value());
  const auto start = std::chrono::steady_clock::now();
  t.reset();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 0.5 * kIdleSeconds);
}

TEST_F(FtpTransferTest, ListingWithoutMlsd) {
  FtpSite site({"--no-mlsd"});
  WriteFileBytes(site / "a.txt", "one");
  WriteFileBytes(site / "with space.txt", "two");
  std::filesystem::create_directory(site / "dir.txt");
  auto t = Transfer(site, "");
  ASSERT_EQ(t->Connect(), 1);
  EXPECT_EQ(t->DownloadFiles("*.txt", local_ / "in"), 1);
  EXPECT_EQ(ReadFileBytes(local_ / "in/a.txt"), "one");
  EXPECT_EQ(ReadFileBytes(local_ / "in/with space.txt"), "two");
  EXPECT_FALSE(PathExists(local_ / "in/dir.txt"));
}

TEST_F(FtpTransferTest, TlsChecksTheSite) {
  FtpSite site({}, true);
  ASSERT_GT(site.port(), 0);
  FtpSessionSetup s = GetFtpSessionSetup();
  s.tls = true;
  SetFtpSessionSetup(s);
  // Not trusted without its certificate: no log-on is sent.
  auto refused = Transfer(site, "");
  EXPECT_EQ(refused->Connect(), 0);
  EXPECT_NE(refused->ConnectErrorLog().find("<FtpError>"), std::string::npos);
  EXPECT_EQ(site.Count("PASS " + std::string(test::kFtpPassword)), 0);
  ctx_.caFile = site.cert();
  EXPECT_EQ(Transfer(site, "in")->Connect(), 1);
  EXPECT_TRUE(IsFolder(site / "in"));
}

}  // namespace
}  // namespace dh
