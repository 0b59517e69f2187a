// Lists of command/reply pairs run one by one by the engine's list transaction: read from
// a logger-ID list file or built for a logger-ID exchange.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dh {

struct CommandNode {
  std::string command;
  std::optional<std::string> reply;  // none: the command is only sent
  int tries = 1;
  int timeoutSeconds = 0;
};
using CommandList = std::vector<CommandNode>;

// Reads a logger-ID list file: "T<command>" lines add a node (one try, the time-out
// given), the first "R<reply>" line after one sets its reply; "<CTRL>X" in a line stands
// for the control character X - 64 and ends the line. An empty list when the file cannot
// be read or holds no command.
CommandList LoadLoggerIdList(const std::string& path, int timeoutSeconds);
// Parses the lines of such a file (the same rules, for callers that hold the text).
CommandList ParseLoggerIdList(const std::vector<std::string>& lines, int timeoutSeconds);

// The three-step exchange that wakes a logger and gives it an identity (and a text).
CommandList BuildIdCommandList(const std::string& identity, const std::optional<std::string>& text);

// The word of the GSM modem's message listing.
inline const char* GetMessageListWord() { return "+CMGL"; }

}  // namespace dh
