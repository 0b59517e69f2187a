#include "platform/ui/wx_report_sink.h"

#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/strconv.h>

namespace dh {

wxString FromWindowsText(const std::string& text) {
  static const wxCSConv cp1252(wxFONTENCODING_CP1252);
  return wxString(text.data(), cp1252, text.size());
}

void InstallWxPlatform(PlatformContext& context, WxTimerHost& timers, ReportSinkKind kind) {
  context.timerHost = &timers;
  // A wait on the window thread lets the timers run (the other ports, the frame's
  // heartbeat), never the operator's input: nothing a click starts can cut into the wait.
  context.pump = [] {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_TIMER);
  };
  if (kind == ReportSinkKind::Log) {
    context.report = [](ReportLevel level, const std::string& text) {
      const wxString message = FromWindowsText(text);
      switch (level) {
        case ReportLevel::Error: wxLogError("%s", message); break;
        case ReportLevel::Warning: wxLogWarning("%s", message); break;
        case ReportLevel::Info: wxLogMessage("%s", message); break;
      }
    };
    return;
  }
  context.report = [](ReportLevel level, const std::string& text) {
    const long icon = level == ReportLevel::Error     ? wxICON_ERROR
                      : level == ReportLevel::Warning ? wxICON_WARNING
                                                      : wxICON_INFORMATION;
    wxMessageBox(FromWindowsText(text), wxString::FromUTF8("Dialhome"), wxOK | icon);
  };
}

void UninstallWxPlatform(PlatformContext& context) {
  context.report = nullptr;
  context.pump = nullptr;
  context.timerHost = nullptr;
}

}  // namespace dh
