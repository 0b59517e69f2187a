// What the message work says when a timer runs it (the tick runs the FTP and GPRS downloads)
// is recorded for the event log, never put in a box: a box would hold the download, and
// the window thread with it, until someone came.
#include <memory>
#include <gtest/gtest.h>
#include <wx/timer.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "messages/message_sources.h"
#include "messages/sms_record.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/ui/wx_report_sink.h"
#include "platform/ui/wx_timer_host.h"
#include "shell/inert_channel.h"
#include "tests/gui/gui_util.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/test_util.h"

namespace dh {
namespace {

class Closer : public wxTimer {
 public:
  void Notify() override {
    fired = true;
    CloseReportBoxes();
  }
  bool fired = false;
};

// Starts the downloads of two FTP ports from a timer, once; their outcomes come back to the
// loop.
struct Downloads : ITimerClient {
  Downloads() {
    CommsChannelSettings s;
    s.portSlot = 0;
    s.portType = 15;
    sms = std::make_unique<CInertChannel>(s);
    s.portSlot = 6;
    gprs = std::make_unique<CInertChannel>(s);
  }
  void OnTimer(int) override {
    Ctx().timerHost->KillTimer(this, 1);
    DownloadSmsFilesFromFtp(*sms, [this] { ++ended; });
    DownloadGprsFilesFromFtp(*gprs, [this] { ++ended; });
  }
  bool done() const { return ended == 2; }
  std::unique_ptr<CInertChannel> sms, gprs;
  int ended = 0;
};

TEST(MessageWarnings, FromATimerAreRecordedNotBoxed) {
  test::TempDir program, data;
  SystemContext context;
  context.programFolder = program.path();
  ScopedContext scope(context);
  CConfig config(program.path());
  config.SetDefaults();
  config.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data.path());
  config.GetRecord().SetText(cfg::kSiteIdentity, 20, "SITE");
  SetConfig(&config);
  test::QuickFtpSessions sessions;

  test::FtpSite site;
  // An SMS file with a damaged record (a data length past the field) beside a sound one.
  SmsRecord good, bad;
  good.SetTimeText("19 03 05 10 20 30");
  good.SetSender("+44123");
  good.SetData(reinterpret_cast<const uint8_t*>("one"), 3);
  bad = good;
  bad.SetSender("+44999");
  PutI16(bad.Bytes() + 55, 400);
  {
    CSmsStore file((site / "A.SMS").c_str(), "");
    ASSERT_EQ(file.AddRecord(good), 1);
    ASSERT_EQ(file.AddRecord(bad), 1);
  }
  // A name that cannot become a local file, and a GPRS message file too large to be one.
  test::WriteFileBytes(site / "x\\y.sms", "z");
  std::filesystem::create_directory(site / "in");
  test::WriteFileBytes(site / "in/FTP2UNIT8_190510123456.txt", std::string((1 << 20) + 1, 'x'));
  test::SetPortFtpSite(config.GetRecord(), 0, site.port(), "");
  test::SetPortFtpSite(config.GetRecord(), 6, site.port(), "in");

  WxTimerHost timers;
  std::vector<std::string> recorded;
  InstallWxPlatform(context, timers, ReportSinkKind::MessageBox,
                    [&](const std::string& text) { recorded.push_back(text); });
  // A box that should not have opened is ended after a while; the test then fails. (A
  // bound for a box nothing ends: a loaded machine may take long over the downloads.)
  Closer safety;
  safety.StartOnce(120000);
  Downloads downloads;
  ASSERT_TRUE(Ctx().timerHost->SetTimer(&downloads, 1, 10));
  const auto start = std::chrono::steady_clock::now();
  while (!downloads.done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(150)) test::PumpEvents(1);
  safety.Stop();
  UninstallWxPlatform(context);
  SetConfig(nullptr);

  ASSERT_TRUE(downloads.done());
  auto said = [&](const std::string& part) {
    int n = 0;
    for (const std::string& line : recorded) n += line.find(part) != std::string::npos;
    return n;
  };
  EXPECT_EQ(said("were damaged and not taken"), 1);
  EXPECT_EQ(said("was not fetched: it cannot be a local file name"), 1);
  // Too large to be read as a message text: not fetched at all, by its listed size.
  EXPECT_EQ(said("was not fetched: it is larger than 1048576 bytes"), 1);
  EXPECT_EQ(recorded.size(), 3u);
  EXPECT_FALSE(safety.fired) << "a box waited";
}

}  // namespace
}  // namespace dh
