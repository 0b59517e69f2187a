/*
 * Carries start-up from the existing main frame to the point where it may run: logon, rights,
 * menu, then the logger database. FinishStartup drives that order and releases the frame only when
 * it is about to return true. The dialogs come in as callbacks or interfaces and may be absent, so
 * the code has a path without them. A separate pair of functions sets up and takes down the FTP
 * database, sharing one program-wide pointer.
 */
#include "shell/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/language_text.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/context.h"
#include "shell/main_frame.h"

namespace dh {

void TuneboardDLLInitialiseUserDatabasePath(const uint8_t*, CConfig&) {}

int TuneboardDLLDisplayDatabasePath(CConfig& config, IFolderChooser& chooser) {
  std::string folder = config.GetDataFolder();
  if (!chooser.ChooseFolder(Txt(545), folder) || folder.empty()) return 0;
  config.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, folder);
  config.Serialize(true);
  return 1;
}

namespace {
ConfigurationComponent& Component() {
  // Held inside a function so that it exists on first use, even when a component is installed
  // during static initialisation.
  static ConfigurationComponent component;
  return component;
}
int Display(int display, CConfig& config, const uint8_t* rights) {
  return Component() ? Component()(display, config, rights) : 0;
}
}  // namespace

void SetConfigurationComponent(ConfigurationComponent component) { Component() = std::move(component); }
int TuneboardDLLDisplayDialhomeSimple(CConfig& c, const uint8_t* r) { return Display(kConfigSimple, c, r); }
int TuneboardDLLDisplayDialhomeAdvanced(CConfig& c, const uint8_t* r) { return Display(kConfigAdvanced, c, r); }
int TuneboardDLLDisplayRemoteDialhomeSimple(CConfig& c, const uint8_t* r) { return Display(kConfigRemoteSimple, c, r); }
int TuneboardDLLDisplayRemoteDialhomeAdvanced(CConfig& c, const uint8_t* r) {
  return Display(kConfigRemoteAdvanced, c, r);
}
int DisplayConfiguration(bool remoteViewer, bool advanced, CConfig& config, const uint8_t* rights) {
  if (remoteViewer)
    return advanced ? TuneboardDLLDisplayRemoteDialhomeAdvanced(config, rights)
                    : TuneboardDLLDisplayRemoteDialhomeSimple(config, rights);
  return advanced ? TuneboardDLLDisplayDialhomeAdvanced(config, rights) : TuneboardDLLDisplayDialhomeSimple(config, rights);
}

std::string TuneboardDLLGetVersion() { return "V1.00"; }
std::string PickwellDLLGetVersion() { return "V1.00"; }

// The logon for a start without a splash dialog: the preset name and password get one try. Trouble
// with the user file is reported as a warning, and the logon is still attempted.
SplashOutcome LogonWithoutWindow(const SplashRequest& request, CUserRights& rights) {
  SplashOutcome out;
  std::string why;
  out.required = IsLogonRequiredByUserFile(request.logonFolder, &why);
  if (!why.empty()) Ctx().Report(ReportLevel::Warning, why);
  if (!out.required) return out;
  const LogonTry t = TryLogon(rights, request.logonFolder, request.presetName, request.presetPassword);
  out.ok = t.answer == LogonAnswer::kAccepted;
  out.rightsNumber = t.rightsNumber;
  return out;
}

bool FinishStartup(CMainFrame& frame, CConfig& config, CUserRights& rights, const std::string& name,
                   const std::string& password, const StartupUi& ui, bool* menuReprocess, bool* menuAbortAll) {
  SplashRequest request;
  request.logonFolder = LogonFolder(config.GetRecord().Text(cfg::kLogonPath, 258), config.GetProgramFolder());
  request.presetName = name;
  request.presetPassword = password;
  request.displayMs = config.GetRecord().U8(shellcfg::kShortSplash) ? 400 : 3000;
  request.runMode = frame.GetRunMode();
  const SplashOutcome splash = ui.splash ? ui.splash(request, rights) : LogonWithoutWindow(request, rights);
  std::fill(request.presetPassword.begin(), request.presetPassword.end(), '\0');
  bool r = splash.ok;
  // A dialog cancelled by the operator ends the program without a word; a refused logon
  // without one, or a user without the right to run, is told why.
  if (splash.required && (r || !ui.splash)) {
    // The order matters: GetRight is asked only after LoadRights has answered 1 for the user's
    // rights number. A correct password without right (4,0) ends in the same error box as a
    // refused logon.
    if (r && rights.LoadRights(request.logonFolder, splash.rightsNumber) == 1 && rights.GetRight(4, 0) == 1) {
      config.SaveLogonPath(request.logonFolder);
    } else {
      if (ui.errorBox) ui.errorBox(Txt(747), Txt(746));
      r = false;
    }
  }
  // The menu follows the rights whether or not the logon succeeded.
  const CMainFrame::MenuRights menu = frame.ApplyRights([&rights](int m, int i) { return rights.GetRight(m, i); });
  if (menuReprocess) *menuReprocess = menu.reprocessSms;
  if (menuAbortAll) *menuAbortAll = menu.abortAllForcedCalls;
  if (!r) return false;

  TuneboardDLLInitialiseUserDatabasePath(rights.GetRightsBlock(nullptr), config);
  if (config.IsLoggerDbValid()) {
    frame.ReleaseForStart();
    return true;
  }
  // Without a chooser, or when the operator picks nothing, start-up fails here. After a choice the
  // configuration is loaded again before the frame is released.
  if (ui.chooser && TuneboardDLLDisplayDatabasePath(config, *ui.chooser)) {
    config.SetDefaultsAndLoad();
    frame.ReleaseForStart();
    return true;
  }
  return false;
}

std::unique_ptr<CFtpDatabase> LoadFtpDatabaseForPorts(const CConfig& config) {
  const ConfigRecord& r = config.GetRecord();
  bool wanted = false;
  for (int n = 0; n < cfg::kPortSlots; ++n) {
    // Each slot takes three bytes: slot 2 starts 6 bytes into the table, where byte 6 must be 1
    // and byte 8 must be 16. One such slot is enough.
    const size_t at = cfg::kPortTable + 3 * size_t(n);
    if (r.U8(at) == 1 && r.U8(at + 2) == 16) wanted = true;
  }
  if (!wanted) return nullptr;
  // What the database reports goes to the event log (and the program's output), never to
  // a box: the start may be unattended, and a box would hold it, with every port, until
  // someone came. The FTP work goes on without the sites it could not read.
  PlatformContext& ctx = Ctx();
  // The handler is replaced for all users of the context while loading, so it has to be put back
  // afterwards, or later reports would keep going to the event log.
  auto previous = ctx.report;
  ctx.report = [](ReportLevel, const std::string& text) {
    WriteEventLogLine(TheEventLog(), -1, kEventFtpConnectError, text);
    std::fprintf(stderr, "%s\n", text.c_str());
  };
  auto database = std::make_unique<CFtpDatabase>();
  database->LoadSites();
  database->LoadLoggerNumbers();
  ctx.report = previous;
  // The program-wide pointer does not own the database; the caller does, and hands it to
  // FreeFtpDatabase so that the pointer is cleared before the object goes.
  SetFtpDatabase(database.get());
  return database;
}

void FreeFtpDatabase(std::unique_ptr<CFtpDatabase>& database) {
  if (!database) return;
  // Another database may have been set since, so the pointer is cleared only if it still refers to
  // this one.
  if (GetFtpDatabase() == database.get()) SetFtpDatabase(nullptr);
  database->FreeLoggerNumbers();
  database->FreeSites();
  database.reset();
}

}  // namespace dh
