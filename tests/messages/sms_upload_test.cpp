// The upload of received messages to the FTP database's sites, and the FTP upload of the
// exported message files, against loopback FTP sites: what reached a site is never sent
// again whatever cut the run, each login has its own local folder, and no two upload files
// share a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/config.h"
#include "messages/data_server_post.h"
#include "messages/ftp_database.h"
#include "messages/ftp_transfer.h"
#include "messages/message_service.h"
#include "messages/sms_store.h"
#include "messages/sms_upload.h"
#include "platform/beside_work.h"
#include "platform/context.h"
#include "platform/ftp_client.h"
#include "platform/paths.h"
#include "shell/inert_channel.h"
#include "tests/core/config_test_util.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/messages/sms_site_files.h"
#include "tests/run_steps.h"
#include "tests/test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using test::FtpSite;
using test::TempDir;
using test::ReadSmsFile;
using test::SiteMessage;
using test::WriteSmsFile;
using Port = test::SmsSitePort;

// 10:20:30 on 5 March 2019 (the zone is UTC for these tests).
constexpr int64_t kNow = 1551781230;

// The texts of the messages in the upload files a site folder holds, sorted.
std::vector<std::string> TextsIn(const std::string& folder) {
  std::vector<std::string> texts;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*.SMS")))
    for (const SmsRecord& r : ReadSmsFile(f.path)) texts.push_back(r.Text());
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*")))
    if (!f.isFolder) out.push_back(f.name);
  return out;
}

// A session whose second upload waits, once it has begun, until the test lets it go: the
// first file is whole on the site and marked by then.
class SecondPutWaits : public test::ForwardingFtpClient {
 public:
  SecondPutWaits(std::atomic<bool>& atSecond, std::atomic<bool>& release) : atSecond_(atSecond), release_(release) {}
  bool Put(const std::string& local, const std::string& name) override {
    if (++puts_ == 2) {
      atSecond_ = true;
      release_.wait(false);
    }
    return c_.Put(local, name);
  }

 private:
  int puts_ = 0;
  std::atomic<bool>& atSecond_;
  std::atomic<bool>& release_;
};

class SmsUploadTest : public ::testing::Test {
 protected:
  SmsUploadTest() : ctx_(kNow), scope_(ctx_), config_(program_.path()) {
    ctx_.programFolder = program_.path();
    config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_.path());
    config_.GetRecord().SetText(cfg::kSiteIdentity, 20, "SITE");
    config_.GetRecord().SetU8(FieldPos(55), 9);  // the trailing digits that match numbers
    SetConfig(&config_);
    SetSmsUploadFileCounterForTesting(0);
  }
  ~SmsUploadTest() override {
    SetFtpDatabase(nullptr);
    SetConfig(nullptr);
  }
  void SitesOnPort(CFtpDatabase& db, int port) {
    SetFtpDatabase(&db);
    FtpSessionSetup s = GetFtpSessionSetup();
    s.databaseSitePort = port;
    SetFtpSessionSetup(s);
  }
  void Upload(ICommsChannel& port) {
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { UploadSmsFiles(port, done); }));
  }

  test::ScopedEnv tz_{"TZ", "UTC0"};
  TempDir program_, data_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CConfig config_;
  test::QuickFtpSessions sessions_;
};

// A send of two files cut once the first is whole on the site and marked: the port goes (the
// program's close, its outcome dropped) or the program is killed (the folders as they were
// then, and a fresh run). After the next run the site has received the first file once, the
// second once, and nothing waits locally. For the received messages' upload and for the
// exported message files' upload.
TEST_F(SmsUploadTest, ASendCutAfterAFileReachedTheSiteNeverSendsItAgain) {
  for (const bool exported : {false, true})
    for (const bool killed : {false, true}) {
      SCOPED_TRACE(std::string(exported ? "exported files" : "received messages") + (killed ? ", killed" : ", closed"));
      FtpSite site;
      CFtpDatabase db("");
      std::string folder, first, second, remoteFolder;
      const FtpSiteRecord portSite = [&] {
        test::SetPortFtpSite(config_.GetRecord(), 0, site.port(), "in");
        return FtpSiteRecord::ForPort(config_.GetRecord(), 0);
      }();
      if (exported) {
        folder = GetFtpSiteFolder("127.0.0.1", "in");
        ASSERT_TRUE(fs::create_directories(folder) || fs::is_directory(folder));
        first = "PUMP190305102030.txt";
        second = "TANK190305102030.txt";
        test::WriteFileBytes(JoinPath(folder, first), "**ALARM**PUMP first");
        test::WriteFileBytes(JoinPath(folder, second), "**ALARM**TANK second");
        fs::create_directories(site / "in");
        remoteFolder = site / "in";
      } else {
        db.AddSite({12, "Acme", "127.0.0.1", "", test::kFtpUser, test::kFtpPassword, 1});
        db.AddLoggerNumber("0123456789", "Acme");
        SitesOnPort(db, site.port());
        folder = db.GetSiteFolder("127.0.0.1", "");
        first = "302010050319_000001.sms";
        second = "302010050319_000002.sms";
        WriteSmsFile(JoinPath(folder, first), {SiteMessage("+44123456789", "first")});
        WriteSmsFile(JoinPath(folder, second), {SiteMessage("+44123456789", "second")});
        remoteFolder = site.root();
      }
      std::string upperFirst = first;
      for (char& c : upperFirst) c = char(std::toupper(static_cast<unsigned char>(c)));

      std::atomic<bool> atSecond = false, release = false;
      FtpSessionSetup setup = GetFtpSessionSetup();
      setup.factory = [&] { return std::make_unique<SecondPutWaits>(atSecond, release); };
      SetFtpSessionSetup(setup);
      TempDir saved;
      {
        std::optional<Port> port(std::in_place, 0);
        bool ended = false;
        if (exported) UploadExportedMessages(*port, portSite, [&](bool) { ended = true; });
        else UploadSmsFiles(*port, [&] { ended = true; });
        ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return atSecond.load(); }));
        EXPECT_EQ(NamesIn(remoteFolder), std::vector<std::string>{upperFirst});
        // The folders right after the first file's mark: what a kill now leaves.
        if (killed) fs::copy(program_.path(), saved.path(), fs::copy_options::recursive);
        port.reset();
        release = true;
        release.notify_all();
        ASSERT_TRUE(BesideWork::WaitForAll(60000));
        ctx_.DeliverPosted();
        EXPECT_FALSE(ended);
      }
      setup.factory = nullptr;
      SetFtpSessionSetup(setup);
      if (killed) {
        for (const fs::directory_entry& e : fs::directory_iterator(program_.path())) fs::remove_all(e.path());
        fs::copy(saved.path(), program_.path(), fs::copy_options::recursive);
      }
      Port fresh(0);
      if (exported) {
        std::optional<bool> ok;
        UploadExportedMessages(fresh, portSite, [&](bool r) { ok = r; });
        ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return ok.has_value(); }));
        EXPECT_TRUE(*ok);
        EXPECT_EQ(test::ReadFileBytes(JoinPath(remoteFolder, "PUMP190305102030.TXT")), "**ALARM**PUMP first");
        EXPECT_EQ(test::ReadFileBytes(JoinPath(remoteFolder, "TANK190305102030.TXT")), "**ALARM**TANK second");
      } else {
        Upload(fresh);
        EXPECT_EQ(TextsIn(remoteFolder), (std::vector<std::string>{"first", "second"}));
      }
      EXPECT_EQ(site.Count("STOR " + upperFirst + ".part"), 1) << site.Commands();
      EXPECT_EQ(NamesIn(remoteFolder).size(), 2u);
      EXPECT_EQ(NamesIn(folder), std::vector<std::string>{});
      SetFtpDatabase(nullptr);
    }
}

// Two database sites on one host and remote folder with two logins: each has a folder of its
// own (the password in neither name) and each account receives its own messages once and never
// the other's, also those that waited in the folder they shared before: each such file goes
// to the sites its senders belong to, once, also where a move cut short had already written
// one site's file. A message of a sender no site has stays where it was, unsent, said once.
TEST_F(SmsUploadTest, SitesOfOneHostFolderWithTwoLoginsEachSendTheirOwn) {
  enum Waiting { kNone, kInSharedFolder, kMoveCutAfterOneSite, kWithOneOfNoSite };
  const struct {
    const char* name;
    Waiting waiting;
  } rows[] = {
      {"nothing waiting before", kNone},
      {"a file waiting in the shared folder", kInSharedFolder},
      {"a move cut after one site's file", kMoveCutAfterOneSite},
      {"a file also holding a message of no site", kWithOneOfNoSite},
  };
  const std::string oldName = "302010050218_000004.sms";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir bobRoot;
    FtpSite site({"--other-user", "bob", "b0b-pw", bobRoot.path()});
    fs::create_directories(site / "in");
    fs::create_directories(bobRoot / "in");
    CFtpDatabase db("");
    db.AddSite({1, "Alice", "127.0.0.1", "in", test::kFtpUser, test::kFtpPassword, 1});
    db.AddSite({2, "Bob", "127.0.0.1", "in", "bob", "b0b-pw", 1});
    db.AddLoggerNumber("0111111111", "Alice");
    db.AddLoggerNumber("0222222222", "Bob");
    db.AddLoggerNumber("0333333333", "Alice");
    db.AddLoggerNumber("0333333333", "Bob");
    SitesOnPort(db, site.port());
    FtpSiteRecord alice, bob;
    ASSERT_TRUE(db.FindSiteById(1, alice));
    ASSERT_TRUE(db.FindSiteById(2, bob));
    const std::string shared = db.GetSiteFolder("127.0.0.1", "in");
    const std::string aliceFolder = db.GetUploadFolder(alice), bobFolder = db.GetUploadFolder(bob);
    EXPECT_NE(aliceFolder, bobFolder);
    EXPECT_NE(aliceFolder, shared);
    for (const std::string& f : {aliceFolder, bobFolder}) {
      EXPECT_EQ(f.find(test::kFtpPassword), std::string::npos);
      EXPECT_EQ(f.find("b0b-pw"), std::string::npos);
    }
    std::vector<std::string> aliceGets = {"a", "ab"}, bobGets = {"ab", "b"};
    if (row.waiting != kNone) {
      std::vector<SmsRecord> old = {SiteMessage("0111111111", "old a"), SiteMessage("0222222222", "old b"),
                                    SiteMessage("0333333333", "old ab")};
      if (row.waiting == kWithOneOfNoSite) old.push_back(SiteMessage("0444444444", "old none"));
      WriteSmsFile(JoinPath(shared, oldName), old);
      aliceGets.insert(aliceGets.end(), {"old a", "old ab"});
      bobGets.insert(bobGets.end(), {"old ab", "old b"});
      if (row.waiting == kMoveCutAfterOneSite) {
        fs::create_directories(aliceFolder);
        WriteSmsFile(JoinPath(aliceFolder, oldName), {old[0], old[2]});
      }
    }
    std::sort(aliceGets.begin(), aliceGets.end());
    std::sort(bobGets.begin(), bobGets.end());
    Port port(0);
    EXPECT_EQ(WriteSmsUploadFile(port, SiteMessage("0111111111", "a")), 1);
    EXPECT_EQ(WriteSmsUploadFile(port, SiteMessage("0222222222", "b")), 1);
    EXPECT_EQ(WriteSmsUploadFile(port, SiteMessage("0333333333", "ab")), 1);
    Upload(port);
    EXPECT_EQ(TextsIn(site / "in"), aliceGets);
    EXPECT_EQ(TextsIn(bobRoot / "in"), bobGets);
    // Each account's copy of the old file went up once.
    std::string upperOld = oldName;
    for (char& c : upperOld) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(site.Count("STOR " + upperOld + ".part"), row.waiting == kNone ? 0 : 2);
    for (const std::string& f : {aliceFolder, bobFolder}) EXPECT_EQ(NamesIn(f), std::vector<std::string>{}) << f;
    const bool noneKept = row.waiting == kWithOneOfNoSite;
    EXPECT_EQ(TextsIn(shared), noneKept ? std::vector<std::string>{"old none"} : std::vector<std::string>{});
    EXPECT_EQ(NamesIn(shared), noneKept ? std::vector<std::string>{oldName} : std::vector<std::string>{});
    size_t said = 0;
    for (const auto& [level, text] : ctx_.reports) said += text.find("no FTP site of its folder") != std::string::npos;
    EXPECT_EQ(said, noneKept ? 1u : 0u);
    ctx_.reports.clear();
    SetFtpDatabase(nullptr);
  }
}

// Two ports write a message each in one second, the first one's sent before the second is
// written: two names, and both messages on the site once.
TEST_F(SmsUploadTest, TwoPortsWritingInOneSecondMakeTwoNames) {
  FtpSite site;
  CFtpDatabase db("");
  db.AddSite({12, "Acme", "127.0.0.1", "", test::kFtpUser, test::kFtpPassword, 1});
  db.AddLoggerNumber("0123456789", "Acme");
  SitesOnPort(db, site.port());
  Port a(0), b(1);
  ASSERT_EQ(WriteSmsUploadFile(a, SiteMessage("+44123456789", "from port 0")), 1);
  Upload(a);
  ASSERT_EQ(WriteSmsUploadFile(b, SiteMessage("+44123456789", "from port 1")), 1);
  Upload(b);
  EXPECT_EQ(TextsIn(site.root()), (std::vector<std::string>{"from port 0", "from port 1"}));
  EXPECT_EQ(NamesIn(site.root()).size(), 2u);
  EXPECT_EQ(NamesIn(db.GetSiteFolder("127.0.0.1", "")), std::vector<std::string>{});
}

}  // namespace
}  // namespace dh
