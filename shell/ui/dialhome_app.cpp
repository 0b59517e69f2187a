#include "shell/ui/dialhome_app.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <wx/log.h>

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include "comms/comms_channel.h"
#include "core/com_port_list.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/beside_work.h"
#include "platform/context.h"
#include "platform/folder_sync.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/ui/folder_chooser_dialog.h"
#include "platform/ui/wx_help_engine.h"
#include "platform/ui/wx_report_sink.h"
#include "shell/companion_programs.h"
#include "shell/error_file.h"
#include "shell/event_log.h"
#include "core/failure_record.h"
#include "platform/stop_request.h"
#include "platform/unattended.h"
#include "shell/startup.h"
#include "shell/ui/configuration_dlg.h"
#include "shell/main_frame.h"
#include "shell/ui/splash_dlg.h"

namespace dh {

namespace {

// Runs in the main loop, not in the signal handler: GLib only notes the signal there.
gboolean OnStopSignal(gpointer app) {
  static_cast<CDialhomeApp*>(app)->RequestClose();
  return G_SOURCE_CONTINUE;
}

// Whether the desktop's session bus can be reached: named in the environment, the user's
// own bus in the runtime folder, or one that the bus's launcher would start.
bool SessionBusReachable() {
  if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string bus = std::string(runtime) + "/bus";
    if (access(bus.c_str(), F_OK) == 0) return true;
  }
  gchar* launcher = g_find_program_in_path("dbus-launch");
  const bool found = launcher != nullptr;
  g_free(launcher);
  return found;
}

}  // namespace

bool CDialhomeApp::OnInit() {
  // Started by the service manager or on a display of its own, the program has no session
  // bus: the toolkit's settings service then fails each write of the file choosers'
  // settings and says so on the standard error. Those settings are kept in memory instead.
  if (!getenv("GSETTINGS_BACKEND") && !SessionBusReachable()) setenv("GSETTINGS_BACKEND", "memory", 1);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) Ctx().programFolder = cwd;
  if (argc > 0) Ctx().programPath = std::string(argv[0].utf8_str());
  // Before anything that may report (a damaged configuration, too few timers): what the
  // toolkit-free code reports reaches the operator in a message box.
  timers_ = std::make_unique<WxTimerHost>();
  // The toolkit's own messages (a template it cannot read, say) go to standard error: a box
  // of its own would hold up the ports and the heartbeat until someone came to close it.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  // What work no operator started reports goes to the file-error log and the event log;
  // the operator's own commands still answer in a box.
  InstallWxPlatform(Ctx(), *timers_, ReportSinkKind::MessageBox, [](const std::string& text) { RecordFailure(text); });
  SetFailureRecorder([](const std::string& text) { WriteEventLogLine(TheEventLog(), -1, kEventWorkFailed, text); });
  // A folder that cannot be synced is a warning of the same kind, wherever it happens.
  SetFolderWarningWriter(&RecordFailure);

  texts_ = std::make_unique<CLanguageText>();
  texts_->programFileFolder = Ctx().programFolder;
  texts_->LoadStandard();
  SetTexts(texts_.get());
  help_ = std::make_unique<WxHelpEngine>(Ctx().programFolder);
  SetHelpContextHandler([help = help_.get()](int context) { help->ShowContext(context); });

  // The configuration knows the logger database and the serial ports only through hooks.
  InstallLoggerDbHeaderReader();
  InstallComPortListProvider();
  InstallLoggerRecordUpgrader();
  config_ = std::make_unique<CConfig>();
  SetConfig(config_.get());
  config_->SetDefaultsAndLoad();

  Bind(wxEVT_MENU, &CDialhomeApp::OnAppAbout, this, WxCommandId(cmd::kAbout));
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(std::string(argv[i].utf8_str()));
  WxFolderChooser chooser;
  StartupUi ui;
  ui.errorBox = [](const std::string& text, const std::string& caption) {
    const wxCSConv cp1252(wxFONTENCODING_CP1252);
    wxMessageBox(wxString(text.c_str(), cp1252), wxString(caption.c_str(), cp1252), wxOK | wxICON_STOP);
  };
  ui.chooser = &chooser;
  ui.splash = RunStartupSplash;
  const ErrorFileFactory errorFiles = [](const std::string& site, const std::string& folder,
                                         const COfficeNames* offices) -> std::unique_ptr<IFrameErrorFile> {
    return std::make_unique<CErrorFile>(site, folder, offices);
  };
  const CommsChannelFactory channels = [](const CommsChannelSettings& settings) -> std::unique_ptr<ICommsChannel> {
    return std::make_unique<CCommsChannel>(settings);
  };
  SetConfigurationComponent([](int display, CConfig& config, const uint8_t*) {
    return ShowConfigurationDialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, display, config);
  });
  // A service manager's stop (SIGTERM) or a lost terminal (SIGHUP) ends the program the
  // ordinary way: state 0 for the partner, the shut-down line, the channels closed. The
  // handlers come before the start, which already writes the status file.
  for (int signal : {SIGTERM, SIGHUP}) signalSources_.push_back(g_unix_signal_add(signal, OnStopSignal, this));
  // A transfer holds the main loop until it ends: it learns of the stop from the signal
  // itself and ends at once.
  NoteStopSignalsAtOnce({SIGTERM, SIGHUP});
  const bool started = StartDialhome(*config_, args, session_, ui, channels, errorFiles);
  if (session_.frame) {
    SetTopWindow(session_.frame);
    session_.frame->SetRestartHandler([this](const std::string& path) { restartPath_ = path; });
    Bind(wxEVT_QUERY_END_SESSION, &CDialhomeApp::OnQueryEndSession, this);
    // A stop that came while the program was starting is carried out now.
    if (stopRequested_) RequestClose();
  }
  return started;
}

int CDialhomeApp::OnRun() {
  if (session_.commandLineExit >= 0) return session_.commandLineExit;
  return wxApp::OnRun();
}

CMainFrameWindow* CDialhomeApp::LiveFrame() const {
  // The frame may be on its way out already (a second signal during the close).
  if (!session_.frame || GetTopWindow() != session_.frame || session_.frame->IsBeingDeleted()) return nullptr;
  return session_.frame;
}

void CDialhomeApp::RequestClose() {
  stopRequested_ = true;
  RequestProgramStop();
  // A box or dialog up at the stop would hold the close (and the state the partner reads)
  // until someone came to it: it is answered as Cancel, and none opens after it.
  CloseReportBoxes();
  if (CMainFrameWindow* frame = LiveFrame())
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, WxCommandId(cmd::kExit)));
}

void CDialhomeApp::OnQueryEndSession(wxCloseEvent& event) {
  if (CMainFrameWindow* frame = LiveFrame()) {
    frame->CloseModelessWindows();
    frame->Iconize(true);
  }
  // The desktop may end the session: say yes, and close as File > Exit does.
  RequestClose();
}

void CDialhomeApp::OnAppAbout(wxCommandEvent&) {
  const int mode = session_.frame ? session_.frame->Core().GetRunMode() : kRunNormal;
  ShowAboutBox(session_.frame, mode, Ctx().programFolder);
}

int CDialhomeApp::OnExit() {
  for (unsigned source : signalSources_) g_source_remove(source);
  signalSources_.clear();
  // Started again after a configuration change: only now, with the window gone, are the
  // ports closed for the new program to open. The user goes along, the password in the
  // environment.
  std::vector<std::string> restartArgs, restartEnv;
  if (!restartPath_.empty()) {
    restartArgs = CompanionArguments(restartPath_, session_.rights.get());
    if (restartArgs.size() > 1)
      restartEnv.push_back(std::string(kPasswordVariable) + "=" + session_.rights->GetSecondMember());
  }
  EndDialhome(session_);
  SetHelpContextHandler(nullptr);
  help_.reset();
  if (!restartPath_.empty()) {
    // Checked to be there when the operator agreed; a failure now has no one left to tell.
    SpawnProgram(restartPath_, restartArgs, Ctx().programFolder, restartEnv);
    for (std::string& e : restartEnv) std::fill(e.begin(), e.end(), '\0');
  }
  SetConfig(nullptr);
  config_.reset();
  SetTexts(nullptr);
  texts_.reset();
  SetFolderWarningWriter(nullptr);
  SetFailureRecorder(nullptr);
  UninstallWxPlatform(Ctx());
  timers_.reset();
  // Work beside the window thread that is still out (an exchange the close cut short) was
  // told to stop when its port went; nobody waits for its outcome. It is given a moment to
  // end, so that the process's own ending does not pull its libraries from under it;
  // one that does not end by then (a call inside the network library that answers only at
  // its own limit) is left, and the process ends without the library's exit handlers.
  BesideWork::StopAll();
  if (!BesideWork::WaitForAll(1500)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return wxApp::OnExit();
}

}  // namespace dh
