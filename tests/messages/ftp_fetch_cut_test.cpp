// Ports given one FTP site, one of their runs cut (the port closed or the program killed):
// each fetched record file goes into one inbox once, whichever port runs next and however
// the site is spelt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "core/config.h"
#include "core/record_file.h"
#include "messages/ftp_site_record.h"
#include "messages/ftp_transfer.h"
#include "messages/message_sources.h"
#include "messages/sms_store.h"
#include "platform/address_folder_name.h"
#include "platform/beside_work.h"
#include "platform/context.h"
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
using test::WatchedFtpClient;
using SmsPort = test::SmsSitePort;

constexpr int64_t kNow = 1551781230;

void WriteMessageFile(const std::string& path, const std::vector<std::string>& senders) {
  CSmsStore store(path.c_str(), "");
  for (const std::string& s : senders) ASSERT_EQ(store.AddRecord(test::SiteMessage(s, s)), 1);
}

class FtpFetchCutTest : public ::testing::Test {
 protected:
  FtpFetchCutTest() : ctx_(kNow), scope_(ctx_), config_(program_.path()) {
    ctx_.programFolder = program_.path();
    config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_.path());
    config_.GetRecord().SetText(cfg::kSiteIdentity, 20, "SITE");
    SetConfig(&config_);
  }
  ~FtpFetchCutTest() override {
    SetRecordSyncObserverForTesting(nullptr);
    SetConfig(nullptr);
  }

  // A port's inbox read and removed, as its processing does after the port's runs.
  void Process(int slot) {
    SyncWrittenRecordFiles();
    const std::string path = JoinPath(data_.path(), MakeSmsInboxName("SITE", slot));
    CSmsStore store(path.c_str(), "");
    SmsRecord r;
    for (int64_t at = store.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
         at = store.ReadNext(r.Bytes(), SmsRecord::Size()))
      processed_.insert(r.Sender());
    store.Close();
    fs::remove(path);
  }
  size_t InboxCount(int slot) {
    const std::string path = JoinPath(data_.path(), MakeSmsInboxName("SITE", slot));
    CSmsStore store(path.c_str(), "");
    SmsRecord r;
    size_t n = 0;
    for (int64_t at = store.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
         at = store.ReadNext(r.Bytes(), SmsRecord::Size()))
      ++n;
    store.Close();
    return n;
  }
  void Run(int slot) {
    SmsPort port(slot);
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadSmsFilesFromFtp(port, done); }));
  }
  // The folders as a kill leaves them, and put back as a fresh program finds them.
  void Snap(const std::vector<std::string>& folders) {
    for (size_t i = 0; i < folders.size(); ++i)
      fs::copy(folders[i], saved_ / std::to_string(i), fs::copy_options::recursive);
  }
  void Restore(const std::vector<std::string>& folders) {
    SyncWrittenRecordFiles();
    for (size_t i = 0; i < folders.size(); ++i) {
      for (const fs::directory_entry& e : fs::directory_iterator(folders[i])) fs::remove_all(e.path());
      fs::copy(saved_ / std::to_string(i), folders[i], fs::copy_options::recursive);
    }
  }
  std::vector<std::string> LocalFilesLeft() {
    std::vector<std::string> left;
    if (fs::exists(program_ / "ftp_sms_dnld"))
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(program_ / "ftp_sms_dnld"))
        if (!e.is_directory()) left.push_back(e.path().string());
    return left;
  }
  std::vector<std::string> SiteFilesLeft(const FtpSite& site) {
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(site.root()))
      if (!e.is_directory()) left.push_back(e.path().string());
    return left;
  }

  test::ScopedEnv tz_{"TZ", "UTC0"};
  TempDir program_, data_, saved_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CConfig config_;
  test::QuickFtpSessions sessions_;
  std::multiset<std::string> processed_;
};

// Port A is cut in the middle of taking a record file into its inbox (a slice of one record
// at a time): its channel goes (the program's close), or the program is killed there. Port B,
// given the same site, runs next, then A; each inbox is processed after its port's runs.
// The records A took before the cut are not taken again into B's inbox: the copy is
// finished into A's, from where its mark says A's inbox holds it for good.
TEST_F(FtpFetchCutTest, AnImportCutHalfWayIsFinishedIntoItsOwnInbox) {
  enum Cut { kClose, kKill, kCloseAndPortMoved };
  const struct {
    const char* name;
    Cut cut;
  } rows[] = {
      {"the port closed", kClose},
      {"the program killed", kKill},
      {"the port closed, then given another site", kCloseAndPortMoved},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    processed_.clear();
    for (int slot : {0, 1}) fs::remove(JoinPath(data_.path(), MakeSmsInboxName("SITE", slot)));
    fs::remove_all(program_ / "ftp_sms_dnld");
    fs::remove_all(saved_.path() + "/0");
    fs::remove_all(saved_.path() + "/1");
    fs::remove_all(saved_.path() + "/2");
    FtpSite site, other;
    test::SetPortFtpSite(config_.GetRecord(), 0, site.port(), "");
    test::SetPortFtpSite(config_.GetRecord(), 1, site.port(), "");
    WriteMessageFile(site / "A.SMS", {"+44101", "+44102", "+44103", "+44104", "+44105"});
    WriteMessageFile(site / "B.SMS", {"+44201", "+44202"});
    const std::vector<std::string> folders = {program_.path(), data_.path(), site.root()};
    {
      std::optional<SmsPort> a(std::in_place, 0);
      const int slice = SetImportSliceRecords(1);
      bool done = false;
      DownloadSmsFilesFromFtp(*a, [&done] { done = true; });
      // Slices until three of A.SMS's records are in the inbox; the marks' work beside
      // the window thread ends between them.
      for (int turn = 0; turn < 200 && InboxCount(0) < 3; ++turn) {
        ASSERT_TRUE(BesideWork::WaitForAll(60000));
        ctx_.DeliverPosted();
      }
      ASSERT_TRUE(BesideWork::WaitForAll(60000));
      ASSERT_GE(InboxCount(0), 3u);
      ASSERT_LT(InboxCount(0), 7u);
      if (row.cut == kKill) {
        Snap(folders);
        // The mark has moved on, and never past what the inbox holds.
        const FtpSiteRecord record = FtpSiteRecord::ForPort(config_.GetRecord(), 0);
        const std::string mark =
            test::ReadFileBytes(program_ / ("ftp_sms_dnld/" + SiteFolderName(record) + "/A.SMS.inbox"));
        int slot = -1;
        size_t records = 0;
        ASSERT_EQ(std::sscanf(mark.c_str(), "%d %zu", &slot, &records), 2) << mark;
        EXPECT_EQ(slot, 0);
        EXPECT_GT(records, 0u);
        EXPECT_LE(records, InboxCount(0));
      }
      a.reset();
      ctx_.DeliverPosted();
      ASSERT_TRUE(BesideWork::WaitForAll(60000));
      SetImportSliceRecords(slice);
      EXPECT_FALSE(done);
      if (row.cut == kKill) Restore(folders);
    }
    if (row.cut == kCloseAndPortMoved) test::SetPortFtpSite(config_.GetRecord(), 0, other.port(), "");
    Run(1);
    Process(1);
    Run(0);
    Process(0);
    EXPECT_EQ(processed_, (std::multiset<std::string>{"+44101", "+44102", "+44103", "+44104", "+44105", "+44201",
                                                      "+44202"}));
    EXPECT_EQ(site.Count("RETR A.SMS"), 1);
    EXPECT_EQ(SiteFilesLeft(site), std::vector<std::string>{});
    EXPECT_EQ(LocalFilesLeft(), std::vector<std::string>{});
  }
}

// What a fresh program finds after a cut: a copy whose mark says port 0's inbox holds its
// first three records for good. Port 1 (port 0 no longer given the site) takes the rest into
// port 0's inbox, and nothing into its own; the copy is not fetched again.
TEST_F(FtpFetchCutTest, AMarkedCopyIsFinishedFromItsMarkIntoTheInboxItNames) {
  FtpSite site;
  test::SetPortFtpSite(config_.GetRecord(), 1, site.port(), "");
  const std::vector<std::string> senders = {"+44101", "+44102", "+44103", "+44104", "+44105"};
  WriteMessageFile(site / "A.SMS", senders);
  FtpSiteRecord record = FtpSiteRecord::ForPort(config_.GetRecord(), 1);
  const std::string folder = program_ / ("ftp_sms_dnld/" + SiteFolderName(record));
  fs::create_directories(folder);
  WriteMessageFile(folder + "/A.SMS", senders);
  test::WriteFileBytes(folder + "/A.SMS.inbox", "0 3\r\n");
  Run(1);
  EXPECT_EQ(InboxCount(1), 0u);
  Process(0);
  EXPECT_EQ(processed_, (std::multiset<std::string>{"+44104", "+44105"}));
  EXPECT_EQ(site.Count("RETR A.SMS"), 0);
  EXPECT_EQ(SiteFilesLeft(site), std::vector<std::string>{});
  EXPECT_EQ(LocalFilesLeft(), std::vector<std::string>{});
}

FtpSiteRecord Site(const std::string& host, int32_t port, const std::string& folder, const std::string& user = "logger") {
  FtpSiteRecord r;
  r.SetHost(host);
  r.SetUser(user);
  r.SetPassword("pw");
  r.SetPort(port);
  r.SetFolder(folder);
  return r;
}

// One site, however it is spelt, has one folder of fetched files (and so one claim and one
// set of marks); a site spelt plainly keeps the name it always had.
TEST(SiteFolderNames, OneSiteOneFolderHoweverItIsSpelt) {
  const std::string plain = SiteFolderName(Site("ftp.example", 21, "drop"));
  EXPECT_EQ(plain, AddressFolderName("logger@ftp.example:21/drop"));
  EXPECT_EQ(SiteFolderName(Site("ftp.example", 21, "")), AddressFolderName("logger@ftp.example:21/"));
  EXPECT_EQ(SiteFolderName(Site("ftp.example", 21, "/in/drop")), AddressFolderName("logger@ftp.example:21//in/drop"));
  const struct {
    const char* what;
    FtpSiteRecord site;
  } same[] = {
      {"a trailing '/'", Site("ftp.example", 21, "drop/")},
      {"a './'", Site("ftp.example", 21, "./drop")},
      {"a doubled '/' and a '/.'", Site("ftp.example", 21, "drop//.")},
      {"the host in capitals", Site("FTP.Example", 21, "drop")},
      {"the port left out", Site("ftp.example", 0, "drop")},
  };
  for (const auto& row : same) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(SiteFolderName(row.site), plain);
  }
  const struct {
    const char* what;
    FtpSiteRecord site;
  } apart[] = {
      {"from the login's home, or from the root", Site("ftp.example", 21, "/drop")},
      {"another folder", Site("ftp.example", 21, "drop/in")},
      {"another port", Site("ftp.example", 2121, "drop")},
      {"another user", Site("ftp.example", 21, "drop", "other")},
      {"the host by address (names are not looked up)", Site("192.0.2.7", 21, "drop")},
  };
  for (const auto& row : apart) {
    SCOPED_TRACE(row.what);
    EXPECT_NE(SiteFolderName(row.site), plain);
  }
  EXPECT_EQ(SiteFolderName(Site("ftp.example", 21, "//")), SiteFolderName(Site("ftp.example", 21, "/")));
}

// Two ports given one site under two spellings of its folder. The first port's run is
// killed once it marked its files taken, before it deleted them on the site; the other
// port runs next and finds those marks: it deletes the files on the site and fetches
// nothing. Each message reaches an inbox once.
TEST_F(FtpFetchCutTest, TwoSpellingsOfOneSiteShareTheirMarks) {
  const char* spellings[] = {"drop/", "./drop", "drop//"};
  for (const char* spelling : spellings) {
    SCOPED_TRACE(spelling);
    processed_.clear();
    for (int slot : {0, 1}) fs::remove(JoinPath(data_.path(), MakeSmsInboxName("SITE", slot)));
    fs::remove_all(program_ / "ftp_sms_dnld");
    for (const char* i : {"0", "1", "2"}) fs::remove_all(saved_ / i);
    FtpSite site;
    fs::create_directories(site / "drop");
    test::SetPortFtpSite(config_.GetRecord(), 0, site.port(), "drop");
    test::SetPortFtpSite(config_.GetRecord(), 1, site.port(), spelling);
    WriteMessageFile(site / "drop/A.SMS", {"+44101", "+44102"});
    WriteMessageFile(site / "drop/B.SMS", {"+44201"});
    const std::vector<std::string> folders = {program_.path(), data_.path(), site.root()};
    bool snapped = false;
    FtpSessionSetup setup = GetFtpSessionSetup();
    setup.factory = [&] {
      return std::make_unique<WatchedFtpClient>([&] {
        if (!std::exchange(snapped, true)) Snap(folders);
      });
    };
    SetFtpSessionSetup(setup);
    Run(0);
    setup.factory = nullptr;
    SetFtpSessionSetup(setup);
    ASSERT_TRUE(snapped);
    Restore(folders);
    // The killed run's inbox was synced before its files were marked: it is processed.
    Process(0);
    Run(1);
    Process(1);
    Run(0);
    Process(0);
    EXPECT_EQ(processed_, (std::multiset<std::string>{"+44101", "+44102", "+44201"}));
    EXPECT_EQ(site.Count("RETR A.SMS"), 1);
    EXPECT_EQ(site.Count("RETR B.SMS"), 1);
    EXPECT_EQ(SiteFilesLeft(site), std::vector<std::string>{});
    EXPECT_EQ(LocalFilesLeft(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace dh
