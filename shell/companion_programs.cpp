/*
 * Turns a launcher key or a file name into a running program. A key goes through
 * FindCompanionProgram to a table row and on to LaunchCompanionProgram, which finds the file,
 * builds the arguments and passes them by way of SpawnProgram to StartChild, where the start
 * request is filled in. A call with start false ends after the search, so a caller can ask whether
 * a program is there without running it.
 */
#include "shell/companion_programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/user_rights.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/run_program.h"

namespace dh {

// Keys 136..148, 591, 593 and 781 are the Start menu's; the other rows are the suite's
// tools that other windows start.
const CompanionProgram kCompanionPrograms[kCompanionProgramCount] = {
    {"loggercfg.exe", "", 136, 0, 0},
    {"dataview.exe", "", 137, 0, 0},
    {"dataexport.exe", "", 141, 0, 0},
    {"alarmview.exe", "", 591, 0, 0},
    {"alarmcfg.exe", "", 593, 0, 0},
    {"zonecfg.exe", "", 146, 0, 0},
    {"usermgr.exe", "", 148, 0, 0},
    {"mapview.exe", "Maps", 781, 0, 0},
    {"reportgen.exe", "", 138, 0, 0},
    {"hostlink.exe", "", 139, 0, 0},
    {"meterview.exe", "", 140, 0, 0},
    {"archivetool.exe", "", 142, 0, 0},
    {"dbrepair.exe", "", 143, 0, 0},
    {"smsconv.exe", "", 144, 0, 0},
    {"phonebook.exe", "", 145, 0, 0},
    {"setupcheck.exe", "", 147, 0, 0},
    {"supporttool.exe", "Support", 149, 0, 0},
};

// The position ties a key to its menu command, so the order must stay: index 3 belongs to command
// 32796 and holds 591, the key of alarmview.exe.
const int kStartMenuKeys[8] = {136, 137, 141, 591, 593, 146, 148, 781};

namespace {

// The S_ISREG test is needed because a folder can pass the X_OK check too. stat follows links, so
// a link to a regular file counts.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool EndsWithExe(const std::string& name) {
  // Without this the unsigned size() - 4 would wrap around for a shorter name.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return tail == ".exe";
}

// A table name must stay a name: nothing that climbs out of the folder.
bool IsPlainName(const std::string& name) {
  // Both separators are refused, so "..\x.exe" fails like "../x.exe"; "." and ".." hold no
  // separator and need their own tests.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::string FindProgramFile(const std::string& fileName, const std::string& subFolder) {
  if (!IsPlainName(fileName)) return std::string();
  const std::string folder = subFolder.empty() ? Ctx().programFolder : JoinPath(Ctx().programFolder, subFolder);
  std::vector<std::string> names = {fileName};
  // For "mapview.exe" the second candidate is "mapview"; the full name stays first and wins when
  // both exist.
  if (EndsWithExe(fileName)) names.push_back(fileName.substr(0, fileName.size() - 4));
  for (const std::string& n : names) {
    const std::string path = ResolvePath(JoinPath(folder, n));
    if (IsExecutableFile(path)) return path;
  }
  return std::string();
}

std::vector<std::string> CompanionArguments(const std::string& path, const CUserRights* rights) {
  std::vector<std::string> args = {path};
  // Name and password must both be non-empty, otherwise the program starts without a user.
  // LaunchCompanionProgram relies on this when it reads the password.
  if (rights && rights->GetName() && *rights->GetName() && rights->GetSecondMember() && *rights->GetSecondMember())
    args.push_back(std::string("username=") + rights->GetName());
  return args;
}

bool SpawnProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                  const std::vector<std::string>& extraEnvironment, bool searchPath) {
  // StartChild returns 0 for success, hence the comparison; the null pid pointer means the caller
  // gets no handle on the child.
  return StartChild(program, args, folder, extraEnvironment, searchPath, nullptr) == 0;
}

int StartChild(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
               const std::vector<std::string>& extraEnvironment, bool searchPath, pid_t* pidOut) {
  ProgramStart start;
  start.program = program;
  start.args = args;
  start.folder = folder;
  start.extraEnvironment = extraEnvironment;
  start.searchPath = searchPath;
  return StartProgram(start, pidOut);
}

std::optional<int> ChildExitStatus(pid_t pid) { return ProgramExitStatus(pid); }

int LaunchCompanionProgram(const std::string& fileName, const std::string& subFolder, bool start,
                           const CUserRights* rights) {
  const std::string path = FindProgramFile(fileName, subFolder);
  if (path.empty()) return 0;
  if (!start) return 1;
  std::vector<std::string> extra;
  const std::vector<std::string> args = CompanionArguments(path, rights);
  // More than one argument means CompanionArguments found a name and a password, so rights is not
  // null here.
  if (args.size() > 1) extra.push_back(std::string(kPasswordVariable) + "=" + rights->GetSecondMember());
  const bool ok = SpawnProgram(path, args, FolderPart(path), extra);
  // Runs before the result is looked at, so the local password entry is overwritten after a failed
  // start as well.
  for (std::string& e : extra) std::fill(e.begin(), e.end(), '\0');
  // Only a failed start is reported; a program that was not found returned 0 above without a
  // message.
  if (!ok) Ctx().Report(ReportLevel::Warning, "The program " + path + " could not be started.");
  return ok ? 1 : 0;
}

int FindCompanionProgram(int key, bool start, const CUserRights* rights) {
  const CompanionProgram* row = nullptr;
  for (const CompanionProgram& p : kCompanionPrograms)
    if (p.key == key) row = &p;  // the later row of a shared key
  if (!row) return 0;
  return LaunchCompanionProgram(row->fileName, row->subFolder, start, rights);
}

}  // namespace dh
