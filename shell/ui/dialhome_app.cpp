#include "shell/ui/dialhome_app.h"

#include <unistd.h>

#include "core/com_port_list.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/context.h"
#include "platform/ui/wx_report_sink.h"

namespace dh {

bool CDialhomeApp::OnInit() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) Ctx().programFolder = cwd;
  if (argc > 0) Ctx().programPath = std::string(argv[0].utf8_str());
  // Before anything that may report (a damaged configuration, too few timers): what the
  // toolkit-free code reports reaches the operator in a message box.
  timers_ = std::make_unique<WxTimerHost>();
  InstallWxPlatform(Ctx(), *timers_, ReportSinkKind::MessageBox);

  texts_ = std::make_unique<CLanguageText>();
  texts_->programFileFolder = Ctx().programFolder;
  texts_->LoadStandard();
  SetTexts(texts_.get());

  // The configuration knows the logger database and the serial ports only through hooks.
  InstallLoggerDbHeaderReader();
  InstallComPortListProvider();
  InstallLoggerRecordUpgrader();
  config_ = std::make_unique<CConfig>();
  SetConfig(config_.get());
  config_->SetDefaultsAndLoad();

  auto* frame = new CMainFrameWindow();
  frame->Show(true);
  SetTopWindow(frame);
  return true;
}

int CDialhomeApp::OnExit() {
  SetConfig(nullptr);
  config_.reset();
  SetTexts(nullptr);
  texts_.reset();
  UninstallWxPlatform(Ctx());
  timers_.reset();
  return wxApp::OnExit();
}

CMainFrameWindow::CMainFrameWindow()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Dialhome"), wxDefaultPosition, wxSize(800, 560)) {
  CreateStatusBar(1);
  SetStatusText(wxString::FromUTF8("Ready"));
  auto* panel = new wxPanel(this);
  panel->SetBackgroundColour(*wxWHITE);
}

}  // namespace dh
