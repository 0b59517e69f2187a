/*
 * Finds out from the user file's header whether a logon is needed, and checks a name and password
 * against the user records. The first check leans towards asking: a file that cannot be opened or
 * recognised demands a logon, just as a non-zero header word does. The second stores the user in
 * the caller's CUserRights only once the password matches.
 */
#include "shell/splash_logon.h"

#include <algorithm>
#include <cstring>

#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace dh {

bool IsLogonRequiredByUserFile(const std::string& folder, std::string* why) {
  const std::string path = JoinPath(folder, CUserRights::GetPasswordFileName());
  auto fail = [&](const std::string& reason) {
    if (why) *why = "The user file " + path + " " + reason + ": a logon is required.";
    return true;
  };
  if (why) why->clear();
  // A folder in the file's place is caught before the open so that the reason can name it; a
  // failed open is then reported as unreadable or missing.
  if (IsFolder(path)) return fail("is a folder");
  File f;
  if (!f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary))
    return fail(FileExists(path) ? "cannot be read" : "is missing");
  uint8_t header[kUserFileHeaderSize];
  if (!ReadFully(f, header, sizeof header)) return fail("is shorter than its header");
  if (FieldText(header, sizeof header) != CUserRights::GetFileSignature()) return fail("has no valid signature");
  return GetU32(header + 50) != 0;
}

LogonTry TryLogon(CUserRights& rights, const std::string& folder, const std::string& name, const std::string& password) {
  LogonTry out;
  if (name.empty() || password.empty()) return out;
  UserRecord user{};
  GroupRecord group{};
  const int found = rights.FindUser(folder, name, &user, &group);
  // Set whatever the search found, so it is also filled in beside a wrong password; only kAccepted
  // says the logon succeeded.
  out.rightsNumber = user[UserRec::kRightsNumber];
  if (found == kUserFound) {
    // The record comes back with its password in the clear: compared, then wiped.
    const bool match = FieldText(user.data() + UserRec::kPassword, UserRec::kTextWidth) == password;
    if (!match) {
      out.answer = LogonAnswer::kWrongPassword;
    } else {
      rights.SetName(name.c_str());
      rights.SetPassword(password.c_str());
      rights.SetUserText1(FieldText(user.data() + UserRec::kText1, UserRec::kTextWidth).c_str());
      rights.SetUserText2(FieldText(user.data() + UserRec::kText2, UserRec::kTextWidth).c_str());
      rights.SetUserGroup(user[UserRec::kAccess], GetI32(user.data() + UserRec::kValue), group.data());
      rights.LoadDatabaseList(folder);
      out.answer = LogonAnswer::kAccepted;
    }
  } else if (found >= kUserNoFile && found <= kUserNotFound) {
    // Results outside this range leave the answer at kNothing, the same as an empty name or
    // password.
    out.answer = LogonAnswer::kUserFileAnswer;
    out.userFileAnswer = found;
  }
  std::memset(user.data(), 0, user.size());
  std::memset(group.data(), 0, group.size());
  return out;
}

std::string LogonFolder(const std::string& configuredPath, const std::string& programFolder) {
  return configuredPath.empty() ? programFolder : configuredPath;
}

}  // namespace dh
