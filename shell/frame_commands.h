// The main frame's commands as the menu and toolbar show them: which command opens a
// window that this program has, which Start-menu command starts which companion program,
// and whether an item is enabled for the user's rights.
#pragma once

#include <vector>

namespace dh {

namespace cmd {
// The Start menu: the companion programs of the suite.
constexpr int kStartFirst = 32793, kStartLast = 32799, kStartMaps = 32814;
// F1 shows or hides the help panel.
constexpr int kHelpKey = 57670;
}  // namespace cmd

// The Start menu's commands, in menu order.
const std::vector<int>& StartMenuCommands();
// The launcher key of a Start-menu command; 0 for other commands.
int CompanionKeyOfCommand(int command);

// Every command of the main frame's menus, toolbar and keys.
const std::vector<int>& FrameCommands();

// The window id of a command: window ids are 16-bit, so the framework's numbers above
// 32767 move down. Menu items, tools and keys all take their ids from here.
int WxCommandId(int command);
// The command of a window id; 0 for an id that is no frame command's.
int CommandOfWxId(int id);

// Whether a menu item or tool is enabled by the rights that grey items (reprocessing SMS
// messages, aborting all forced calls).
bool IsCommandEnabled(int command, bool reprocessSms, bool abortAllForcedCalls);

}  // namespace dh
