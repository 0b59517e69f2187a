// The logger commands the operator keeps in "smscommands.txt" (program folder): one
// command a line, a ';', then its description (which may hold further ';').
#pragma once

#include <string>
#include <vector>

namespace dh {

constexpr const char kSmsCommandsFileName[] = "smscommands.txt";
// A line keeps at most this many characters; the rest of a longer line is dropped.
constexpr size_t kSmsCommandLineMax = 998;
// No more of the file is read than this.
constexpr size_t kSmsCommandsReadMax = 1 << 20;

struct SmsCommand {
  std::string command;
  std::string description;
  bool operator==(const SmsCommand&) const = default;
};

// The commands of the file in file order; blank lines are left out, a line without ';'
// gives an empty command and description. A missing file gives none.
std::vector<SmsCommand> LoadSmsCommands(const std::string& path);
// The file in the program folder.
std::string SmsCommandsPath();

}  // namespace dh
