// The program's wx side of the platform context: reports reach the operator (the log here)
// with their Windows-1252 texts intact, and window timers run on wx.
#include <gtest/gtest.h>
#include <wx/log.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/ui/wx_report_sink.h"
#include "platform/ui/wx_timer_host.h"
#include "tests/gui/gui_util.h"

namespace dh {
namespace {

class CapturedLog : public wxLog {
 public:
  std::vector<std::pair<wxLogLevel, wxString>> lines;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    lines.emplace_back(level, msg);
  }
};

struct CountingClient : ITimerClient {
  std::vector<int> fired;
  void OnTimer(int id) override { fired.push_back(id); }
};

TEST(PlatformServices, ReportsReachTheLogAndTimersRunOnWx) {
  SystemContext context;
  ScopedContext scope(context);
  WxTimerHost timers;
  InstallWxPlatform(context, timers, ReportSinkKind::Log);
  CapturedLog capture;
  wxLog* previous = wxLog::SetActiveTarget(&capture);

  const struct {
    ReportLevel level;
    std::string text;
    wxLogLevel logged;
    const char* utf8;
  } cases[] = {
      {ReportLevel::Error, "Datei caf\xe9 besch\xe4" "digt", wxLOG_Error, "Datei caf\xc3\xa9 besch\xc3\xa4" "digt"},
      {ReportLevel::Warning, "not enough timers", wxLOG_Warning, "not enough timers"},
      {ReportLevel::Info, "\x80 5", wxLOG_Message, "\xe2\x82\xac 5"},
  };
  for (const auto& c : cases) Ctx().Report(c.level, c.text);
  wxLog::SetActiveTarget(previous);
  ASSERT_EQ(capture.lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(capture.lines[i].first, cases[i].logged) << i;
    EXPECT_EQ(capture.lines[i].second.utf8_string(), cases[i].utf8) << i;
  }

  ASSERT_EQ(Ctx().timerHost, &timers);
  CountingClient client;
  ASSERT_TRUE(Ctx().timerHost->SetTimer(&client, 12, 20));
  for (int i = 0; i < 100 && client.fired.empty(); ++i) test::PumpEvents(1);
  Ctx().timerHost->KillTimer(&client, 12);
  ASSERT_FALSE(client.fired.empty());
  EXPECT_EQ(client.fired.front(), 12);

  UninstallWxPlatform(context);
  EXPECT_EQ(context.timerHost, nullptr);
  EXPECT_FALSE(context.report);
}

}  // namespace
}  // namespace dh
