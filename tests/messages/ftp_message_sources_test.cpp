// The message sources of FTP sites and the import folder, and the upload of received
// messages to the FTP sites of the FTP database, against loopback FTP sites.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "core/config.h"
#include "core/language_text.h"
#include "core/record_file.h"
#include "messages/data_server_post.h"
#include "messages/ftp_database.h"
#include "messages/ftp_transfer.h"
#include "messages/message_service.h"
#include "messages/message_sources.h"
#include "messages/message_texts.h"
#include "messages/sms_store.h"
#include "messages/sms_upload.h"
#include "platform/beside_work.h"
#include "platform/context.h"
#include "platform/file_deletes.h"
#include "platform/paths.h"
#include "platform/textformat.h"
#include "platform/unattended.h"
#include "shell/inert_channel.h"
#include "tests/core/config_test_util.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/messages/sms_site_files.h"
#include "tests/test_util.h"
#include "tests/run_steps.h"

namespace dh {
namespace {

using test::FtpSite;
using test::ReadSmsFile;
using test::SiteMessage;
using test::WatchedFtpClient;
using test::WriteSmsFile;
using SeenChannel = test::SmsSitePort;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// 10:20:30 on 5 March 2019 (the zone is UTC for these tests).
constexpr int64_t kNow = 1551781230;

class MessageSourcesTest : public ::testing::Test {
 protected:
  MessageSourcesTest() : ctx_(kNow), scope_(ctx_), config_(program_.path()) {
    ctx_.programFolder = program_.path();
    config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_.path());
    config_.GetRecord().SetText(cfg::kSiteIdentity, 20, "SITE");
    config_.GetRecord().SetU8(FieldPos(55), 9);
    SetConfig(&config_);
    // The installation's counter of upload files, as at a start.
    SetSmsUploadFileCounterForTesting(0);
  }
  ~MessageSourcesTest() override {
    if (savedParsers_) SetMessageTextParsers(std::move(*savedParsers_));
    SetMessageEventLogWriter(nullptr);
    SetFtpDatabase(nullptr);
    SetTexts(nullptr);
    SetConfig(nullptr);
  }
  // The test's parsers in place of the message texts' own, which the test puts back.
  void UseParsers(MessageTextParsers parsers) {
    MessageTextParsers replaced = SetMessageTextParsers(std::move(parsers));
    if (!savedParsers_) savedParsers_ = std::move(replaced);
  }
  // The port's FTP site in the configuration.
  void UsePortSite(int slot, int port, const std::string& folder = "") {
    test::SetPortFtpSite(config_.GetRecord(), slot, port, folder);
  }
  // The FTP database of the uploads: one site "Acme" (its remote folder given) for the
  // logger 0123456789, its sessions to the port given.
  static void UseUploadSite(CFtpDatabase& db, const std::string& folder, int port) {
    db.AddSite({12, "Acme", "127.0.0.1", folder, test::kFtpUser, test::kFtpPassword, 1});
    db.AddLoggerNumber("0123456789", "Acme");
    SetFtpDatabase(&db);
    FtpSessionSetup s = GetFtpSessionSetup();
    s.databaseSitePort = port;
    SetFtpSessionSetup(s);
  }
  std::vector<SmsRecord> Inbox(int slot) {
    return ReadSmsFile(JoinPath(data_.path(), MakeSmsInboxName("SITE", slot)));
  }

  test::ScopedEnv tz_{"TZ", "UTC0"};
  std::optional<MessageTextParsers> savedParsers_;
  TempDir program_, data_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CConfig config_;
  test::QuickFtpSessions sessions_;
};

TEST_F(MessageSourcesTest, SmsFilesFromASite) {
  struct Case {
    const char* name;
    std::vector<SmsRecord> records;
    std::string remoteName;
    bool inboxIsAFolder;
    bool remoteKept;
    size_t inbox;  // records reaching the inbox
  } cases[] = {
      {"empty record file", {}, "A.SMS", false, false, 0},
      {"two records", {SiteMessage("+44123", "one"), SiteMessage("+44124", "two")}, "A.SMS", false, false, 2},
      {"mixed-case name", {SiteMessage("+44123", "one")}, "Msg01.sms", false, false, 1},
      {"inbox cannot be written", {SiteMessage("+44123", "one")}, "A.SMS", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpSite site;
    UsePortSite(3, site.port());
    std::filesystem::remove_all(JoinPath(data_.path(), MakeSmsInboxName("SITE", 3)));
    if (c.inboxIsAFolder) std::filesystem::create_directories(JoinPath(data_.path(), MakeSmsInboxName("SITE", 3)));
    WriteSmsFile(site / c.remoteName, c.records);
    SeenChannel channel(3);
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadSmsFilesFromFtp(channel, done); }));
    EXPECT_EQ(PathExists(site / c.remoteName), c.remoteKept);
    EXPECT_TRUE(FindFiles(JoinPath(program_ / "ftp_sms_dnld", "*")).empty());
    if (c.inboxIsAFolder) continue;
    const auto inbox = Inbox(3);
    ASSERT_EQ(inbox.size(), c.inbox);
    for (const SmsRecord& r : inbox) EXPECT_EQ(r.Source(), 34);
  }
}

TEST_F(MessageSourcesTest, DamagedRecordsAreRefusedTheirSiblingsTaken) {
  FtpSite site;
  UsePortSite(0, site.port());
  SmsRecord bad = SiteMessage("+44999", "bad");
  PutI16(bad.Bytes() + 55, 400);
  WriteSmsFile(site / "A.SMS", {SiteMessage("+44123", "one"), bad, SiteMessage("+44124", "two")});
  SeenChannel channel(0);
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadSmsFilesFromFtp(channel, done); }));
  const auto inbox = Inbox(0);
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0].Sender(), "+44123");
  EXPECT_EQ(inbox[1].Sender(), "+44124");
  EXPECT_FALSE(PathExists(site / "A.SMS"));
  EXPECT_EQ(ctx_.reports.size(), 1u);
}

// A site's record file of thousands of messages goes into the inbox in many slices: the
// inbox is read once for its index in the import, not again in each slice as it grows.
TEST_F(MessageSourcesTest, SmsSiteImportReadsTheInboxOnce) {
  if (test::BytesRead() < 0) GTEST_SKIP() << "the kernel does not count the bytes read";
  constexpr int kRecords = 4096;
  const int saved = SetImportSliceRecords(128);  // 32 slices
  FtpSite site;
  UsePortSite(1, site.port());
  std::string image;
  for (int i = 0; i < kRecords; ++i) {
    const SmsRecord r = SiteMessage(StrPrintf("+44%06d", i), StrPrintf("reading %d", i));
    std::string h(kRecordFileHeaderSize, '\0');
    h[2] = char(SmsRecord::Size() & 0xFF);
    h[3] = char(SmsRecord::Size() >> 8);
    image += h;
    image.append(reinterpret_cast<const char*>(r.Bytes()), SmsRecord::Size());
  }
  WriteFileBytes(site / "A.SMS", image);
  SeenChannel channel(1);
  const int64_t before = test::BytesRead();
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadSmsFilesFromFtp(channel, done); }));
  const int64_t read = test::BytesRead() - before;
  SetImportSliceRecords(saved);
  EXPECT_EQ(Inbox(1).size(), size_t(kRecords));
  EXPECT_FALSE(PathExists(site / "A.SMS"));
  // The file fetched and read once, the inbox read once: a few times the file's size.
  EXPECT_LT(double(read), 5.0 * double(image.size()));
}

TEST_F(MessageSourcesTest, UnreachableSiteReports84) {
  UsePortSite(2, test::ClosedPort());
  SeenChannel channel(2);
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadSmsFilesFromFtp(channel, done); }));
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadGprsFilesFromFtp(channel, done); }));
  EXPECT_EQ(channel.events, (std::vector<std::pair<int, int>>{{84, 0}, {84, 0}}));
  EXPECT_TRUE(PathExists(program_ / kFtpConnectErrorFile));
}

TEST_F(MessageSourcesTest, UploadFileNamesAndTheirSites) {
  CFtpDatabase db("");
  db.AddSite({1, "Acme", "ftp.acme", "in", "u", "p", 1});
  db.AddSite({2, "Beta", "ftp.beta", "", "u", "p", 1});
  db.AddSite({3, "Nul", "null", "", "", "", 0});
  db.AddLoggerNumber("0123456789", "Acme");
  db.AddLoggerNumber("999123456789", "Beta");
  db.AddLoggerNumber("0777", "Nul");
  SetFtpDatabase(&db);
  SeenChannel channel(0);
  SetSmsUploadFileCounterForTesting(7);
  const std::string acme = db.GetSiteFolder("ftp.acme", "in");
  const std::string beta = db.GetSiteFolder("ftp.beta", "");
  EXPECT_EQ(WriteSmsUploadFile(channel, SiteMessage("+44123456789", "one")), 1);
  EXPECT_EQ(ReadSmsFile(JoinPath(acme, "302010050319_000007.sms")).size(), 1u);
  EXPECT_EQ(ReadSmsFile(JoinPath(beta, "302010050319_000008.sms")).size(), 1u);
  // A second message joins the files already there.
  EXPECT_EQ(WriteSmsUploadFile(channel, SiteMessage("0123456789", "two")), 1);
  EXPECT_EQ(ReadSmsFile(JoinPath(acme, "302010050319_000007.sms")).size(), 2u);
  EXPECT_EQ(FindFiles(JoinPath(acme, "*.sms")).size(), 1u);
  // A "null" site takes nothing and counts as handled; no site at all is an upload error.
  EXPECT_EQ(WriteSmsUploadFile(channel, SiteMessage("0777", "three")), 1);
  EXPECT_EQ(WriteSmsUploadFile(channel, SiteMessage("+1555", "four")), 9);
  SetFtpDatabase(nullptr);
  EXPECT_EQ(WriteSmsUploadFile(channel, SiteMessage("0123456789", "five")), 9);
}

TEST_F(MessageSourcesTest, UploadToOneInstallationAndFetchAtAnother) {
  FtpSite site;
  CFtpDatabase db("");
  UseUploadSite(db, "drop", site.port());
  SeenChannel a(0);
  ASSERT_EQ(WriteSmsUploadFile(a, SiteMessage("+44123456789", "data", 1)), 1);
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { UploadSmsFiles(a, done); }));
  EXPECT_TRUE(FindFiles(JoinPath(db.GetSiteFolder("127.0.0.1", "drop"), "*")).empty());
  EXPECT_EQ(FindFiles(JoinPath(site / "drop", "*.SMS")).size(), 1u);
  // The other installation's port of type 15 reads the same site folder.
  UsePortSite(4, site.port(), "drop");
  SeenChannel b(4);
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadSmsFilesFromFtp(b, done); }));
  const auto inbox = Inbox(4);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].Sender(), "+44123456789");
  EXPECT_EQ(inbox[0].Source(), 34);
  EXPECT_TRUE(FindFiles(JoinPath(site / "drop", "*")).empty());
}

TEST_F(MessageSourcesTest, UploadThatFailsKeepsItsFiles) {
  CFtpDatabase db("");
  db.AddSite({12, "Acme", "127.0.0.1", "", test::kFtpUser, test::kFtpPassword, 1});
  db.AddLoggerNumber("0123456789", "Acme");
  SetFtpDatabase(&db);
  std::vector<std::tuple<int, int, std::string>> lines;
  SetMessageEventLogWriter([&lines](int port, int kind, const std::string& text) { lines.emplace_back(port, kind, text); });
  SeenChannel a(0);
  std::string big(150, 'x');
  for (int i = 0; i < 40; ++i) ASSERT_EQ(WriteSmsUploadFile(a, SiteMessage("+44123456789", big + std::to_string(i))), 1);
  const std::string folder = db.GetSiteFolder("127.0.0.1", "");
  ASSERT_EQ(FindFiles(JoinPath(folder, "*.sms")).size(), 1u);
  {
    // Nobody there.
    FtpSessionSetup s = GetFtpSessionSetup();
    s.databaseSitePort = test::ClosedPort();
    SetFtpSessionSetup(s);
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { UploadSmsFiles(a, done); }));
    EXPECT_EQ(a.events, (std::vector<std::pair<int, int>>{{85, 12}}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_tuple(0, 6, std::string("127.0.0.1"))), lines.end());
    EXPECT_EQ(FindFiles(JoinPath(folder, "*.sms")).size(), 1u);
  }
  {
    // The connection is cut in the middle of the file: the file stays, the other side sees
    // no message file, and the next run sends it whole.
    FtpSite cut({"--drop-after", "2000"});
    FtpSessionSetup s = GetFtpSessionSetup();
    s.databaseSitePort = cut.port();
    SetFtpSessionSetup(s);
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { UploadSmsFiles(a, done); }));
    EXPECT_EQ(FindFiles(JoinPath(folder, "*.sms")).size(), 1u);
    EXPECT_TRUE(FindFiles(JoinPath(cut.root(), "*.SMS")).empty());
  }
  FtpSite site;
  FtpSessionSetup s = GetFtpSessionSetup();
  s.databaseSitePort = site.port();
  SetFtpSessionSetup(s);
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { UploadSmsFiles(a, done); }));
  EXPECT_TRUE(FindFiles(JoinPath(folder, "*.sms")).empty());
  const auto sent = FindFiles(JoinPath(site.root(), "*.SMS"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ReadSmsFile(sent[0].path).size(), 40u);
  SetMessageEventLogWriter(nullptr);
}

// The texts of the messages in the upload files that reached a site, in name order.
std::vector<std::string> SentTexts(const FtpSite& site) {
  std::vector<std::string> texts;
  for (const FoundFile& f : FindFiles(JoinPath(site.root(), "*.SMS")))
    for (const SmsRecord& r : ReadSmsFile(f.path)) texts.push_back(r.Text());
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Whether a site has received every byte of one upload file (held, perhaps, under its
// temporary name).
bool SiteHoldsAFile(const FtpSite& site) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(site.root(), ec)) {
    const auto size = e.file_size(ec);
    if (!ec && size >= SmsRecord::Size()) return true;
  }
  return false;
}

// A message written to a site folder while that folder's file is being sent, by the port
// that sends it or by another (whose counter gives the same name in the same second): once
// the site holds the sent bytes (its answer comes late), or just before the sent file's
// delete, which waits for the write. The message reaches the site once, at that upload or
// the next, and nothing is lost.
TEST_F(MessageSourcesTest, AMessageWrittenWhileItsFolderIsSentIsNotLost) {
  struct Case {
    const char* name;
    bool atTheDelete;  // else once the site holds the file
    bool otherPort;
  } cases[] = {
      {"during the send", false, false},
      {"during the send, by another port", false, true},
      {"before the delete", true, false},
      {"before the delete, by another port", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpSite site(c.atTheDelete ? std::vector<std::string>{} : std::vector<std::string>{"--late-226", "0.5"});
    CFtpDatabase db("");
    UseUploadSite(db, "", site.port());
    const std::string folder = db.GetSiteFolder("127.0.0.1", "");
    SeenChannel a(0), b(1);
    ASSERT_EQ(WriteSmsUploadFile(a, SiteMessage("+44123456789", "first")), 1);
    std::atomic<bool> deleting = false, written = false;
    SetFileDeleteObserverForTesting([&](const std::string&) {
      deleting = true;
      written.wait(false);
    });
    bool uploaded = false;
    UploadSmsFiles(a, [&] { uploaded = true; });
    EXPECT_TRUE(test::RunLoopUntil(ctx_, [&] { return uploaded; }, 60000, [&] {
      if (written || !(c.atTheDelete ? deleting.load() : SiteHoldsAFile(site))) return;
      EXPECT_EQ(WriteSmsUploadFile(c.otherPort ? b : a, SiteMessage("+44123456789", "second")), 1);
      written = true;
      written.notify_all();
    }));
    const bool wroteInTime = written.exchange(true);
    written.notify_all();
    SetFileDeleteObserverForTesting(nullptr);
    EXPECT_TRUE(wroteInTime);
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { UploadSmsFiles(a, done); }));
    EXPECT_EQ(SentTexts(site), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(FindFiles(JoinPath(folder, "*.sms")).empty());
  }
  SetFtpDatabase(nullptr);
}

// Two ports' uploads of one site folder started together: the second leaves the folder to
// the first, and the file goes up once and is deleted once.
TEST_F(MessageSourcesTest, TwoPortsUploadingOneFolderSendEachFileOnce) {
  FtpSite site({"--late-226", "0.5"});
  CFtpDatabase db("");
  UseUploadSite(db, "", site.port());
  SeenChannel a(0), b(1);
  ASSERT_EQ(WriteSmsUploadFile(a, SiteMessage("+44123456789", "only")), 1);
  ctx_.reports.clear();
  int uploads = 0;
  UploadSmsFiles(a, [&] { ++uploads; });
  UploadSmsFiles(b, [&] { ++uploads; });
  EXPECT_TRUE(test::RunLoopUntil(ctx_, [&] { return uploads == 2; }));
  EXPECT_EQ(site.Count("STOR 302010050319_000000.SMS.part"), 1);
  EXPECT_EQ(SentTexts(site), std::vector<std::string>{"only"});
  EXPECT_TRUE(FindFiles(JoinPath(db.GetSiteFolder("127.0.0.1", ""), "*.sms")).empty());
  EXPECT_TRUE(ctx_.reports.empty());
  SetFtpDatabase(nullptr);
}

TEST_F(MessageSourcesTest, GprsFilesFromASite) {
  MessageTextParsers p;
  std::vector<std::string> seen;
  p.gprs = [&seen](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>& t) {
    seen.push_back(text + " " + std::to_string(t[0]) + "/" + std::to_string(t[1]));
    return 1;
  };
  UseParsers(p);
  FtpSite site;
  std::filesystem::create_directory(site / "in");
  WriteFileBytes(site / "in/FTP2UNIT7_190510123456.txt", "g1");
  WriteFileBytes(site / "in/SecFtp2Unit7_190510123457.TXT", "g2");
  WriteFileBytes(site / "in/note.txt", "n");
  WriteFileBytes(site / "in/FTP2UNIT8_190510123456.txt", std::string((1 << 20) + 1, 'x'));
  UsePortSite(6, site.port(), "in");
  // What a run killed in the middle of a fetch left: a part, never a message.
  std::filesystem::create_directories(program_ / "ftp_gprs_dnld_07");
  WriteFileBytes(program_ / "ftp_gprs_dnld_07/FTP2UNIT7_190510123456.txt.part", "g");
  SeenChannel channel(6);
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadGprsFilesFromFtp(channel, done); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"g1 19/5", "g2 19/5"}));
  std::vector<std::string> left;
  for (const FoundFile& f : FindFiles(JoinPath(site / "in", "*"))) left.push_back(f.name);
  EXPECT_EQ(left, (std::vector<std::string>{"FTP2UNIT8_190510123456.txt", "note.txt"}));
  EXPECT_TRUE(FindFiles(JoinPath(program_ / "ftp_gprs_dnld_07", "*")).empty());
  // The oversized text is never fetched (its listed size says so) and said once, however
  // often the site is polled.
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadGprsFilesFromFtp(channel, done); }));
  EXPECT_EQ(site.Count("RETR FTP2UNIT8_190510123456.txt"), 0);
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_NE(ctx_.reports[0].second.find("FTP2UNIT8_190510123456.txt\" on the FTP site"), std::string::npos);
  EXPECT_NE(ctx_.reports[0].second.find("larger than 1048576 bytes"), std::string::npos);
}

// A transfer that breaks costs that file a try, not the run; what was fetched and stored
// leaves the site, also when the session was lost on the way.
TEST_F(MessageSourcesTest, GprsFilesAfterABrokenTransfer) {
  const std::string first = "FTP2U_190510123456.txt", middle = "FTP2U_190510123457.txt",
                    last = "FTP2U_190510123458.txt";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> taken, left;
  } cases[] = {
      {"data connection cut once", {"--break-retr", middle, "--break-times", "1"}, {first, middle, last}, {}},
      {"data connection cut every time", {"--break-retr", middle}, {first, last}, {middle}},
      {"stalled: the session is lost", {"--stall-after", "4000"}, {first}, {middle, last}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> taken;
    MessageTextParsers p;
    p.gprs = [&taken](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>&) {
      taken.push_back(text.substr(0, 22));
      return 1;
    };
    UseParsers(p);
    FtpSite site(c.flags);
    WriteFileBytes(site / first, first);
    WriteFileBytes(site / middle, middle + std::string(20000, 'x'));
    WriteFileBytes(site / last, last);
    UsePortSite(4, site.port());
    SeenChannel channel(4);
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadGprsFilesFromFtp(channel, done); }));
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, c.taken);
    std::vector<std::string> left;
    for (const FoundFile& f : FindFiles(JoinPath(site.root(), "*"))) left.push_back(f.name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_TRUE(FindFiles(JoinPath(program_ / "ftp_gprs_dnld_05", "*")).empty());
  }
}

// Two ports given one site of GPRS files, each with its folder of copies: the program is
// killed after one port's run marked its files taken, before the site's deletes. The other
// port's run next takes none of them again; the marking port's run then lets its marks go.
TEST_F(MessageSourcesTest, GprsFilesMarkedByOnePortAreNotTakenByAnother) {
  namespace fs = std::filesystem;
  std::multiset<std::pair<int, std::string>> taken;
  MessageTextParsers p;
  p.gprs = [&taken](ICommsChannel& c, const std::string& text, const std::array<uint8_t, 6>&) {
    taken.insert({c.PortSlot(), text});
    return 1;
  };
  UseParsers(p);
  FtpSite site;
  WriteFileBytes(site / "FTP2U_190510123456.txt", "first");
  WriteFileBytes(site / "FTP2U_190510123457.txt", "second");
  UsePortSite(4, site.port());
  UsePortSite(5, site.port());
  // The folders as the kill leaves them: taken at the first delete on the site.
  TempDir saved;
  const std::vector<std::string> kept = {program_.path(), data_.path(), site.root()};
  bool snapped = false;
  FtpSessionSetup setup = GetFtpSessionSetup();
  setup.factory = [&] {
    return std::make_unique<WatchedFtpClient>([&] {
      if (std::exchange(snapped, true)) return;
      for (size_t i = 0; i < kept.size(); ++i) fs::copy(kept[i], saved / std::to_string(i), fs::copy_options::recursive);
    });
  };
  SetFtpSessionSetup(setup);
  {
    SeenChannel marking(4);
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadGprsFilesFromFtp(marking, done); }));
  }
  setup.factory = nullptr;
  SetFtpSessionSetup(setup);
  ASSERT_TRUE(snapped);
  for (size_t i = 0; i < kept.size(); ++i) {
    for (const fs::directory_entry& e : fs::directory_iterator(kept[i])) fs::remove_all(e.path());
    fs::copy(saved / std::to_string(i), kept[i], fs::copy_options::recursive);
  }
  ASSERT_EQ(FindFiles(JoinPath(site.root(), "*")).size(), 2u);
  taken.clear();  // what the killed run took is on the disk: its marks say so
  for (int slot : {5, 4}) {
    SeenChannel port(slot);
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadGprsFilesFromFtp(port, done); }));
  }
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(site.Count("RETR FTP2U_190510123456.txt"), 1);
  EXPECT_TRUE(FindFiles(JoinPath(site.root(), "*")).empty());
  for (const char* folder : {"ftp_gprs_dnld_05", "ftp_gprs_dnld_06"})
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(program_ / folder))
      EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST_F(MessageSourcesTest, StepsOfTheMessageService) {
  struct Calls : IMessageCallList {
    void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
    void WriteEventLogLine(int port, int kind, const std::string& text) override {
      lines.push_back(std::to_string(port) + " " + std::to_string(kind) + " " + text);
    }
    std::vector<std::string> lines;
  } calls;
  CFtpDatabase db("");
  db.AddSite({1, "Acme", "ftp.acme", "in", "u", "p", 1});
  db.AddLoggerNumber("0123456789", "Acme");
  SetFtpDatabase(&db);
  {
    CMessageService service(calls);
    MessageSteps& steps = service.Steps();
    EXPECT_TRUE(steps.downloadSmsFilesFromFtp && steps.downloadGprsFilesFromFtp && steps.importMessageFolder &&
                steps.uploadSmsFiles);
    SeenChannel channel(1);
    ASSERT_TRUE(steps.writeSmsUploadFile);
    EXPECT_EQ(steps.writeSmsUploadFile(channel, SiteMessage("+44123456789", "x")), 1);
    EXPECT_EQ(calls.lines, (std::vector<std::string>{"1 4 +44123456789"}));
  }
  // Gone with the service.
  WriteMessageEventLine(1, 4, "after");
  EXPECT_EQ(calls.lines.size(), 1u);
}

TEST_F(MessageSourcesTest, FolderImport) {
  CLanguageText texts;
  texts.programFileFolder = DH_RUN_DIR;
  texts.LoadStandard();
  SetTexts(&texts);
  TempDir in;
  config_.GetRecord().SetText(FieldPos(124) + 456 * 5, 456, in.path());
  std::vector<std::string> seen;
  MessageTextParsers p;
  p.gprs = [&seen](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>&) {
    seen.push_back("gprs " + text);
    return 1;
  };
  p.data = [&seen](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>&) {
    seen.push_back("data " + text);
    return text == "d" ? 1 : 0;
  };
  p.alarm = [&seen](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>&) {
    seen.push_back("alarm " + text);
    return text == "a" ? 1 : 0;
  };
  UseParsers(p);
  WriteFileBytes(in / "DATA_190510123456.txt", "d");
  WriteFileBytes(in / "ALARM_190510123457.txt", "a");
  WriteFileBytes(in / "FTP2UNIT7_190510123456.txt", "g");
  WriteFileBytes(in / "note.txt", "d");
  WriteFileBytes(in / "x_190510123456.txt", "neither");
  SeenChannel channel(5);
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { ImportMessageFolder(channel, done); }));
  EXPECT_EQ(channel.texts.front(), "Importing message files");
  EXPECT_EQ(channel.texts.size(), 6u);
  EXPECT_EQ(channel.texts[1].substr(0, 18), "Processing: (1/5) ");
  EXPECT_EQ(channel.texts[5].substr(0, 18), "Processing: (5/5) ");
  std::vector<std::string> left;
  for (const FoundFile& f : FindFiles(JoinPath(in.path(), "*"))) left.push_back(f.name);
  EXPECT_EQ(left, (std::vector<std::string>{"note.txt", "x_190510123456.txt"}));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "alarm a"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "gprs g"), seen.end());

  // A stop request while the first file is worked on leaves the others.
  for (const char* n : {"a_190510123456.txt", "b_190510123456.txt", "c_190510123456.txt"}) WriteFileBytes(in / n, "d");
  MessageTextParsers stopping = p;
  stopping.data = [](ICommsChannel& c, const std::string&, const std::array<uint8_t, 6>&) {
    c.SetStopRequest(1);
    return 1;
  };
  UseParsers(stopping);
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { ImportMessageFolder(channel, done); }));
  EXPECT_EQ(channel.StopRequest(), 0);
  EXPECT_EQ(FindFiles(JoinPath(in.path(), "*_190510123456.txt")).size(), 3u);  // b, c and x stay

  // A folder of many files is taken a slice at a time from the loop, never in one piece:
  // the tick and failover run between slices.
  constexpr int kMany = 2000;
  for (int i = 0; i < kMany; ++i) WriteFileBytes(in / StrPrintf("m%05d_190510123456.txt", i), "d");
  int taken = 0;
  std::vector<int> takenPerTurn;
  MessageTextParsers counting = p;
  counting.data = [&taken](ICommsChannel&, const std::string&, const std::array<uint8_t, 6>&) {
    ++taken;
    return 1;
  };
  UseParsers(counting);
  bool done = false;
  ImportMessageFolder(channel, [&done] { done = true; });
  EXPECT_EQ(taken, 0);  // nothing inside the handler that started it
  for (int turn = 0; turn < 1000 && taken < kMany + 3; ++turn) {
    const int before = taken;
    ctx_.DeliverPosted();
    if (taken > before) takenPerTurn.push_back(taken - before);
  }
  EXPECT_TRUE(test::RunPostedUntil(done));  // then the sync and the deletes beside
  EXPECT_EQ(taken, kMany + 3);  // b, c and x were left by the stop
  EXPECT_GT(takenPerTurn.size(), 2u);
  for (int n : takenPerTurn) EXPECT_LE(n, kImportSliceFiles);
  EXPECT_TRUE(FindFiles(JoinPath(in.path(), "*_190510123456.txt")).empty());
  SetTexts(nullptr);
}

// Two ports' runs take files from one folder at once: the SMS files fetched from each port's
// site land in one local folder, and two import ports may be given one import folder. Each
// message is taken once, none is lost: the run that finds the folder taken leaves it (and
// its site's files) to the run under way, and takes its own at its next run.
TEST_F(MessageSourcesTest, TwoPortsTakingOneFolderTakeEachMessageOnce) {
  const SmsRecord first = SiteMessage("+44100", "first"), second = SiteMessage("+44101", "second");
  auto senders = [&] {
    std::multiset<std::string> all;
    for (int slot : {0, 1})
      for (const SmsRecord& r : Inbox(slot)) all.insert(r.Sender());
    return all;
  };
  for (const bool sameName : {false, true}) {
    SCOPED_TRACE(sameName ? "SMS files of one name on the two sites" : "SMS files of two names");
    for (int slot : {0, 1}) std::filesystem::remove(JoinPath(data_.path(), MakeSmsInboxName("SITE", slot)));
    FtpSite one, two;
    UsePortSite(0, one.port());
    UsePortSite(1, two.port());
    WriteSmsFile(one / "A.SMS", {first});
    WriteSmsFile(two / (sameName ? "A.SMS" : "B.SMS"), {second});
    SeenChannel portOne(0), portTwo(1);
    bool doneOne = false, doneTwo = false;
    DownloadSmsFilesFromFtp(portOne, [&] { doneOne = true; });
    DownloadSmsFilesFromFtp(portTwo, [&] { doneTwo = true; });
    ASSERT_TRUE(BesideWork::WaitForAll(60000));  // fetched; what follows waits for the loop
    ASSERT_TRUE(test::RunPostedUntil(doneOne));
    ASSERT_TRUE(test::RunPostedUntil(doneTwo));
    // Each port's next run.
    for (SeenChannel* port : {&portOne, &portTwo})
      EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadSmsFilesFromFtp(*port, done); }));
    EXPECT_EQ(senders(), (std::multiset<std::string>{"+44100", "+44101"}));
    EXPECT_TRUE(FindFiles(JoinPath(one.root(), "*")).empty());
    EXPECT_TRUE(FindFiles(JoinPath(two.root(), "*")).empty());
  }

  SCOPED_TRACE("two import ports given one folder");
  CLanguageText texts;
  texts.programFileFolder = DH_RUN_DIR;
  texts.LoadStandard();
  SetTexts(&texts);
  TempDir in;
  for (int slot : {4, 5}) config_.GetRecord().SetText(FieldPos(124) + 456 * size_t(slot), 456, in.path());
  int taken = 0;
  MessageTextParsers counting;
  counting.data = [&taken](ICommsChannel&, const std::string&, const std::array<uint8_t, 6>&) {
    ++taken;
    return 1;
  };
  UseParsers(counting);
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) WriteFileBytes(in / StrPrintf("m%05d_190510123456.txt", i), "d");
  SeenChannel importOne(4), importTwo(5);
  bool doneOne = false, doneTwo = false;
  ImportMessageFolder(importOne, [&] { doneOne = true; });
  ImportMessageFolder(importTwo, [&] { doneTwo = true; });
  EXPECT_TRUE(test::RunPostedUntil(doneOne));
  EXPECT_TRUE(test::RunPostedUntil(doneTwo));
  EXPECT_EQ(taken, kFiles);
  EXPECT_TRUE(FindFiles(JoinPath(in.path(), "*.txt")).empty());
  SetTexts(nullptr);
}

// A port's fetch from its FTP site ends early: the program closed (the run's posted outcome
// dropped) or killed (its folders as they were at that step, and a fresh run over them).
// Then the other port's run and the owning port's run, in either order: each message
// reaches the inboxes once, a file once taken is not fetched again, nothing is lost and
// nothing stays on the sites or in the local folders. A port's inbox is processed (emptied)
// after each of its runs, and after the ended run where that had synced it, so a repeat is
// not hidden by the inbox's dropping of exact repeats.
TEST_F(MessageSourcesTest, SmsRunEndedEarlyTakesEachFileOnce) {
  enum End { kClosedAfterFetch, kClosedInImport, kKilledInSync, kKilledBeforeSiteDeletes, kKilledAfterOneSiteDelete,
             kKilledBeforeLocalRemoval };
  const struct {
    const char* name;
    End end;
    bool synced;  // the ended run's stores were on the disk: its inbox may be processed
  } cases[] = {
      {"closed after the fetch", kClosedAfterFetch, false},
      {"closed in the import", kClosedInImport, false},
      {"killed while the stores sync", kKilledInSync, false},
      {"killed after the sync, before the site deletes", kKilledBeforeSiteDeletes, true},
      {"killed after one of the site deletes", kKilledAfterOneSiteDelete, true},
      {"killed after the site deletes, before the local removal", kKilledBeforeLocalRemoval, true},
  };
  namespace fs = std::filesystem;
  const std::vector<SmsRecord> a = {SiteMessage("+44101", "a1"), SiteMessage("+44102", "a2")}, b = {SiteMessage("+44103", "b")},
                               c = {SiteMessage("+44104", "c")};
  for (const auto& row : cases)
    for (const bool otherFirst : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (otherFirst ? ", the other port first" : ", the owning port first"));
      FtpSite one, two;
      UsePortSite(0, one.port());
      UsePortSite(1, two.port());
      WriteSmsFile(one / "A.SMS", a);
      WriteSmsFile(one / "B.SMS", b);
      WriteSmsFile(two / "C.SMS", c);
      std::multiset<std::string> processed;
      // A port's inbox is processed after its own runs.
      auto process = [&](int slot) {
        SyncWrittenRecordFiles();
        for (const SmsRecord& r : Inbox(slot)) processed.insert(r.Sender());
        fs::remove(JoinPath(data_.path(), MakeSmsInboxName("SITE", slot)));
      };
      // The folders as a kill at the step leaves them.
      TempDir saved;
      const std::vector<std::string> kept = {program_.path(), data_.path(), one.root(), two.root()};
      bool snapped = false;
      auto snap = [&] {
        if (std::exchange(snapped, true)) return;
        for (size_t i = 0; i < kept.size(); ++i)
          fs::copy(kept[i], saved / std::to_string(i), fs::copy_options::recursive);
      };
      int deletes = 0;
      FtpSessionSetup setup = GetFtpSessionSetup();
      setup.factory = [&] {
        return std::make_unique<WatchedFtpClient>([&] {
          ++deletes;
          if ((row.end == kKilledBeforeSiteDeletes && deletes == 1) || (row.end == kKilledAfterOneSiteDelete && deletes == 2))
            snap();
        });
      };
      SetFtpSessionSetup(setup);
      if (row.end == kKilledInSync)
        SetRecordSyncObserverForTesting([&](const std::string& path, bool) {
          if (path.rfind(data_.path(), 0) == 0) snap();
          return true;
        });
      if (row.end == kKilledBeforeLocalRemoval) SetFileDeleteObserverForTesting([&](const std::string&) { snap(); });

      {
        std::optional<SeenChannel> owner(std::in_place, 0);
        bool done = false;
        if (row.end == kClosedAfterFetch || row.end == kClosedInImport) {
          const int slice = SetImportSliceRecords(1);
          DownloadSmsFilesFromFtp(*owner, [&done] { done = true; });
          ASSERT_TRUE(BesideWork::WaitForAll(60000));
          if (row.end == kClosedInImport)
            for (int turn = 0; turn < 100 && Inbox(0).empty(); ++turn) ctx_.DeliverPosted();
          owner.reset();  // the program closes
          ctx_.DeliverPosted();
          SetImportSliceRecords(slice);
          EXPECT_FALSE(done);
        } else {
          EXPECT_TRUE(test::RunStep([&](std::function<void()> d) { DownloadSmsFilesFromFtp(*owner, d); }));
          SetRecordSyncObserverForTesting(nullptr);
          SetFileDeleteObserverForTesting(nullptr);
          ASSERT_TRUE(snapped);
          // The kill: the folders as they were then, and a fresh program.
          SyncWrittenRecordFiles();
          for (size_t i = 0; i < kept.size(); ++i) {
            for (const fs::directory_entry& e : fs::directory_iterator(kept[i])) fs::remove_all(e.path());
            fs::copy(saved / std::to_string(i), kept[i], fs::copy_options::recursive);
          }
        }
      }
      setup.factory = nullptr;
      SetFtpSessionSetup(setup);
      if (row.synced) process(0);
      for (const int slot : otherFirst ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
        SeenChannel port(slot);
        EXPECT_TRUE(test::RunStep([&](std::function<void()> d) { DownloadSmsFilesFromFtp(port, d); }));
        process(slot);
      }
      EXPECT_EQ(processed, (std::multiset<std::string>{"+44101", "+44102", "+44103", "+44104"}));
      if (row.synced) {
        EXPECT_EQ(one.Count("RETR A.SMS"), 1);
        EXPECT_EQ(one.Count("RETR B.SMS"), 1);
      }
      EXPECT_TRUE(FindFiles(JoinPath(one.root(), "*")).empty());
      EXPECT_TRUE(FindFiles(JoinPath(two.root(), "*")).empty());
      std::vector<std::string> left;
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(program_ / "ftp_sms_dnld"))
        if (!e.is_directory()) left.push_back(e.path().string());
      EXPECT_EQ(left, std::vector<std::string>{});
    }
}

// Files the version before left in the shared folder (fetched from a site not known now, not
// yet taken) are taken once by the run that holds that folder, and then go; one that is also
// fetched now from the port's site is held once.
TEST_F(MessageSourcesTest, FilesLeftInTheSharedFolderByTheVersionBeforeAreTakenOnce) {
  FtpSite site;
  UsePortSite(0, site.port());
  WriteSmsFile(site / "A.SMS", {SiteMessage("+44101", "a")});
  const std::string shared = program_ / "ftp_sms_dnld";
  std::filesystem::create_directories(shared);
  WriteSmsFile(JoinPath(shared, "A.SMS"), {SiteMessage("+44101", "a")});
  WriteSmsFile(JoinPath(shared, "X.SMS"), {SiteMessage("+44199", "x")});
  WriteFileBytes(JoinPath(shared, "Y.SMS.part"), "cut");
  SeenChannel channel(0);
  EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { DownloadSmsFilesFromFtp(channel, done); }));
  std::multiset<std::string> senders;
  for (const SmsRecord& r : Inbox(0)) senders.insert(r.Sender());
  EXPECT_EQ(senders, (std::multiset<std::string>{"+44101", "+44199"}));
  EXPECT_TRUE(FindFiles(JoinPath(shared, "*")).empty());
  EXPECT_TRUE(FindFiles(JoinPath(site.root(), "*")).empty());
}

// Message files taken again (the folder filled again, copies that a run killed before its
// deletes left behind) add nothing: each store holds each message once, as it was stored. A
// message that another installation sharing the pending store adds while the import runs is
// held there once as well.
TEST_F(MessageSourcesTest, FilesTakenAgainAddNothing) {
  TempDir in;
  config_.GetRecord().SetText(FieldPos(124) + 456 * 5, 456, in.path());
  MessageTextParsers parsers;
  // Each file takes a while, so the import lets the window run before the next.
  parsers.data = [this](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>& t) {
    ctx_.Advance(25);
    return StoreDataTextMessage(text, FileTime{t[0], t[1], t[2], t[3], t[4], t[5]});
  };
  UseParsers(parsers);
  std::map<std::string, std::string> files;  // name -> text
  auto data = [](const std::string& sender, int i) {
    SmsRecord r;
    r.SetSender(sender);
    r.SetDcs(4);
    r.SetMessageType(9);
    const uint8_t bytes[2] = {uint8_t(i), 0x5A};
    r.SetData(bytes, sizeof bytes);
    return MessageFileLineForSite(r);
  };
  for (int i = 0; i < 40; ++i) files[StrPrintf("PUMP%d_1903051020%02d.txt", i % 4, i)] = data(StrPrintf("PUMP%d", i % 4), i);
  // The last file by name: its message reaches the pending store from the other installation.
  const std::string lateName = "TANK_190305102059.txt", lateText = data("TANK", 99);
  const FileTime lateTime{19, 3, 5, 10, 20, 59};
  const std::string pending = JoinPath(data_.path(), kSmsPendingStoreName);
  const std::string archive = JoinPath(data_.path(), GetSmsArchiveFolderName());
  auto write = [&](bool withLate) {
    for (const auto& [name, text] : files) WriteFileBytes(in / name, text);
    if (withLate) WriteFileBytes(in / lateName, lateText);
  };
  auto archives = [&] {
    std::map<std::string, std::string> out;
    for (const FoundFile& f : FindFiles(JoinPath(archive, "*.sms"))) out[f.name] = ReadFileBytes(f.path);
    return out;
  };
  SeenChannel channel(5);
  write(false);
  ASSERT_TRUE(test::RunStep([&](std::function<void()> done) { ImportMessageFolder(channel, done); }));
  ASSERT_TRUE(FindFiles(JoinPath(in.path(), "*")).empty());
  const std::string stored = ReadFileBytes(pending);
  ASSERT_EQ(stored.size(), 40 * (kRecordFileHeaderSize + SmsRecord::Size()));
  std::map<std::string, std::string> archived = archives();
  ASSERT_EQ(archived.size(), 4u);

  // The late message as the other installation stores it (processed there already): found
  // by storing it in a data folder of its own.
  TempDir elsewhere;
  config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, elsewhere.path());
  ASSERT_EQ(StoreDataTextMessage(lateText, lateTime), 1);
  SmsRecord late;
  {
    CSmsStore theirs(kSmsPendingStoreName);
    ASSERT_GE(theirs.LoadAndReadFirst(late.Bytes(), SmsRecord::Size()), 0);
    theirs.Close();
  }
  config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_.path());
  late.SetStatus(kSmsProcessedOk);
  std::string lateBytes(kRecordFileHeaderSize, '\0');
  lateBytes[2] = char(SmsRecord::Size() & 0xFF);
  lateBytes[3] = char(SmsRecord::Size() >> 8);
  lateBytes.append(reinterpret_cast<const char*>(late.Bytes()), SmsRecord::Size());

  // Every file again, and the late one; the other installation appends its copy while the
  // import runs, after the first file's messages were looked up in the stores.
  write(true);
  // One file a slice: the other installation gets in after the first.
  const int slice = SetImportSliceFiles(1);
  bool done = false;
  ImportMessageFolder(channel, [&done] { done = true; });
  ctx_.DeliverPosted();
  {
    const int fd = ::open(pending.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the import holds no lock between its slices";
    ASSERT_EQ(::write(fd, lateBytes.data(), lateBytes.size()), ssize_t(lateBytes.size()));
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  ASSERT_TRUE(test::RunPostedUntil(done));
  SetImportSliceFiles(slice);
  EXPECT_TRUE(FindFiles(JoinPath(in.path(), "*")).empty());
  // Nothing was added or written over; the late message stands once, as the other stored it.
  EXPECT_EQ(ReadFileBytes(pending), stored + lateBytes);
  const std::map<std::string, std::string> after = archives();
  EXPECT_EQ(after.size(), 5u);
  for (const auto& [name, bytes] : archived) EXPECT_EQ(after.at(name), bytes) << name;
  EXPECT_EQ(after.at("TANK.sms").size(), kRecordFileHeaderSize + SmsRecord::Size());
}

// The files a run took go beside the window thread once their stores are on the disk, and
// the run ends only after they have. One that cannot be deleted is reported and stays; when
// it is taken again (the next start) its message is found in the stores and not added
// twice, and then it goes; a site's copy, marked taken, goes then without being taken again.
TEST_F(MessageSourcesTest, TakenFilesGoBesideTheWindowThreadAndAFailedDeleteIsReported) {
  MessageTextParsers parsers;
  parsers.data = [](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>& t) {
    return StoreDataTextMessage(text, FileTime{t[0], t[1], t[2], t[3], t[4], t[5]});
  };
  UseParsers(parsers);
  auto data = [](int i) {
    SmsRecord r;
    r.SetSender(StrPrintf("PUMP%d", i));
    r.SetDcs(4);
    r.SetMessageType(9);
    const uint8_t bytes[2] = {uint8_t(i), 0x5A};
    r.SetData(bytes, sizeof bytes);
    return MessageFileLineForSite(r);
  };
  const std::vector<std::string> names = {"PUMP0_190305102000.txt", "PUMP1_190305102001.txt",
                                          "PUMP2_190305102002.txt"};
  const std::string stuck = names[1];
  enum Source { kFolder, kGprsSite };
  const struct {
    const char* name;
    Source source;
  } cases[] = {{"folder import", kFolder}, {"local copies of a site's files", kGprsSite}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir in;
    std::optional<FtpSite> site;
    std::string sourceFolder, takenFolder;  // where the files are put, and where they are taken from
    // The name the stuck file is deleted under, and the folder it is in: a site's local copy
    // goes, marked taken, from the site's own folder once the site no longer holds it.
    std::string stuckName = stuck;
    auto stuckFolder = [&] {
      if (c.source == kFolder) return takenFolder;
      for (const FoundFile& f : FindFiles(JoinPath(takenFolder, "*")))
        if (f.isFolder) return f.path;
      return takenFolder;
    };
    std::function<void(ICommsChannel&, std::function<void()>)> fetch;
    if (c.source == kFolder) {
      config_.GetRecord().SetText(FieldPos(124) + 456 * 3, 456, in.path());
      sourceFolder = takenFolder = in.path();
      fetch = ImportMessageFolder;
    } else {
      site.emplace();
      UsePortSite(3, site->port());
      sourceFolder = site->root();
      takenFolder = JoinPath(program_.path(), "ftp_gprs_dnld_04");
      stuckName = stuck + ".taken";
      fetch = DownloadGprsFilesFromFtp;
    }
    for (size_t i = 0; i < names.size(); ++i) WriteFileBytes(JoinPath(sourceFolder, names[i]), data(int(i)));
    // Seen beside the window thread, which is this one; the stuck file becomes a folder
    // that holds a file just before its delete.
    const std::thread::id windowThread = std::this_thread::get_id();
    std::vector<std::string> deleted;
    bool onWindowThread = false;
    SetFileDeleteObserverForTesting([&](const std::string& name) {
      onWindowThread = onWindowThread || std::this_thread::get_id() == windowThread;
      deleted.push_back(name);
      if (name != stuckName) return;
      const std::string path = JoinPath(stuckFolder(), name);
      ASSERT_EQ(::unlink(path.c_str()), 0);
      std::filesystem::create_directory(path);
      WriteFileBytes(JoinPath(path, "held"), "x");
    });
    ctx_.reports.clear();
    SeenChannel channel(3);
    size_t deletedAtEnd = 0;
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) {
      fetch(channel, [&, done] {
        deletedAtEnd = deleted.size();
        done();
      });
    }));
    SetFileDeleteObserverForTesting(nullptr);
    EXPECT_EQ(deletedAtEnd, names.size());
    EXPECT_FALSE(onWindowThread);
    std::vector<std::string> left;
    const std::string stuckIn = stuckFolder();
    for (const FoundFile& f : FindFiles(JoinPath(stuckIn, "*"))) left.push_back(f.name);
    EXPECT_EQ(left, std::vector<std::string>{stuckName});
    size_t warned = 0;
    for (const auto& [level, text] : ctx_.reports)
      if (level == ReportLevel::Warning && text.find("1 of the files in") == 0 &&
          text.find("could not be deleted") != std::string::npos)
        ++warned;
    EXPECT_EQ(warned, 1u);

    // The next start finds the file again as it was.
    std::filesystem::remove_all(JoinPath(stuckIn, stuckName));
    WriteFileBytes(JoinPath(stuckIn, stuckName), data(1));
    const std::string pending = JoinPath(data_.path(), kSmsPendingStoreName);
    const std::string stored = ReadFileBytes(pending);
    ASSERT_EQ(stored.size(), names.size() * (kRecordFileHeaderSize + SmsRecord::Size()));
    ctx_.reports.clear();
    SeenChannel again(3);
    EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { fetch(again, done); }));
    EXPECT_EQ(ReadFileBytes(pending), stored);
    EXPECT_TRUE(FindFiles(JoinPath(takenFolder, "*")).empty());
    EXPECT_TRUE(ctx_.reports.empty());
    SyncWrittenRecordFiles();
    std::filesystem::remove_all(data_.path());
    std::filesystem::create_directories(data_.path());
  }
}

// A message file leaves the site or the import folder only once the stores that took its
// messages are on the disk: every sync of a store comes while the file is still there. A
// store that cannot be synced keeps the files whose messages went into it (taken again next
// time) and is recorded once; the other files go, and a store no file went into holds back
// nothing.
TEST_F(MessageSourcesTest, SourceCopiesGoOnlyOnceTheirStoresAreOnTheDisk) {
  CLanguageText texts;
  texts.programFileFolder = DH_RUN_DIR;
  texts.LoadStandard();
  SetTexts(&texts);
  // The parsers store what they are given, as the real ones do, each text in a store of its own.
  MessageTextParsers p;
  p.gprs = p.data = [](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>&) {
    return CSmsStore(("taken_" + text + ".sms").c_str()).AddRecord(SiteMessage("+44123", text));
  };
  UseParsers(p);
  const std::string inbox = NamePart(CSmsInboxStore("SITE", 3).Path());
  enum Source { kSmsSite, kGprsSite, kFolder };
  const struct {
    const char* name;
    Source source;
    std::string failing;          // the store whose sync fails
    std::vector<bool> stay;       // per copy
  } cases[] = {
      {"SMS file, the stores sync", kSmsSite, "", {false}},
      {"SMS file, a store it did not go into fails", kSmsSite, "unrelated.sms", {false}},
      {"SMS file, the inbox fails", kSmsSite, inbox, {true}},
      {"GPRS files, the stores sync", kGprsSite, "", {false, false}},
      {"GPRS files, the second one's store fails", kGprsSite, "taken_b.sms", {false, true}},
      {"folder files, a store none went into fails", kFolder, "unrelated.sms", {false, false}},
      {"folder files, the first one's store fails", kFolder, "taken_a.sms", {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CSmsStore("unrelated.sms").AddRecord(SiteMessage("+44999", "x")), 1);
    std::optional<FtpSite> site;
    TempDir in;
    std::vector<std::string> copies;
    std::function<void(ICommsChannel&, std::function<void()>)> fetch;
    if (c.source != kFolder) {
      site.emplace();
      UsePortSite(3, site->port());
    }
    if (c.source == kSmsSite) {
      copies = {*site / "A.SMS"};
      WriteSmsFile(copies[0], {SiteMessage("+44123", "one")});
      fetch = DownloadSmsFilesFromFtp;
    } else if (c.source == kGprsSite) {
      copies = {*site / "FTP2UNIT7_190510123456.txt", *site / "FTP2UNIT8_190510123457.txt"};
      fetch = DownloadGprsFilesFromFtp;
    } else {
      config_.GetRecord().SetText(FieldPos(124) + 456 * 3, 456, in.path());
      copies = {in / "DATA_190510123456.txt", in / "DATA2_190510123457.txt"};
      fetch = ImportMessageFolder;
    }
    if (c.source != kSmsSite) {
      WriteFileBytes(copies[0], "a");
      WriteFileBytes(copies[1], "b");
    }
    std::vector<std::string> recorded;
    SetFailureRecorder([&](const std::string& text) {
      if (text.find("could not be synced") != std::string::npos) recorded.push_back(text);
    });
    std::vector<bool> copiesThere;
    int run = 0;
    SetRecordSyncObserverForTesting([&](const std::string& path, bool folder) {
      if (path.rfind(data_.path(), 0) != 0) return true;
      if (run == 0)
        for (const std::string& copy : copies) copiesThere.push_back(PathExists(copy));
      return folder || NamePart(path) != c.failing;
    });
    // Twice: what stayed is taken again, and the store that still fails is not recorded again.
    for (run = 0; run < 2; ++run) {
      SeenChannel channel(3);
      EXPECT_TRUE(test::RunStep([&](std::function<void()> done) { fetch(channel, done); }));
    }
    SetRecordSyncObserverForTesting(nullptr);
    SetFailureRecorder(nullptr);
    EXPECT_FALSE(copiesThere.empty());
    for (const bool there : copiesThere) EXPECT_TRUE(there);
    for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(PathExists(copies[i]), bool(c.stay[i])) << copies[i];
    const bool held = std::find(c.stay.begin(), c.stay.end(), true) != c.stay.end();
    EXPECT_EQ(recorded.size(), held ? 1u : 0u);
    SyncWrittenRecordFiles();
    std::filesystem::remove_all(data_.path());
    std::filesystem::create_directories(data_.path());
  }
  SetTexts(nullptr);
}

}  // namespace
}  // namespace dh
