#include "shell/ui/dialhome_start.h"

#include <cstring>

#include "core/archive_journal.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/datetime.h"
#include "messages/login_named_folders.h"
#include "platform/context.h"
#include "platform/unattended.h"
#include "shell/main_frame.h"
#include "shell/remote_command_line.h"

namespace dh {

bool StartDialhome(CConfig& config, const std::vector<std::string>& args, DialhomeSession& session,
                   const StartupUi& ui, const CommsChannelFactory& channels, const ErrorFileFactory& errorFiles) {
  session.eventLog = std::make_unique<CEventLog>(Ctx().programFolder, config.GetRecord().Text(cfg::kSiteIdentity, 20));
  SetEventLog(session.eventLog.get());
  WriteEventLogLine(session.eventLog.get(), -1, kEventStartup);
  // Before any archive is read or written: a file a cut caught in the middle of an append
  // is set back to the samples it held before it (or left whole when the append was done).
  const std::string unrepaired = AppendRecoveryText(StartArchiveAppendJournal(Ctx().programFolder));
  if (!unrepaired.empty()) WriteEventLogLine(session.eventLog.get(), -1, kEventWorkFailed, unrepaired);
  session.rights = std::make_unique<CUserRights>();

  // The splash dialog presets the name of "username=" and the password of the environment.
  std::string name, password;
  {
    std::vector<std::vector<char>> copies;
    std::vector<char*> argv;
    for (const std::string& a : args) {
      copies.emplace_back(a.begin(), a.end());
      copies.back().push_back('\0');
    }
    for (auto& c : copies) argv.push_back(c.data());
    session.rights->ParseCommandLine(argv.data(), int(argv.size()), &name, &password);
    for (auto& c : copies) std::memset(c.data(), 0, c.size());
  }

  const std::string programPath = args.empty() ? Ctx().programPath : args[0];
  if (ChooseRunMode(programPath).mode == kRunRemoteViewer && args.size() > 1) {
    const std::vector<std::string> request(args.begin() + 1, args.end());
    session.commandLineExit = RunCommandLineRequest(ParseRemoteCommandLine(request, config.GetTimeStamp()));
    return true;
  }
  auto* frame = new CMainFrameWindow(programPath, channels, errorFiles);
  session.frame = frame;
  frame->Show(true);
  frame->Update();

  bool reprocess = true, abortAll = true;
  const bool r = FinishStartup(frame->Core(), config, *session.rights, name, password, ui, &reprocess, &abortAll);
  std::fill(password.begin(), password.end(), '\0');
  frame->SetUserRights(session.rights.get());
  frame->ApplyMenuRights(reprocess, abortAll);
  frame->UpdateStateIcons();
  // Whatever the outcome so far: a port of type 16 brings in the FTP database.
  session.ftpDatabase = LoadFtpDatabaseForPorts(config);
  // Before any port sends: files still waiting in folders of the names addresses were given before.
  // No one asked for the move: what it has to say goes to the file-error and event logs. A box
  // here would hold the start on the window thread, under the windows that open meanwhile.
  if (r && frame->Core().GetRunMode() != kRunRemoteViewer) {
    const ScopedUnattendedWork unattended;
    MoveFilesFromEarlierNamedFolders(session.ftpDatabase.get());
  }
  if (!r) {
    frame->Destroy();
    session.frame = nullptr;
  }
  return r;
}

void EndDialhome(DialhomeSession& session) {
  StopArchiveAppendJournal();
  if (session.eventLog) WriteEventLogLine(session.eventLog.get(), -1, kEventShutdown);
  SetEventLog(nullptr);
  session.eventLog.reset();
  session.rights.reset();
  FreeFtpDatabase(session.ftpDatabase);
}

}  // namespace dh
