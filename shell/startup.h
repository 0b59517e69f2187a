// The steps of start-up and shutdown that need no window: the logon taken from the command
// line, the user's rights, the logger database path, and the event log's start-up and
// shut-down lines. The application (shell/ui) runs them around the main window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/user_rights.h"
#include "messages/ftp_database.h"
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

// Whether the user file in the logon folder asks for a logon (the 32-bit word at byte 50
// of its header is not 0). No user file asks for none; one that cannot be read as a user
// file (damaged, cut short, unreadable, a folder in its place) asks for one, and says why.
bool IsLogonRequired(const std::string& logonFolder);

struct LogonOutcome {
  bool required = false;
  bool accepted = true;  // false: text 747 is shown and the program ends
};
// The logon that the splash dialog will take: name and password from the command line,
// checked against the user file, then the user's rights loaded; accepted only when the
// rights load and the user holds right (4,0).
LogonOutcome LogonFromCommandLine(CUserRights& rights, const std::string& logonFolder, const std::string& name,
                                  const std::string& password);

// The part of start-up after the main frame exists (rights, database path, release).
// Returns the start-up result: false ends the program.
struct StartupUi {
  std::function<void(const std::string& text, const std::string& caption)> errorBox;
  IFolderChooser* chooser = nullptr;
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
