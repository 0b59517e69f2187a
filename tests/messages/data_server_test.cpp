#include "messages/data_server.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <regex>

#include "comms/sms_services.h"
#include "messages/message_service.h"
#include "messages/message_sources.h"
#include "messages/message_steps.h"
#include "messages/sms_store.h"
#include "platform/stop_request.h"
#include "platform/machine_id.h"
#include "shell/inert_channel.h"
#include "tests/machine_pace.h"
#include "tests/messages/sms_test_env.h"
#include "tests/run_steps.h"

namespace dh {
namespace {

class SeenChannel : public CInertChannel {
 public:
  explicit SeenChannel(int slot = 0) : CInertChannel(Settings(slot)) {}
  void ReportEvent(int code, float, int32_t, int, bool) override { events.push_back(code); }
  void ShowStatusText(const std::string& text) override { texts.push_back(text); }
  std::vector<int> events;
  std::vector<std::string> texts;

 private:
  static CommsChannelSettings Settings(int slot) {
    CommsChannelSettings s;
    s.portSlot = slot;
    s.portType = 19;
    return s;
  }
};

class NoCalls : public IMessageCallList {
 public:
  void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
};

std::vector<NetworkAdapter> TestAdapters() {
  return {{1, "lo", true, {0, 0, 0, 0, 0, 0}}, {2, "eth0", false, {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}}};
}

class DataServerTest : public test::SmsStoreEnv {
 protected:
  DataServerTest() {
    texts_.StoreText("Asking the data server", 22, 1223);
    texts_.StoreText("Importing", 9, 1224);
    SetDataServerIdleMsForTesting(kIdleMs);
    ResetDataServerWarningsForTesting();
    SetNetworkAdaptersForTesting(TestAdapters);
    Account("http://127.0.0.1:1/api", "u", "p");
  }
  ~DataServerTest() override {
    SetDataServerIdleMsForTesting(0);
    SetNetworkAdaptersForTesting(nullptr);
  }

  void Account(const std::string& address, const std::string& user, const std::string& password) {
    ConfigRecord& r = config_.GetRecord();
    r.SetU8(cfg::kPortTable, 1);
    r.SetU8(cfg::kPortTable + 2, 19);
    r.SetText(cfg::kServers, 201, address);
    r.SetText(cfg::kServers + 201, 51, user);
    r.SetText(cfg::kServers + 252, 51, password);
  }
  // The stand-in server, with the port's address pointing at it (path: the older host's
  // name when asked for).
  void Serve(const std::vector<std::string>& script, bool older = false) {
    peer_ = std::make_unique<test::ScriptedHttpPeer>(dir_, script, false);
    ASSERT_GT(peer_->port(), 0);
    Account("http://127.0.0.1:" + std::to_string(peer_->port()) + (older ? "/" + std::string(kOlderServerHost) + "/api" : "/api"), "u",
            password_);
  }
  void SetPosition(int64_t last, uint8_t mode = 0, int64_t block = 0) {
    BrennarkRequestRecord r;
    r.Mode = mode;
    r.LastMessageId = last;
    r.LowerMessageId = -1;
    r.BlockStartId = block;
    ASSERT_TRUE(CBrennarkRequestState(false).Write(r));
  }
  BrennarkRequestRecord Position() {
    BrennarkRequestRecord r;
    EXPECT_TRUE(CBrennarkRequestState(false).Read(r));
    return r;
  }
  bool HasPositionFile() { return std::filesystem::exists(CBrennarkRequestState(false).GetFileName()); }
  // One fetch, then the saving of its position as the processing does it, the test's
  // thread running the window's loop until both are done. between runs in that loop.
  void Fetch(const std::function<void()>& between = {}) {
    bool fetched = false;
    FetchBrennarkMessages(channel_, [&] { fetched = true; });
    fetchedAtOnce_ = fetched;
    ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return fetched; }, 60000, between));
    if (channel_.StopRequest()) return;
    bool saved = false;
    CBrennarkRequestState().SavePending(channel_.MessageState(), [&] { saved = true; });
    ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return saved; }));
  }
  // One run of the port's processing, to its end.
  void Process(CMessageService& service, int processPending, const std::function<void()>& between = {}) {
    bool done = false;
    service.ProcessMessageSources(channel_, 19, processPending, [&] { done = true; });
    ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return done; }, 60000, between));
  }
  // The lastMessageId of every request the server saw.
  std::vector<std::string> AskedFrom() {
    std::vector<std::string> out;
    const std::string log = peer_->Log();
    const std::regex re("\"lastMessageId\": \"([^\"]*)\"");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  }
  std::vector<SmsRecord> Pending() {
    CSmsStore s(kSmsPendingStoreName);
    return ReadAll(s);
  }
  std::vector<SmsRecord> Inbox() {
    CSmsInboxStore s(kSite, 0);
    return ReadAll(s);
  }
  std::string ErrorFile() { return test::ReadFileBytes(dir_ / kDataServerErrorFile); }

  static constexpr int64_t kIdleMs = 1500;
  // The last fetch was over before the loop ran (it asked nothing).
  bool fetchedAtOnce_ = false;
  std::string password_ = "p";
  SeenChannel channel_;
  std::unique_ptr<test::ScriptedHttpPeer> peer_;
};

TEST_F(DataServerTest, MachineIdIsTheFirstRealAdapter) {
  struct Case {
    const char* what;
    std::vector<NetworkAdapter> adapters;
    const char* id;
  } cases[] = {
      {"loopback skipped", TestAdapters(), "5254001234560000"},
      {"none", {}, "0000000000000000"},
      {"only loopback", {{1, "lo", true, {1, 2, 3, 4, 5, 6}}}, "0000000000000000"},
      {"lowest index, whatever the order",
       {{7, "wlan0", false, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}}, {3, "eth1", false, {1, 2, 3, 4, 5, 6}}},
       "0102030405060000"},
      {"all-zero address skipped",
       {{2, "tun0", false, {0, 0, 0, 0, 0, 0}}, {4, "eth0", false, {0xde, 0xad, 0xbe, 0xef, 0, 1}}},
       "deadbeef00010000"},
      {"an 8-byte address whole", {{2, "ib0", false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}, "0102030405060708"},
  };
  for (const Case& c : cases) {
    SetNetworkAdaptersForTesting([&] { return c.adapters; });
    EXPECT_EQ(GetMachineId(), c.id) << c.what;
  }
  SetNetworkAdaptersForTesting(nullptr);
  EXPECT_EQ(GetMachineId().size(), 16u) << "the system's own list";
}

TEST_F(DataServerTest, RequestAddresses) {
  const std::string tail = "&id=&software=Dialhome+V484+5254001234560000&accountusername=u&lastMessageId=";
  struct Case {
    const char* address;
    bool older;
    uint8_t mode;
    int64_t last, block;
    std::string url;
  } cases[] = {
      {"https://h/api/ ", false, 0, 100, 0,
       "https://h/api/accountapi.html?action=getmessages&username=u&password=p" + tail +
           "100&type=&beginDate=&endDate=&CompatLevel=2"},
      {"https://h/x/page.aspx", false, 0, -1, 0,
       "https://h/x/page.aspx?action=getmessages&username=u&password=p" + tail +
           "&type=&beginDate=&endDate=&CompatLevel=2"},
      {"https://h//", false, 3, 100, 5000,
       "https://h/accountapi.html?action=getmessages&username=u&password=p" + tail +
           "5000&type=&beginDate=&endDate=&CompatLevel=2"},
      {"https://h", false, 4, -1, 5000,
       "https://h/accountapi.html?action=getmessages&username=u&password=p" + tail +
           "&type=&beginDate=&endDate=&CompatLevel=2"},
      {"https://h/api", true, 0, 7, 0,
       "https://h/api/accountapi.html?action=getmessages&username=u&password=p" + tail +
           "7&type=&beginDate=&endDate="},
      {"https://h/api", false, 1, 7, 0,
       "https://h/api/accountapi.html?action=getmessages&username=u&password=p" + tail +
           "&type=&beginDate=1%2F2%2F03&endDate=4%2F5%2F06&CompatLevel=2"},
  };
  for (const Case& c : cases) {
    BrennarkRequestRecord r;
    r.Mode = c.mode;
    r.LastMessageId = c.last;
    r.BlockStartId = c.block;
    r.BeginDay = 1, r.BeginMonth = 2, r.BeginYear = 3, r.EndDay = 4, r.EndMonth = 5, r.EndYear = 106;
    EXPECT_EQ(BuildBrennarkRequestUrl({c.address, "u", "p"}, c.older, r), c.url) << c.address;
  }
  // Names go percent-encoded: they cannot add or change a parameter.
  BrennarkRequestRecord r;
  const std::string url = BuildBrennarkRequestUrl({"https://h", "a b&c=d", "x&lastMessageId=1#"}, false, r);
  EXPECT_NE(url.find("username=a%20b%26c%3Dd&password=x%26lastMessageId%3D1%23&"), std::string::npos) << url;
}

TEST_F(DataServerTest, BatchesOfTheLowestIdsThenOnwards) {
  password_ = "a&b c";
  Serve({"accounts 20000"});
  SetPosition(-1);
  Fetch();
  EXPECT_EQ(Position().LastMessageId, 15000);
  Fetch();
  EXPECT_EQ(Position().LastMessageId, 20000);
  EXPECT_EQ(AskedFrom(), (std::vector<std::string>{"", "15000"}));
  const std::string log = peer_->Log();
  EXPECT_NE(log.find("\"password\": \"a&b c\""), std::string::npos) << "the password arrives intact";
  EXPECT_NE(log.find("software=Dialhome+V484+5254001234560000&"), std::string::npos);
  EXPECT_TRUE(channel_.events.empty());
  // The reply of the last pass stays, with a line feed after it.
  const std::string reply = test::ReadFileBytes(DataServerReplyFileName());
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back(), '\n');
  EXPECT_NE(test::ReadFileBytes(CHtmlReport::FileName()).find("<p>Time "), std::string::npos);
}

TEST_F(DataServerTest, BlockRequests) {
  struct Case {
    uint8_t mode;
    int64_t last, block;
  } cases[] = {{3, 100, 5010}, {4, 5010, 5010}};
  for (const Case& c : cases) {
    Serve({"accounts 5010"});
    SetPosition(100, c.mode, 5000);
    Fetch();
    const BrennarkRequestRecord r = Position();
    EXPECT_EQ(r.Mode, 0);
    EXPECT_EQ(r.LastMessageId, c.last) << int(c.mode);
    EXPECT_EQ(r.BlockStartId, c.block) << int(c.mode);
    EXPECT_EQ(AskedFrom().back(), "5000");
    peer_.reset();
    std::filesystem::remove(dir_ / "received.jsonl");
  }
}

TEST_F(DataServerTest, FailedRequestsLeaveThePosition) {
  struct Case {
    const char* script;  // nullptr: nothing listens
    int event;
  } cases[] = {{"html", 91},     {"status 500 ok", 90}, {"status 404 <html>no</html>", 90},
               {"stall 5", 90},  {"dribble", 90},       {"huge 200", 90},
               {"drop", 90},     {nullptr, 90}};
  for (const Case& c : cases) {
    const std::string what = c.script ? c.script : "refused";
    if (c.script) {
      Serve({c.script});
    } else {
      peer_.reset();
      Account("http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/api", "u", "p");
    }
    std::filesystem::remove(dir_ / kDataServerErrorFile);
    channel_.events.clear();
    SetPosition(100);
    const auto start = std::chrono::steady_clock::now();
    const test::ProcessWait waited;
    Fetch();
    // The request waited beside the window thread: the fetch went on only from the loop.
    EXPECT_FALSE(fetchedAtOnce_) << what;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Less the time the machine kept the window thread or the request's from a core.
    EXPECT_LT(double(ms) - waited.Ms(), 2 * kIdleMs + 2000) << what;
    EXPECT_EQ(channel_.events, std::vector<int>{c.event}) << what;
    EXPECT_EQ(Position().LastMessageId, 100) << what;
    if (c.event == 90) {
      EXPECT_FALSE(std::filesystem::exists(DataServerReplyFileName())) << what;
      const std::string error = ErrorFile();
      EXPECT_NE(error.find("password=%2A%2A%2A%2A%2A%2A%2A%2A&"), std::string::npos) << what << ": " << error;
      EXPECT_EQ(error.find("password=p&"), std::string::npos) << what;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << what << ": " << e.path();
    peer_.reset();
  }
}

// A stop while the server is slow (the program's, or the port's own: its Abort, the port
// closed) ends the request within a second: no event, no error file, the position as it
// was, and the next run asks the same again.
TEST_F(DataServerTest, AStopEndsTheRequestAndTheNextRunAsksAgain) {
  SetDataServerIdleMsForTesting(120000);
  const struct {
    const char* script;
    bool program;  // the program's stop, else the port's work's
  } cases[] = {{"stall 60", true}, {"dribble", true}, {"stall 60", false}, {"dribble", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.program ? ", the program's stop" : ", the port's stop"));
    std::filesystem::remove(dir_ / "received.jsonl");
    Serve({c.script, "accounts 105"});
    std::filesystem::remove(dir_ / kDataServerErrorFile);
    channel_.events.clear();
    SetPosition(100);
    const auto start = std::chrono::steady_clock::now();
    auto since = [&start] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    int64_t stoppedAt = -1;
    std::optional<test::ProcessWait> sinceStop;
    // The stop comes while the window's loop runs.
    Fetch([&] {
      if (stoppedAt >= 0 || since() < 500) return;
      stoppedAt = since();
      sinceStop.emplace();
      if (c.program) RequestProgramStop();
      else channel_.MessageState().work.Stop();
    });
    const int64_t ms = since();
    const double waited = sinceStop ? sinceStop->Ms() : 0;
    ClearProgramStopForTesting();
    ASSERT_GE(stoppedAt, 0);
    // Within a second of the stop, less the time the machine kept the window thread or the
    // request's from a core meanwhile.
    EXPECT_LT(double(ms - stoppedAt) - waited, 1000) << "of which " << waited << " ms waiting for a core";
    EXPECT_TRUE(channel_.events.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / kDataServerErrorFile));
    EXPECT_FALSE(std::filesystem::exists(DataServerReplyFileName()));
    EXPECT_EQ(Position().LastMessageId, 100);
    Fetch();
    EXPECT_EQ(AskedFrom(), (std::vector<std::string>{"100", "100"}));
    EXPECT_EQ(Position().LastMessageId, 105);
    peer_.reset();
  }
}

TEST_F(DataServerTest, NoPositionYetAsksOnceAndKeepsNothing) {
  Serve({"accounts 50"});
  Fetch();
  EXPECT_EQ(AskedFrom(), std::vector<std::string>{"9223372036854775807"});
  EXPECT_FALSE(HasPositionFile());
  EXPECT_TRUE(Pending().empty());
}

// The older server's second request goes at the port's first fetch 5 s or more after the
// first one; nothing waits in between, and a position changed meanwhile starts over.
TEST_F(DataServerTest, OlderServerIsAskedTwiceFiveSecondsApart) {
  Serve({"accounts 150"}, true);
  SetPosition(100);
  Fetch();
  EXPECT_EQ(AskedFrom(), (std::vector<std::string>{"100"}));
  EXPECT_EQ(Position().LastMessageId, 100);
  ctx_.Advance(4900);
  Fetch();
  EXPECT_EQ(AskedFrom().size(), 1u) << "not due yet";
  ctx_.Advance(100);
  Fetch();
  EXPECT_EQ(AskedFrom(), (std::vector<std::string>{"100", "100"}));
  EXPECT_EQ(peer_->Log().find("CompatLevel"), std::string::npos);
  EXPECT_EQ(Position().LastMessageId, 150);

  SetPosition(120);
  Fetch();
  SetPosition(130);
  ctx_.Advance(5000);
  Fetch();
  EXPECT_EQ(Position().LastMessageId, 130) << "the first answer was for another position";
  ctx_.Advance(5000);
  Fetch();
  EXPECT_EQ(AskedFrom(), (std::vector<std::string>{"100", "100", "120", "130", "130"}));
  EXPECT_EQ(Position().LastMessageId, 150);
  EXPECT_EQ(ctx_.sleptMs, 0);

  // Its "no position yet" is its own limit: one request, nothing kept.
  std::filesystem::remove(CBrennarkRequestState(false).GetFileName());
  std::filesystem::remove(dir_ / "received.jsonl");
  Fetch();
  ctx_.Advance(5000);
  Fetch();
  EXPECT_EQ(AskedFrom(), (std::vector<std::string>{"2146435072", "2146435072"}));
  EXPECT_FALSE(HasPositionFile());
}

// What the operator must act on is said once per cause, in the event log and the status
// text, never with the password and never in a box: the fetch goes on unattended.
TEST_F(DataServerTest, WarningsComeOncePerCauseAndTheFetchGoesOn) {
  const std::string password = "Secr3t-pw";
  std::vector<std::string> lines;
  SetMessageEventLogWriter([&lines](int port, int kind, const std::string& text) {
    lines.push_back(std::to_string(port) + " " + std::to_string(kind) + " " + text);
  });
  auto said = [&](const std::string& part) {
    int n = 0;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
      if (line.find(part) != std::string::npos) {
        ++n;
        EXPECT_EQ(line.rfind("0 16 ", 0), 0u) << line;
        EXPECT_NE(std::find(channel_.texts.begin(), channel_.texts.end(), line.substr(5)), channel_.texts.end());
      }
    }
    return n;
  };
  Account("https://127.0.0.1:1/api", "u", password);
  Fetch();
  EXPECT_EQ(said("http://"), 0);
  // A plain address: said once, and the messages are fetched all the same.
  password_ = password;
  Serve({"accounts 30"});
  SetPosition(0);
  Fetch();
  Fetch();
  EXPECT_EQ(said("http://"), 1);
  EXPECT_EQ(Position().LastMessageId, 30);
  // A second data-server port, at first with the same address in another case, then with
  // another address.
  ConfigRecord& r = config_.GetRecord();
  r.SetU8(cfg::kPortTable + 3, 1);
  r.SetU8(cfg::kPortTable + 5, 19);
  std::string same = DataServerAccountOf(0).address;
  for (char& c : same) c = char(std::toupper(static_cast<unsigned char>(c)));
  r.SetText(cfg::kServers + cfg::kServerRecordSize, 201, " " + same);
  Fetch();
  EXPECT_EQ(said("different"), 0);
  r.SetText(cfg::kServers + cfg::kServerRecordSize, 201, "https://other.example/api");
  Fetch();
  Fetch();
  EXPECT_EQ(said("different"), 1);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_TRUE(ctx_.reports.empty());
  SetMessageEventLogWriter(nullptr);
}

// A login written into a plain address (which the HTTP layer accepts) is no part of what
// the note about it shows: neither the event log nor the port's status text gets it.
TEST_F(DataServerTest, ALoginInTheAddressNeverReachesTheLogOrTheStatusText) {
  std::vector<std::string> lines;
  SetMessageEventLogWriter([&lines](int, int, const std::string& text) { lines.push_back(text); });
  struct Case {
    const char* address;
    const char* shown;
  } cases[] = {
      {"http://user:Secr3t-pw@127.0.0.1:1/api", "http://127.0.0.1:1/api"},
      {"HTTP://Secr3t-pw@127.0.0.1:1", "HTTP://127.0.0.1:1"},
      {" http://user:Secr3t-pw@127.0.0.1:1/a@b?c@d ", "http://d"},
      {"http://127.0.0.1:1/api", "http://127.0.0.1:1/api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ResetDataServerWarningsForTesting();
    lines.clear();
    channel_.texts.clear();
    Account(c.address, "u", "p");
    Fetch();
    const std::string note = "The data server address " + std::string(c.shown) + " is not encrypted";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(note, 0) == 0; }), 1);
    for (const std::vector<std::string>* said : {&lines, &channel_.texts})
      for (const std::string& text : *said) {
        EXPECT_EQ(text.find("Secr3t"), std::string::npos) << text;
        EXPECT_EQ(text.find("user:"), std::string::npos) << text;
      }
  }
  SetMessageEventLogWriter(nullptr);
}

std::string Message(const std::string& id, const std::string& number, const std::string& date,
                    const std::string& text, const std::string& extra = "") {
  std::string m = "<message>";
  if (!id.empty()) m += "<id>" + id + "</id>";
  if (!number.empty()) m += "<number>" + number + "</number>";
  m += "<dateReceived>" + date + "</dateReceived><message>" + text + "</message>" + extra + "</message>";
  return m;
}

TEST_F(DataServerTest, ImportedMessagesGoToTheirStores) {
  const std::string good = "2019-05-10 12:34:56.7";
  const std::string xml =
      "<accounts><account><loggers><logger><name>empty</name></logger><logger><messages>" +
      Message("1", "07700900001", good, "Low battery",
              "<batteryCondition>80</batteryCondition><signalStrength>20</signalStrength>") +
      Message("2", "07700900001", "2019-0X-10 12:34:56.7", "Tank high") +
      Message("abc", "07700900001", good, "not an id") + Message("12x", "07700900001", good, "nor this") +
      Message("4", "../../evil", "2020-01-02 03:04:05.0", "Intruder") +
      Message("5", "Unit5", good, "00000000020B0102*") + Message("6", "Unit6", good, "pqlt 12.5 3.1") +
      Message("7", "07700900002", good, "Door open",
              "<batteryCondition>300</batteryCondition><signalStrength>-1</signalStrength>") +
      Message("8", "", good, "no sender") + Message("9", "Unit9", good, "00000000") +
      "</messages></logger></loggers></account></accounts>";
  test::WriteFileBytes(dir_ / "reply.xml", xml);
  Serve({"xml " + dir_ / "reply.xml"});
  SetPosition(0);
  Fetch();
  EXPECT_EQ(Position().LastMessageId, 9);

  const std::vector<SmsRecord> pending = Pending();
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(pending[0].Sender(), "07700900001");
  EXPECT_EQ(pending[0].Text(), "LOW BATTERY");
  EXPECT_EQ(pending[0].BatteryCondition(), 80);
  EXPECT_EQ(pending[0].SignalStrength(), 20);
  EXPECT_EQ(pending[1].Text(), "TANK HIGH");
  EXPECT_EQ(pending[1].TimeText(), pending[0].TimeText()) << "a broken date takes the previous message's";
  EXPECT_EQ(pending[2].Sender(), "../../evil") << "the record keeps the sender";
  EXPECT_NE(pending[2].TimeText(), pending[0].TimeText());
  EXPECT_EQ(pending[3].BatteryCondition(), 0);
  EXPECT_EQ(pending[3].SignalStrength(), 0);
  const std::vector<SmsRecord> inbox = Inbox();
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0].Sender(), "Unit5");
  EXPECT_EQ(inbox[0].DataLen(), 2) << "the trailing '*' is cut";
  EXPECT_EQ(inbox[1].Sender(), "Unit6");
  // Nothing was written outside the data folder's own places.
  const std::filesystem::path data(DataFolder());
  for (const auto& e : std::filesystem::recursive_directory_iterator(data))
    if (e.path().filename().string().find("evil") != std::string::npos)
      EXPECT_EQ(e.path().parent_path(), data / kSmsArchiveFolderName) << e.path();
  for (const char* name : {"evil.sms", "evil.txt", "evil"})
    EXPECT_FALSE(std::filesystem::exists(data.parent_path() / name)) << name;
}

TEST_F(DataServerTest, HighestIdOfTheBatch) {
  struct Case {
    const char* what;
    std::string xml;
    int64_t lower, top, highest;
    std::vector<int> events;
  } cases[] = {
      {"the three lowest at or above 2",
       "<accounts><account><loggers><logger><messages>" + Message("5", "a", "", "") + Message("1", "a", "", "") +
           Message("9", "a", "", "") + Message("3", "a", "", "") + Message("7", "a", "", "") +
           Message("-2", "a", "", "") + Message("abc", "a", "", "") + Message("99999999999999999999", "a", "", "") +
           "</messages></logger></loggers></account></accounts>",
       2, 7, 9, {}},
      {"nothing at or above the bound",
       "<accounts><account><loggers><logger><messages>" + Message("1", "a", "", "") +
           "</messages></logger></loggers></account></accounts>",
       2, -1, 1, {}},
      {"another root", "<html><body>log on</body></html>", -1, -1, 0, {91}},
      {"not XML", "<accounts><account>", -1, -1, 0, {}},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(dir_ / "reply.xml", c.xml);
    channel_.events.clear();
    int64_t highest = -5;
    EXPECT_EQ(ReadHighestMessageId(channel_, dir_ / "reply.xml", 3, highest, c.lower), c.top) << c.what;
    EXPECT_EQ(highest, c.highest) << c.what;
    EXPECT_EQ(channel_.events, c.events) << c.what;
  }
}

// A reply that is not well-formed XML, however much of it is good, gives nothing to any
// store and leaves the position; the event log says where it went wrong. The import reads
// the reply itself too (the older server's second reply is imported without a scan).
TEST_F(DataServerTest, MalformedReplyStoresNothingAndSaysWhere) {
  std::vector<std::string> lines;
  SetMessageEventLogWriter([&lines](int, int kind, const std::string& text) {
    if (kind == kEventKindSourceNote && text.find("not well-formed") != std::string::npos) lines.push_back(text);
  });
  std::string good;
  for (int i = 1; i <= 200; ++i) good += Message(std::to_string(i), "07700900001", "2019-05-10 12:34:56.7", "Tank high");
  const std::string head = "<accounts><account><loggers><logger><messages>" + good;
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"cut short", head + "<message><id>201</id><num"},
      {"a wrong end tag at the end", head + "</messages></logger></loggers></account></account>"},
      {"a broken message among good ones", head + "<message><id>201</id></number></message>" + good +
                                               "</messages></logger></loggers></account></accounts>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    test::WriteFileBytes(dir_ / "reply.xml", c.xml);
    Serve({"xml " + dir_ / "reply.xml"});
    SetPosition(0);
    Fetch();
    EXPECT_EQ(Position().LastMessageId, 0);
    EXPECT_TRUE(Pending().empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("byte "), std::string::npos) << lines[0];

    int64_t taken = -1;
    EXPECT_FALSE(ImportBrennarkXml(channel_, dir_ / "reply.xml", BrennarkRequestRecord{}, 0,
                                   std::numeric_limits<int64_t>::max(), taken));
    EXPECT_EQ(taken, -1);
    EXPECT_TRUE(Pending().empty());
    EXPECT_EQ(lines.size(), 2u);
  }
  SetMessageEventLogWriter(nullptr);
}

TEST_F(DataServerTest, StoreThatCannotBeWrittenKeepsThePosition) {
  std::filesystem::create_directory(DataPath(kSmsPendingStoreName));
  Serve({"accounts 5 Low battery"});
  SetPosition(0);
  Fetch();
  EXPECT_EQ(Position().LastMessageId, 0);
}

// The storing of a large reply returns to the loop between slices: an Abort taken there
// keeps the position, and the next run takes the messages again.
TEST_F(DataServerTest, AbortDuringTheImportKeepsThePosition) {
  NoCalls calls;
  CMessageService service(calls);
  Serve({"accounts 2500"});
  SetPosition(0);
  auto importing = [this] {
    return std::any_of(channel_.texts.begin(), channel_.texts.end(),
                       [](const std::string& t) { return t.rfind("Importing", 0) == 0; });
  };
  bool stoppedMidway = false;
  Process(service, 0, [&] {
    if (stoppedMidway || !importing()) return;
    // The reply came and its first slice is stored; the rest waits for the loop.
    stoppedMidway = true;
    channel_.SetStopRequest(1);
  });
  EXPECT_TRUE(stoppedMidway);
  EXPECT_EQ(Position().LastMessageId, 0);
  Process(service, 0);
  EXPECT_EQ(Position().LastMessageId, 2500);
}

// Killed after an import, before its position was saved, the next run fetches the same
// messages again: what the pending store holds already (processed meanwhile, so with
// another status) is not added twice. The sender is known to no logger, so every message
// stays in the pending store as "Number Not Found".
TEST_F(DataServerTest, FetchedAgainAfterAKillIsHeldOnce) {
  constexpr int kMessages = 300;
  Serve({"accounts " + std::to_string(kMessages) + " Low battery %d"});
  SetPosition(0);
  auto run = [this](bool dieBeforeSaving) {
    NoCalls calls;
    CMessageService service(calls);
    if (dieBeforeSaving)
      service.Steps().saveServerRequestPending = [](ICommsChannel&, MessageSteps::StepDone) { ::raise(SIGKILL); };
    Process(service, 1);
  };
  auto held = [this] {
    std::map<std::string, int> texts;
    for (const SmsRecord& r : Pending()) ++texts[r.Text()];
    return texts;
  };
  for (int kill = 0; kill < 3; ++kill) {
    const pid_t child = ::fork();
    if (child == 0) {
      run(true);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "killed before the position was saved";
    EXPECT_EQ(Position().LastMessageId, 0);
    const auto texts = held();
    EXPECT_EQ(texts.size(), size_t(kMessages));
    for (const auto& [text, n] : texts) ASSERT_EQ(n, 1) << text;
  }
  run(false);
  EXPECT_EQ(Position().LastMessageId, kMessages);
  EXPECT_EQ(Pending().size(), size_t(kMessages));
  for (const SmsRecord& r : Pending()) EXPECT_EQ(r.Status(), kSmsNumberNotFound);
}

// Two ports of the installation fetch from the data server. The reply file and the position
// are the installation's: a second port's fetch asked for while the first's position is
// still to be written asks nothing (it would ask from the old position, and take the same
// messages into its own inbox again); once the position is written it asks from there.
TEST_F(DataServerTest, AnotherPortFetchesOnlyOnceThePositionIsWritten) {
  Serve({"accounts 300 Low battery %d"});
  ConfigRecord& r = config_.GetRecord();
  r.SetU8(cfg::kPortTable + 3, 1);
  r.SetU8(cfg::kPortTable + 3 + 2, 19);
  for (size_t i = 0; i < cfg::kServerRecordSize; ++i) r.SetU8(cfg::kServers + cfg::kServerRecordSize + i, r.U8(cfg::kServers + i));
  SetPosition(0);
  SeenChannel other(1);
  NoCalls calls;
  CMessageService first(calls), second(calls);
  bool otherDone = false;
  first.Steps().saveServerRequestPending = [&](ICommsChannel& c, MessageSteps::StepDone next) {
    // The other port's whole run, between this port's fetch and the writing of its position.
    second.ProcessMessageSources(other, 19, 1, [&c, &otherDone, next = std::move(next)]() mutable {
      otherDone = true;
      CBrennarkRequestState().SavePending(c.MessageState(), std::move(next));
    });
  };
  Process(first, 1);
  EXPECT_TRUE(otherDone);
  EXPECT_EQ(Position().LastMessageId, 300);
  EXPECT_EQ(AskedFrom(), std::vector<std::string>{"0"});
  // The next fetch of the other port asks from the position written.
  bool done = false;
  second.ProcessMessageSources(other, 19, 1, [&] { done = true; });
  ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return done; }, 60000));
  EXPECT_EQ(AskedFrom(), (std::vector<std::string>{"0", "300"}));
  EXPECT_EQ(Position().LastMessageId, 300);

  // A run cut short before its position is written gives the fetch up: the other port
  // fetches (from the old position, the messages coming again) at its next turn.
  SetPosition(0);
  first.Steps().saveServerRequestPending = CMessageService(calls).Steps().saveServerRequestPending;
  const MessageSteps::PassStep inbox = first.Steps().processFtp2Inbox;
  first.Steps().processFtp2Inbox = [this, inbox](ICommsChannel& c, MessageSteps::PassDone then) {
    channel_.SetStopRequest(1);  // the operator's Abort, after the fetch
    if (inbox) return inbox(c, std::move(then));
    then({});
  };
  Process(first, 1);
  EXPECT_EQ(Position().LastMessageId, 0);
  done = false;
  second.ProcessMessageSources(other, 19, 1, [&] { done = true; });
  ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return done; }, 60000));
  EXPECT_EQ(AskedFrom(), (std::vector<std::string>{"0", "300", "0", "0"}));
  EXPECT_EQ(Position().LastMessageId, 300);
}

}  // namespace
}  // namespace dh
