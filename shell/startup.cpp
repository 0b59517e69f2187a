#include "shell/startup.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/language_text.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/paths.h"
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

bool IsLogonRequired(const std::string& logonFolder) {
  const std::string path = JoinPath(logonFolder, CUserRights::GetPasswordFileName());
  // A user file that is there but cannot be read as one never lets the program in without
  // a logon: it may be the very file that asks for one.
  auto failClosed = [&path](const std::string& why) {
    Ctx().Report(ReportLevel::Error, "The user file " + path + " " + why + ". A logon is required.");
    return true;
  };
  if (IsFolder(path)) return failClosed("is a folder, not a file");
  File f;
  int cause = kCauseNone;
  if (!f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary, &cause)) {
    if ((cause == kCauseFileNotFound || cause == kCauseBadPath) && !PathExists(path)) return false;
    return failClosed(cause == kCauseAccessDenied ? "cannot be read: access is denied"
                                                  : "cannot be opened (cause " + std::to_string(cause) + ")");
  }
  uint8_t header[kUserFileHeaderSize];
  if (!ReadFully(f, header, sizeof header)) return failClosed("is too short to be one");
  if (FieldText(header, sizeof header) != CUserRights::GetFileSignature()) return failClosed("is damaged");
  return GetU32(header + 50) != 0;
}

LogonOutcome LogonFromCommandLine(CUserRights& rights, const std::string& logonFolder, const std::string& name,
                                  const std::string& password) {
  LogonOutcome out;
  out.required = IsLogonRequired(logonFolder);
  if (!out.required) return out;
  out.accepted = false;
  UserRecord user{};
  GroupRecord group{};
  if (name.empty() || rights.FindUser(logonFolder, name, &user, &group) != kUserFound) return out;
  // The user record comes back with its password field in the clear.
  const bool match = FieldText(user.data() + UserRec::kPassword, UserRec::kTextWidth) == password;
  const int rightsNumber = user[UserRec::kRightsNumber];
  std::fill(user.begin(), user.end(), 0);
  if (!match) return out;
  rights.SetName(name.c_str());
  rights.SetPassword(password.c_str());
  out.accepted = rights.LoadRights(logonFolder, rightsNumber) == 1 && rights.GetRight(4, 0) == 1;
  return out;
}

bool FinishStartup(CMainFrame& frame, CConfig& config, CUserRights& rights, const std::string& name,
                   const std::string& password, const StartupUi& ui, bool* menuReprocess, bool* menuAbortAll) {
  bool r = true;
  std::string logonFolder = config.GetRecord().Text(cfg::kLogonPath, 258);
  if (logonFolder.empty()) logonFolder = config.GetProgramFolder();
  const LogonOutcome logon = LogonFromCommandLine(rights, logonFolder, name, password);
  if (logon.required) {
    if (logon.accepted) {
      config.SaveLogonPath(logonFolder);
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
    const size_t at = cfg::kPortTable + 3 * size_t(n);
    if (r.U8(at) == 1 && r.U8(at + 2) == 16) wanted = true;
  }
  if (!wanted) return nullptr;
  // What the database reports also goes to the event log, so that an unattended start
  // leaves a trace without waiting for anyone.
  PlatformContext& ctx = Ctx();
  auto previous = ctx.report;
  ctx.report = [&previous](ReportLevel level, const std::string& text) {
    WriteEventLogLine(TheEventLog(), -1, kEventFtpConnectError, text);
    if (previous) previous(level, text);
  };
  auto database = std::make_unique<CFtpDatabase>();
  database->LoadSites();
  database->LoadLoggerNumbers();
  ctx.report = previous;
  SetFtpDatabase(database.get());
  return database;
}

void FreeFtpDatabase(std::unique_ptr<CFtpDatabase>& database) {
  if (!database) return;
  if (GetFtpDatabase() == database.get()) SetFtpDatabase(nullptr);
  database->FreeLoggerNumbers();
  database->FreeSites();
  database.reset();
}

}  // namespace dh
