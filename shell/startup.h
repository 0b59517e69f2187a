// The steps of start-up and shutdown that need no window: the logon taken from the command
// line, the user's rights, the logger database path, and the event log's start-up and
// shut-down lines. The application (shell/ui) runs them around the main window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/user_rights.h"
#include "messages/ftp_database.h"
#include "shell/splash_logon.h"
#include "platform/folder_chooser.h"
#include "shell/event_log.h"

namespace dh {

class CConfig;
class CMainFrame;

// The stand-ins of the suite's configuration component.
// Hands the component the rights and the configuration; it keeps nothing here.
void TuneboardDLLInitialiseUserDatabasePath(const uint8_t* rights, CConfig& config);
// Lets the operator choose the data folder; the choice is stored in the configuration
// file. Non-zero when a folder was chosen.
int TuneboardDLLDisplayDatabasePath(CConfig& config, IFolderChooser& chooser);
// The configuration component's four displays: the program's simple and advanced
// configuration, and the remote viewer's (which has no ports). Each answers 1 when the
// operator saved the configuration file, else 0. The window installs its dialogs as the
// component; tests install a scripted one.
enum ConfigDisplay : int { kConfigSimple = 0, kConfigAdvanced, kConfigRemoteSimple, kConfigRemoteAdvanced };
using ConfigurationComponent = std::function<int(int display, CConfig& config, const uint8_t* rights)>;
void SetConfigurationComponent(ConfigurationComponent component);
int TuneboardDLLDisplayDialhomeSimple(CConfig& config, const uint8_t* rights);
int TuneboardDLLDisplayDialhomeAdvanced(CConfig& config, const uint8_t* rights);
int TuneboardDLLDisplayRemoteDialhomeSimple(CConfig& config, const uint8_t* rights);
int TuneboardDLLDisplayRemoteDialhomeAdvanced(CConfig& config, const uint8_t* rights);
// The display for the run mode and the command.
int DisplayConfiguration(bool remoteViewer, bool advanced, CConfig& config, const uint8_t* rights);

// The version texts the About command shows.
std::string TuneboardDLLGetVersion();
std::string PickwellDLLGetVersion();

// What the splash dialog is shown with, and what it ends with.
struct SplashRequest {
  std::string logonFolder;     // the configured one; the dialog shows it and cannot change it
  std::string presetName;      // from "username="
  std::string presetPassword;  // from the environment, never from the command line
  int displayMs = 3000;
  int runMode = 0;
};
struct SplashOutcome {
  bool ok = true;         // false: Cancel while a logon was required; the program ends
  bool required = false;  // a logon was required
  int rightsNumber = 0;   // the option byte of the user record that logged on
};
using SplashHook = std::function<SplashOutcome(const SplashRequest&, CUserRights&)>;

// The splash dialog's part without a window: whether a logon is required (a damaged user file
// is reported and asks for one), and the preset name and password tried once.
SplashOutcome LogonWithoutWindow(const SplashRequest& request, CUserRights& rights);

// The part of start-up after the main frame exists (rights, database path, release).
// Returns the start-up result: false ends the program.
struct StartupUi {
  std::function<void(const std::string& text, const std::string& caption)> errorBox;
  IFolderChooser* chooser = nullptr;
  SplashHook splash;  // the splash and logon dialog; none: LogonWithoutWindow
};
bool FinishStartup(CMainFrame& frame, CConfig& config, CUserRights& rights, const std::string& name,
                   const std::string& password, const StartupUi& ui, bool* menuReprocess = nullptr,
                   bool* menuAbortAll = nullptr);

// Start-up's last step: when an enabled port slot has port type 16, the FTP database is made,
// its sites and then its logger numbers loaded, and it becomes the program's database. A
// database that cannot be reached is reported (and written to the event log) and leaves
// its lists empty; start-up goes on. Null when no port needs it.
std::unique_ptr<CFtpDatabase> LoadFtpDatabaseForPorts(const CConfig& config);
// At shutdown: the logger numbers first, then the sites.
void FreeFtpDatabase(std::unique_ptr<CFtpDatabase>& database);

}  // namespace dh
