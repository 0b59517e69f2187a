// Start-up and shutdown of the program around its main window, in their fixed order:
// the event log's start-up line, the rights, the main window, the logon, the database
// path and the release of the ports; at the end the shut-down line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/user_rights.h"
#include "shell/event_log.h"
#include "shell/startup.h"
#include "shell/ui/main_frame_window.h"

namespace dh {

class CConfig;

// The program-wide objects start-up makes besides the texts and the configuration.
struct DialhomeSession {
  std::unique_ptr<CEventLog> eventLog;
  std::unique_ptr<CUserRights> rights;
  CMainFrameWindow* frame = nullptr;  // owned by the window system
  // The remote viewer started with a call request: the run made no window and ends with
  // this exit code (-1: an ordinary run).
  int commandLineExit = -1;
  std::unique_ptr<CFtpDatabase> ftpDatabase;  // with an enabled port of type 16
};

// Runs start-up with the texts and the configuration already loaded. args are the
// program's command line (args[0] its own file path). False ends the program; the frame,
// when one was made, has then been destroyed. A remote viewer given arguments queues its
// call request, sets session.commandLineExit and makes no window.
bool StartDialhome(CConfig& config, const std::vector<std::string>& args, DialhomeSession& session,
                   const StartupUi& ui, const CommsChannelFactory& channels = nullptr,
                   const ErrorFileFactory& errorFiles = nullptr);

// Writes the shut-down line and lets go of the session's objects.
void EndDialhome(DialhomeSession& session);

// The About box: product, title, the program folder and the components' versions.
std::string AboutText(int runMode, const std::string& programFolder);

}  // namespace dh
