#include "shell/frame_commands.h"

#include "shell/companion_programs.h"
#include "shell/main_frame.h"

namespace dh {

const std::vector<int>& StartMenuCommands() {
  static const std::vector<int> commands = {32793, 32794, 32795, 32796, 32797, 32798, 32799, cmd::kStartMaps};
  return commands;
}

int CompanionKeyOfCommand(int command) {
  const std::vector<int>& commands = StartMenuCommands();
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i] == command) return kStartMenuKeys[i];
  return 0;
}

bool IsCommandBuilt(int command) {
  if (CompanionKeyOfCommand(command) != 0) return true;
  switch (command) {
    case cmd::kExit:
    case cmd::kAbout:
    case cmd::kCallList:
    case cmd::kToolCallList:
    case cmd::kStatusMonitor:
    case cmd::kAbortAllForcedCalls:
    case cmd::kProcessUnprocessed:
    case cmd::kRequestMissingSmsData:
    case cmd::kSmsList:
    case cmd::kReprocessSms:
    case cmd::kDataServerStatus:
    case cmd::kErrorTable:
    case cmd::kToolErrorTable:
    case cmd::kDownloadedDataLog:
    case cmd::kConfiguration:
    case cmd::kAdvancedConfiguration:
      return true;
    default:
      // The message windows, technical support and help panel are not here yet.
      return false;
  }
}

bool IsCommandEnabled(int command, bool reprocessSms, bool abortAllForcedCalls) {
  if (!IsCommandBuilt(command)) return false;
  if (command == cmd::kReprocessSms) return reprocessSms;
  if (command == cmd::kAbortAllForcedCalls) return abortAllForcedCalls;
  return true;
}

}  // namespace dh
