/*
 * Reads the operator's command file into memory and cuts it into lines, each split at its first
 * ';' into command and description.
 */
#include "dialogs/sms_commands.h"

#include <cstdio>
#include <memory>

#include "platform/context.h"
#include "platform/paths.h"

namespace dh {

std::vector<SmsCommand> LoadSmsCommands(const std::string& path) {
  std::vector<SmsCommand> commands;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(ResolvePath(path).c_str(), "rb"), std::fclose);
  if (!f) return commands;
  std::string data(kSmsCommandsReadMax, '\0');
  data.resize(std::fread(data.data(), 1, data.size(), f.get()));

  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    // For a last line without a newline this lands past the end and stops the loop.
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // The cut comes before the search for ';', so a line whose first ';' lies beyond 998
    // characters counts as one without.
    if (line.size() > kSmsCommandLineMax) line.resize(kSmsCommandLineMax);
    if (line.empty()) continue;
    const size_t semi = line.find(';');
    if (semi == std::string::npos)
      commands.push_back({});
    else
      commands.push_back({line.substr(0, semi), line.substr(semi + 1)});
  }
  return commands;
}

std::string SmsCommandsPath() { return JoinPath(Ctx().programFolder, kSmsCommandsFileName); }

}  // namespace dh
