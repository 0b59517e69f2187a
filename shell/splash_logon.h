// The logon that the splash dialog takes: whether the user file asks for one, and the check of
// a typed name and password against it. The dialog (shell/ui) only shows the fields and the
// answers; the folder is always the configured logon folder, never one typed by the user.
#pragma once

#include <string>

#include "core/user_rights.h"

namespace dh {

// Whether a logon is needed. None only when the user file of the folder opens, holds its whole
// header with the suite's signature, and the header's word at byte 50 is 0; a missing,
// damaged, cut or unreadable file (or a folder in its place) asks for one. why, when given,
// says what was wrong with the file (empty when it was read).
bool IsLogonRequiredByUserFile(const std::string& folder, std::string* why = nullptr);

enum class LogonAnswer { kNothing, kAccepted, kWrongPassword, kUserFileAnswer };

struct LogonTry {
  LogonAnswer answer = LogonAnswer::kNothing;
  int userFileAnswer = 0;  // 251..255 with kUserFileAnswer
  int rightsNumber = 0;    // the option byte of the user record looked at
};

// Checks name and password against the user file of the folder. Accepted stores the user in
// rights (name, password, texts, group) and loads the database list. An empty name or
// password does nothing. The user record read is wiped before returning.
LogonTry TryLogon(CUserRights& rights, const std::string& folder, const std::string& name, const std::string& password);

// The folder the logon reads: the configured logon path, else the program folder.
std::string LogonFolder(const std::string& configuredPath, const std::string& programFolder);

}  // namespace dh
