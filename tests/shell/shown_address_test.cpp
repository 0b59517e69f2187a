// An address the operator wrote with a login ("user:secret@") keeps it in the configuration,
// and shows it nowhere: not on a port panel, in the status file partners and viewers read,
// in the configuration grid, the Error Table, the event log or an error file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "comms/port_status_table.h"
#include "messages/data_server_post.h"
#include "messages/ftp_database.h"
#include "messages/ftp_site_record.h"
#include "messages/ftp_transfer.h"
#include "messages/message_sources.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "shell/error_file.h"
#include "shell/main_frame.h"
#include "tests/comms/call_doubles.h"
#include "tests/run_steps.h"
#include "tests/shell/channel_double.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// A panel that mirrors what it shows into the status table, as the window's panels do.
class MirroringPanel : public test::RecordingPanel {
 public:
  MirroringPanel(CPortStatusTable& table, int slot) : table_(table), slot_(slot) {}
  void SetStateText(const std::string& text, int portType) override {
    RecordingPanel::SetStateText(text, portType);
    table_.SetStateText(slot_, text, portType);
  }
  void SetActivityText(const std::string& text) override {
    RecordingPanel::SetActivityText(text);
    table_.SetActivityText(slot_, text);
  }

 private:
  CPortStatusTable& table_;
  int slot_;
};

class UploadChannel : public CInertChannel {
 public:
  explicit UploadChannel(int slot) : CInertChannel(Settings(slot)) {}
  void ReportEvent(int, float, int32_t, int, bool) override {}

 private:
  static CommsChannelSettings Settings(int slot) {
    CommsChannelSettings s;
    s.portSlot = slot;
    s.portType = 20;
    return s;
  }
};

// Passwords with characters left unencoded: each hides the host's end from a plain reader.
constexpr char kServerAddress[] = "http://user:secret#1@127.0.0.1:1/api";
constexpr char kFtpHost[] = "ftpuser:secret/2024@ftp.example";

class ShownAddressTest : public test::ShellTest {
 protected:
  ShownAddressTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    Record().SetText(cfg::kSiteIdentity, 20, "North");
    fs::create_directories(config_->GetDataFolder());
    EnablePort(2, 19);
    EnablePort(3, 15);
    EnablePort(4, 18);
    EnablePort(5, 20);
    Record().SetText(cfg::kServers + cfg::kServerRecordSize * 2, 201, kServerAddress);
    for (int slot : {3, 4, 5}) {
      FtpSiteRecord site;
      site.SetHost(kFtpHost);
      site.SetUser("u");
      site.SetPassword("p");
      site.SetFolder("in");
      site.SetPort(21);
      std::copy(site.data(), site.data() + FtpSiteRecord::kSize,
                Record().data() + cfg::kFtpSites + cfg::kFtpSiteSize * size_t(slot));
    }
  }
  ~ShownAddressTest() override {
    SetMessageEventLogWriter(nullptr);
    SetFtpDatabase(nullptr);
    SetTexts(nullptr);
  }
  void EnablePort(int slot, int type) {
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
  }

  CLanguageText texts_;
  std::string eventLines_;
};

TEST_F(ShownAddressTest, NoShownTextCarriesTheLogin) {
  auto frame = std::make_unique<CMainFrame>("dialhome");
  frame->Create([](const CommsChannelSettings& s) { return std::make_unique<test::ScriptedChannel>(s); },
                [](const std::string&, const std::string&, const COfficeNames*) {
                  return std::make_unique<CErrorFileStandIn>();
                });
  CPortStatusTable table;
  FrameView view;
  view.fillStatusBlock = [&table](uint8_t* block) { std::memcpy(block, table.Bytes().data(), table.kSize); };
  frame->SetView(std::move(view));
  std::vector<std::unique_ptr<MirroringPanel>> panels;
  for (int slot : {2, 3, 4}) {
    panels.push_back(std::make_unique<MirroringPanel>(table, slot));
    frame->AttachPanel(slot, panels.back().get());
  }
  ctx_.Advance(1);
  frame->OnTimer(CMainFrame::kTimerId);

  // The Error Table names the sites of events 84, 85 and 92.
  CErrorFile errors("North", config_->GetDataFolder(), nullptr);
  CFtpDatabase db("");
  db.AddSite({12, "Acme", "dbuser:1234/secret@ftp.db.example", "in", "u", "p", 1});
  SetFtpDatabase(&db);
  for (int code : {84, 85, 92}) {
    CallEntry e;
    e.LoggerId = "A" + std::to_string(code);
    e.ResultCode = uint8_t(code);
    e.LastCallTime = 1000;
    ErrorArgs args;
    args.channel = 12;
    errors.AddError(e, 3, args);
  }
  ASSERT_EQ(errors.Load(), 3);

  // An upload to the port's site: the host is refused before any connection, and said so.
  // (The frame installed the program's writer: the lines are caught here instead.)
  SetMessageEventLogWriter([this](int, int, const std::string& text) { eventLines_ += text + "\n"; });
  UploadChannel channel(5);
  const FtpSiteRecord site = FtpSiteRecord::ForPort(Record(), 5);
  const std::string siteFolder = GetFtpSiteFolder(site.Host(), site.Folder());
  fs::create_directories(siteFolder);
  { std::ofstream(JoinPath(siteFolder, "PUMP190510123456.txt")) << "**DATA**"; }
  std::optional<bool> uploaded;
  ASSERT_TRUE(test::RunStep([&](std::function<void()> done) {
    UploadExportedMessages(channel, site, [&uploaded, done](bool ok) {
      uploaded = ok;
      done();
    });
  }));
  EXPECT_EQ(uploaded, std::optional<bool>(false));

  // A post nobody answers leaves the HTTP client's log.
  CurlHttpClient http(HttpClientOptions{});
  EXPECT_FALSE(http.PostForm(kServerAddress, "message", "x").received);

  struct Place {
    const char* name;
    std::function<std::string()> shown;
    const char* mustShow;
  };
  const Place places[] = {
      {"data-server port panel", [&] { return panels[0]->state; }, "127.0.0.1:1/api"},
      {"FTP SMS port panel", [&] { return panels[1]->state; }, "ftp.example\\in"},
      {"FTP GPRS port panel", [&] { return panels[2]->state; }, "ftp.example\\in"},
      {"instance status file", [&] { return test::ReadFileBytes(frame->OwnStatusFile()->GetPath()); },
       "127.0.0.1:1/api"},
      {"configuration grid and Opening Ports rows",
       [&] { return PortTypeName(Record(), 19, 2) + PortTypeName(Record(), 15, 3) + PortTypeName(Record(), 18, 4); },
       "ftp.example"},
      {"Error Table, events 84, 85 and 92",
       [&] {
         std::string names;
         for (const ErrorNode& n : errors.Nodes()) names += std::string(n.name.View()) + "\n";
         return names;
       },
       "ftp.db.example"},
      {"event log", [&] { return eventLines_; }, "ftp.example"},
      {"FTP error file", [&] { return test::ReadFileBytes(JoinPath(dir_.path(), kFtpConnectErrorFile)); },
       "ftp.example"},
      {"HTTP error log", [&] { return http.LastErrorLog(); }, "127.0.0.1:1/api"},
      {"folders of the files waiting for the sites and the server",
       [&] {
         return siteFolder + "\n" + GetFtpSiteFolder("dbuser:1234/secret@ftp.db.example", "in") + "\n" +
                GetServerExportFolder(kServerAddress);
       },
       "ftp_example"},
  };
  for (const Place& p : places) {
    const std::string text = p.shown();
    EXPECT_NE(text.find(p.mustShow), std::string::npos) << p.name << ": " << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << p.name << ": " << text;
  }
  // The configuration keeps the address as written.
  EXPECT_EQ(Record().Text(cfg::kServers + cfg::kServerRecordSize * 2, 201), kServerAddress);
  EXPECT_EQ(FtpSiteRecord::ForPort(Record(), 3).Host(), kFtpHost);
  frame->DetachPanels();
}

}  // namespace
}  // namespace dh
