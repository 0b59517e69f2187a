/*
 * Answers lookups on the main frame's commands from two lists that are built on first use and then
 * stay unchanged. The Start-menu list is paired by position with the launcher keys and is also
 * appended to the full list. CommandOfWxId searches that full list, so a command left out of it
 * cannot be found again from its window id.
 */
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
  // kStartMenuKeys has to follow the order of StartMenuCommands and cover its eight entries: 32794
  // at index 1 gives the key at index 1.
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i] == command) return kStartMenuKeys[i];
  return 0;
}

const std::vector<int>& FrameCommands() {
  static const std::vector<int> commands = [] {
    std::vector<int> all = {cmd::kExit,
                            cmd::kCallList,
                            cmd::kErrorTable,
                            cmd::kSmsList,
                            cmd::kProcessUnprocessed,
                            cmd::kReprocessSms,
                            cmd::kRequestMissingSmsData,
                            cmd::kStatusMonitor,
                            cmd::kDataServerStatus,
                            cmd::kDownloadedDataLog,
                            cmd::kAbortAllForcedCalls,
                            cmd::kConfiguration,
                            cmd::kAdvancedConfiguration,
                            cmd::kHelpTopics,
                            cmd::kTechnicalSupport,
                            cmd::kAbout,
                            cmd::kToolCallList,
                            cmd::kToolErrorTable,
                            cmd::kHelpPanel,
                            cmd::kHelpKey};
    all.insert(all.end(), StartMenuCommands().begin(), StartMenuCommands().end());
    return all;
  }();
  return commands;
}

// 32793 becomes 2793, while 32767 and below pass unchanged. Two commands must not end at one id,
// or CommandOfWxId returns the one listed first.
int WxCommandId(int command) { return command > 32767 ? command - 30000 : command; }

int CommandOfWxId(int id) {
  for (int command : FrameCommands())
    if (WxCommandId(command) == id) return command;
  return 0;
}

bool IsCommandEnabled(int command, bool reprocessSms, bool abortAllForcedCalls) {
  if (command == cmd::kReprocessSms) return reprocessSms;
  if (command == cmd::kAbortAllForcedCalls) return abortAllForcedCalls;
  return true;
}

}  // namespace dh
