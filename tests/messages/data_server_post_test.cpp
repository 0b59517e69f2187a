#include "messages/data_server_post.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include "archive/ftp2_upload.h"
#include "messages/data_server.h"
#include "messages/ftp_site_record.h"
#include "messages/message_sources.h"
#include "messages/message_texts.h"
#include "messages/sms_store.h"
#include "platform/file_deletes.h"
#include "platform/stop_request.h"
#include "shell/inert_channel.h"
#include "tests/machine_pace.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/messages/sms_test_env.h"
#include "tests/run_steps.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

class PostChannel : public CInertChannel {
 public:
  PostChannel() : CInertChannel(Settings()) {}
  void ReportEvent(int code, float, int32_t, int, bool) override { events.push_back(code); }
  std::vector<int> events;

 private:
  static CommsChannelSettings Settings() {
    CommsChannelSettings s;
    s.portSlot = 2;
    s.portType = 20;
    return s;
  }
};

SmsRecord Record(const std::string& sender, const std::string& data, uint8_t dcs = 0, uint8_t type = 0,
                 uint8_t extra = 0) {
  SmsRecord r;
  r.SetTimeText("19 05 10 12 34 56");
  r.SetSender(sender);
  r.SetDcs(dcs);
  r.SetMessageType(type);
  r.SetTypeExtra(extra);
  r.SetData(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return r;
}

class DataServerPostTest : public test::SmsStoreEnv {
 protected:
  DataServerPostTest() {
    SetMessageEventLogWriter([this](int, int kind, const std::string& text) { lines.emplace_back(kind, text); });
    ServerAddress("");  // no data server unless a test names one
  }
  ~DataServerPostTest() override { SetMessageEventLogWriter(nullptr); }
  void ServerAddress(const std::string& address) {
    config_.GetRecord().SetText(cfg::kServers + cfg::kServerRecordSize * 2, 201, address);
  }
  void Site(const std::string& host, int port, const std::string& folder = "in") {
    test::SetPortFtpSite(config_.GetRecord(), 2, port, folder, host);
  }
  // The delivery of both export folders, the test's thread running the window's loop
  // until it is done.
  void PostAll() {
    bool done = false;
    PostMessageFiles(channel_, [&] { done = true; });
    ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return done; }));
  }
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // "<yymmddhhmmss>.txt" of the clock, some seconds on.
  std::string Stamp(int later) {
    const std::time_t t = std::time_t(ctx_.UtcNow() + later);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d.txt", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
  }
  test::QuickFtpSessions sessions_;
  PostChannel channel_;
  std::vector<std::pair<int, std::string>> lines;
};

TEST_F(DataServerPostTest, ReceiverAddresses) {
  struct Case {
    const char* base;
    const char* second;
  } cases[] = {
      {"http://h/brennark", "http://h/brennark/httpmessagereceiver.html"},
      {"https://h/api", "https://h/api/brennark/httpmessagereceiver.html"},
      {"http://h/brennark/httpmessagereceiver.html", "http://h/brennark/httpmessagereceiver.html"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x/brennark/httpmessagereceiver.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithReceiverPage(c.base), c.second) << c.base;
}

TEST_F(DataServerPostTest, MessageFileLines) {
  const std::string fixed = "**000000**000000**000000000**00**00**00**";
  // A logger alarm's block: identity ABC1234, channel 6, code 4, 14:30 on 9 March 2024.
  const std::string alarm = "12:05 HIGH \"004142433132333406041E0E09031834120000\"";
  struct Case {
    const char* what;
    SmsRecord record;
    std::string site, server;
  } cases[] = {
      {"a logger alarm", Record("Pump", alarm), "**ALARM**Pump" + fixed + "00000000" + alarm,
       "**ALARM**Pump" + fixed + "00000000" + alarm},
      {"a plain text", Record("+447700900001", "Battery low"), "**DATA**+447700900001" + fixed + "000000000000" + "42617474657279206C6F77",
       "**ALARM**+447700900001" + fixed + "Battery low"},
      {"8-bit data", Record("Unit", std::string("\x01\xFF", 2), 4, 9, 0x1A),
       "**DATA**Unit" + fixed + "00000000091A01FF", "**DATA**Unit" + fixed + "00000000091A01FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageFileLineForSite(c.record), c.site) << c.what;
    EXPECT_EQ(MessageFileLineForServer(c.record), c.server) << c.what;
  }
  // A foreign record's length field is held to the 160 bytes the record has.
  SmsRecord wide = Record("W", std::string(160, 'A'), 4, 1, 2);
  wide.SetRawDataLength(400);
  EXPECT_EQ(MessageFileLineForServer(wide).size(), std::string("**DATA**W").size() + fixed.size() + 8 + 4 + 320);
  wide.SetRawDataLength(-5);
  EXPECT_EQ(MessageFileLineForServer(wide), "**DATA**W" + fixed + "000000000102");
}

// A sender is outside input: whatever it holds, it stays the line's one sender field when
// the line is read back, and the fields after it stay where they are.
TEST_F(DataServerPostTest, ASenderIsOneFieldOfTheLineWhateverItHolds) {
  struct Case {
    std::string sender;
    std::string field;  // the sender as read back
  } cases[] = {
      {"ID-X**9**9**9**9**", "ID-X__9__9__9__9__"},
      {"Pump\r\n**DATA**Evil", "Pump____DATA__Evil"},
      {"Tail*", "Tail_"},
      {"*Lead", "*Lead"},
      {"A*B", "A*B"},
      {"+447700900001", "+447700900001"},
  };
  const FileTime when{2024, 3, 11, 9, 30, 5};
  const std::string block = "12:05 HIGH \"004142433132333406041E0E09031834120000\"";  // a logger alarm
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    std::filesystem::remove(DataPath(kSmsPendingStoreName));
    const std::string alarm = MessageFileLineForServer(Record(c.sender, block));
    const std::string data = MessageFileLineForServer(Record(c.sender, std::string("\x01\xFF", 2), 4, 9, 0x1A));
    for (const std::string& line : {alarm, data}) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    ASSERT_EQ(StoreAlarmTextMessageLong(alarm, when), 1) << alarm;
    ASSERT_EQ(StoreDataTextMessage(data, when), 1) << data;
    CSmsStore pending(kSmsPendingStoreName);
    const std::vector<SmsRecord> read = ReadAll(pending);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Sender(), c.field);
    EXPECT_EQ(read[0].Text(), block);
    EXPECT_EQ(read[1].Sender(), c.field);
    EXPECT_EQ(read[1].MessageType(), 9);
    EXPECT_EQ(read[1].DataBytes(), std::string("\x01\xFF", 2));
  }
}

TEST_F(DataServerPostTest, ExportWritesBothFoldersUnderNamesOfTheirOwn) {
  Site("ftp.example.net", 21, "in/box");
  ServerAddress("https://Data.Example/api");
  EXPECT_EQ(ExportMessageForPost(channel_, Record("Pump", "Tank high")), 1);
  EXPECT_EQ(ExportMessageForPost(channel_, Record("Pump", "Tank low")), 1);
  EXPECT_EQ(ExportMessageForPost(channel_, Record("../x", "Door")), 1);
  const std::string site = GetFtpSiteFolder("ftp.example.net", "in/box");
  const std::string server = GetServerExportFolder("https://Data.Example/api");
  EXPECT_EQ(server, dir_ / "https___Data_Example_api");
  EXPECT_EQ(site, dir_ / "ftp_example_net" + std::string("/in_box"));
  std::vector<std::string> names = {"Pump" + Stamp(0), "Pump" + Stamp(1), "_._x" + Stamp(0)};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Files(server), names);
  EXPECT_EQ(Files(site), names);
  EXPECT_EQ(test::ReadFileBytes(server + "/Pump" + Stamp(1)), "**ALARM**Pump**000000**000000**000000000**00**00**00**Tank low");
  EXPECT_TRUE(channel_.events.empty());

  // No folder can be made for the site: the server's result stands, and the lost copy is said.
  Site("blocked", 21, "");
  test::WriteFileBytes(dir_ / "blocked", "a file where the folder would be");
  EXPECT_EQ(ExportMessageForPost(channel_, Record("Pump", "Tank high")), 1);
  EXPECT_EQ(channel_.events, std::vector<int>{kEventPostFailed});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(6, std::string("blocked")));
  ServerAddress("");
  EXPECT_EQ(ExportMessageForPost(channel_, Record("Pump", "Tank high")), 9);
}

class PostedFiles : public DataServerPostTest {
 protected:
  // One post of the server folder, the test's thread running the window's loop until it
  // is done; between runs in that loop.
  bool Post(const std::function<void()>& between = {}) {
    std::optional<bool> result;
    PostMessageFile(channel_, address_, [&](bool ok) { result = ok; });
    EXPECT_TRUE(test::RunLoopUntil(ctx_, [&] { return result.has_value(); }, 60000, between));
    return result.value_or(false);
  }
  std::string Folder() { return GetServerExportFolder(address_); }
  void Serve(const std::vector<std::string>& script) {
    peer_ = std::make_unique<test::ScriptedHttpPeer>(dir_, script, false);
    ASSERT_GT(peer_->port(), 0);
    address_ = "http://127.0.0.1:" + std::to_string(peer_->port()) + "/API/";
    ServerAddress(address_);
  }
  void Export(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(ExportMessageForServer(channel_, Record("Pump", "Tank " + std::to_string(i))));
  }
  int Posts() {
    const std::string log = peer_->Log();
    return int(std::count(log.begin(), log.end(), '\n'));
  }
  std::string address_;
  std::unique_ptr<test::ScriptedHttpPeer> peer_;
};

TEST_F(PostedFiles, DeliveredFilesAreDeleted) {
  Serve({"status 404 nope", "200 OK"});
  Export(2);
  PostAll();
  EXPECT_TRUE(Files(Folder()).empty());
  const std::string log = peer_->Log();
  EXPECT_NE(log.find("\"path\": \"/api\", \"message\": \"**ALARM**Pump**000000**000000**000000000**00**00**00**Tank 0\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"path\": \"/api/brennark/httpmessagereceiver.html\""), std::string::npos) << log;
  EXPECT_EQ(Posts(), 3);
  EXPECT_TRUE(channel_.events.empty());
  // The configuration keeps the address as it was written.
  EXPECT_EQ(DataServerAccountOf(2).address, address_);
}

// A delivered file that cannot be deleted (deleted beside the window thread) stays and is
// reported; the delivery itself stands, and the others go.
TEST_F(PostedFiles, ADeliveredFileThatCannotBeDeletedIsReported) {
  Serve({"200 OK"});
  Export(3);
  const std::vector<std::string> before = Files(Folder());
  ASSERT_EQ(before.size(), 3u);
  // A delivered file is marked sent before its delete.
  const std::string stuck = before[1] + kSentSuffix;
  SetFileDeleteObserverForTesting([&](const std::string& name) {
    if (name != stuck) return;
    const std::string path = Folder() + "/" + name;
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    test::WriteFileBytes(path + "/held", "x");
  });
  ctx_.reports.clear();
  EXPECT_TRUE(Post());
  SetFileDeleteObserverForTesting(nullptr);
  EXPECT_EQ(Files(Folder()), std::vector<std::string>{stuck});
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_EQ(ctx_.reports[0].first, ReportLevel::Warning);
  EXPECT_EQ(ctx_.reports[0].second.find("1 of the files in the data server's export folder could not be deleted"), 0u)
      << ctx_.reports[0].second;
  EXPECT_TRUE(channel_.events.empty());
}

// A file a run cut short had delivered and marked (the port gone, a kill) is deleted by the
// next run, never posted again; the others are posted.
TEST_F(PostedFiles, AFileMarkedDeliveredIsDeletedNotPostedAgain) {
  Serve({"200 OK"});
  Export(2);
  const std::vector<std::string> before = Files(Folder());
  ASSERT_EQ(before.size(), 2u);
  fs::rename(Folder() + "/" + before[0], Folder() + "/" + before[0] + kSentSuffix);
  EXPECT_TRUE(Post());
  EXPECT_EQ(Posts(), 1);
  EXPECT_TRUE(Files(Folder()).empty());
  // Only marked files left: deleted, nothing posted.
  test::WriteFileBytes(Folder() + "/" + before[1] + kSentSuffix, "**ALARM**Pump");
  EXPECT_TRUE(Post());
  EXPECT_EQ(Posts(), 1);
  EXPECT_TRUE(Files(Folder()).empty());
}

TEST_F(PostedFiles, RefusedFilesStay) {
  Serve({"200 <title>Token expired</title>"});
  Export(2);
  EXPECT_TRUE(Post());
  EXPECT_EQ(Files(Folder()).size(), 2u);
  EXPECT_EQ(Posts(), 4);
  EXPECT_TRUE(channel_.events.empty());
  // Ten refused tries in a row end the run with event 92: five files of two tries each.
  Export(10);
  const int before = Posts();
  EXPECT_FALSE(Post());
  EXPECT_EQ(Posts() - before, 10);
  EXPECT_EQ(Files(Folder()).size(), 12u);
  EXPECT_EQ(channel_.events, std::vector<int>{kEventPostFailed});
}

TEST_F(PostedFiles, NoAnswerEndsTheRunAtTheFirstFile) {
  Serve({"drop"});
  Export(5);
  const auto start = std::chrono::steady_clock::now();
  const test::ProcessWait waited;
  EXPECT_FALSE(Post());
  // Less the time the machine kept the post's threads from a core.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms - waited.Ms(), 10000);
  EXPECT_EQ(Posts(), 2) << "both tries of the first file, then nothing more";
  EXPECT_EQ(Files(Folder()).size(), 5u);
  EXPECT_EQ(channel_.events, std::vector<int>{kEventPostFailed});
}

// A post the server takes and answers late or never waits beside the window thread, and a
// stop (the program's, or the port's own) ends it within a second: the file stays for the
// next run and no fault of the server's is recorded.
TEST_F(PostedFiles, ALateOrSilentPostEndsAtAStop) {
  const struct {
    const char* script;
    bool program;  // the program's stop, else the port's work's
  } cases[] = {{"stall 60", true}, {"stall 60", false}, {"dribble", true}, {"dribble", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.program ? ", the program's stop" : ", the port's stop"));
    fs::remove(dir_ / "received.jsonl");
    Serve({c.script});
    for (const std::string& f : Files(Folder())) fs::remove(fs::path(Folder()) / f);
    Export(2);
    channel_.events.clear();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::optional<Clock::time_point> stoppedAt;
    EXPECT_FALSE(Post([&] {
      if (stoppedAt || Clock::now() - start < std::chrono::milliseconds(500)) return;
      stoppedAt = Clock::now();
      if (c.program) RequestProgramStop();
      else channel_.MessageState().work.Stop();
    }));
    const auto ended = Clock::now();
    ClearProgramStopForTesting();
    ASSERT_TRUE(stoppedAt.has_value());
    EXPECT_LT(ended - *stoppedAt, std::chrono::seconds(1));
    EXPECT_EQ(Posts(), 1);
    EXPECT_EQ(Files(Folder()).size(), 2u);
    EXPECT_TRUE(channel_.events.empty());
    peer_.reset();
  }
}

TEST_F(PostedFiles, EmptyAddressIsReportedOnce) {
  Serve({"200 ok"});
  address_ = " /";
  ServerAddress(address_);
  Export(3);
  EXPECT_FALSE(Post());
  EXPECT_EQ(channel_.events, std::vector<int>{kEventPostFailed});
  EXPECT_EQ(Files(Folder()).size(), 3u);
}

TEST_F(DataServerPostTest, UploadToTheSiteWithUpperCaseNames) {
  test::FtpSite ftp;
  ASSERT_GT(ftp.port(), 0);
  fs::create_directories(ftp / "in");
  Site("127.0.0.1", ftp.port(), "in");
  ASSERT_EQ(ExportMessageForPost(channel_, Record("pump", "Tank high")), 1) << "the site's copy alone";
  PostAll();
  std::string upper = "PUMP" + Stamp(0);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Files(ftp / "in"), std::vector<std::string>{upper});
  EXPECT_TRUE(Files(GetFtpSiteFolder("127.0.0.1", "in")).empty());
  EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{5, "127.0.0.1"}}));

  // A site nobody answers on: kind 6 and event 92, the file stays.
  lines.clear();
  Site("127.0.0.1", test::ClosedPort(), "in");
  ASSERT_EQ(ExportMessageForPost(channel_, Record("pump", "Tank low")), 1);
  std::optional<bool> uploaded;
  UploadExportedMessages(channel_, FtpSiteRecord::ForPort(config_.GetRecord(), 2), [&](bool ok) { uploaded = ok; });
  ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return uploaded.has_value(); }));
  EXPECT_FALSE(*uploaded);
  EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{6, "127.0.0.1"}}));
  EXPECT_EQ(channel_.events, std::vector<int>{kEventPostFailed});
  EXPECT_EQ(Files(GetFtpSiteFolder("127.0.0.1", "in")).size(), 1u);
}

// Two ports given one server, or one FTP site, send its folder one at a time: a run that
// finds the folder being sent leaves it to the run under way, and each file goes once.
TEST_F(PostedFiles, TwoPortsSendingOneFolderSendEachFileOnce) {
  constexpr int kFiles = 20;
  Serve({"200 OK"});
  Export(kFiles);
  PostChannel other;
  std::optional<bool> one, two;
  PostMessageFile(channel_, address_, [&](bool ok) { one = ok; });
  PostMessageFile(other, address_, [&](bool ok) { two = ok; });
  ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return one && two; }, 60000));
  EXPECT_TRUE(*one && *two);
  EXPECT_EQ(Posts(), kFiles);
  EXPECT_TRUE(Files(Folder()).empty());

  test::FtpSite ftp;
  ASSERT_GT(ftp.port(), 0);
  fs::create_directories(ftp / "in");
  Site("127.0.0.1", ftp.port(), "in");
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(ExportMessageForPost(channel_, Record("p" + std::to_string(i), "Tank")), 1);
  const FtpSiteRecord site = FtpSiteRecord::ForPort(config_.GetRecord(), 2);
  one.reset();
  two.reset();
  UploadExportedMessages(channel_, site, [&](bool ok) { one = ok; });
  UploadExportedMessages(other, site, [&](bool ok) { two = ok; });
  ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return one && two; }, 60000));
  EXPECT_TRUE(*one && *two);
  const std::string commands = ftp.Commands();
  size_t stores = 0;
  for (size_t at = commands.find("STOR"); at != std::string::npos; at = commands.find("STOR", at + 1)) ++stores;
  EXPECT_EQ(stores, size_t(kFiles)) << commands;
  EXPECT_EQ(Files(ftp / "in").size(), size_t(kFiles));
  EXPECT_TRUE(Files(GetFtpSiteFolder("127.0.0.1", "in")).empty());
}

}  // namespace
}  // namespace dh
