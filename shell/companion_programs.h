// The suite's companion programs, started from the Start menu with the logged-in user so
// that they need no second logon, and the starter this program uses to run itself again.
//
// A program is found as a regular, executable file in the program folder (or a sub-folder
// of it), by its name or, failing that, by its name without ".exe". It is started without a
// shell: its own path as the only argument, plus "username=<name>" when a user is logged
// on; the password goes in the environment (kLogonPasswordVariable), never on the command
// line, where every user of the machine could read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh {

class CUserRights;

struct CompanionProgram {
  const char* fileName;   // at most 30 characters
  const char* subFolder;  // below the program folder; empty for the program folder itself
  int16_t key;            // the launcher key, also the text of the program's menu entry
  int16_t secondText;
  int16_t flag;
};

constexpr int kCompanionProgramCount = 17;
extern const CompanionProgram kCompanionPrograms[kCompanionProgramCount];

// The launcher keys of the Start menu's commands 32793..32799 and 32814, in that order.
extern const int kStartMenuKeys[8];

// The full path of the program when found, else empty.
std::string FindProgramFile(const std::string& fileName, const std::string& subFolder);

// 1 when the program was found (and, with start, started), else 0. rights may be null.
int LaunchCompanionProgram(const std::string& fileName, const std::string& subFolder, bool start,
                           const CUserRights* rights);
// The launch for the table row with that key (the later row when two share it); 0 when
// no row has it.
int FindCompanionProgram(int key, bool start, const CUserRights* rights);

// A started program's argument vector: its path, then "username=<name>" when a user is
// logged on. The password is never part of it.
std::vector<std::string> CompanionArguments(const std::string& path, const CUserRights* rights);

// Starts program (a path) with the arguments, in folder, stdin on /dev/null, the extra
// environment entries added to ours; not waited for, reaped once ended. False when it
// could not be started.
bool SpawnProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                  const std::vector<std::string>& extraEnvironment, bool searchPath = false);

}  // namespace dh
