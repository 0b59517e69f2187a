// The simulated GSM modem as COM1 of a program folder, and the PDUs it was given to send.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/comms/sim_test_util.h"
#include "tests/test_util.h"

namespace dh::test {

// Starts the simulated GSM modem holding the messages of the file given as COM1 of the
// program folder: what it is given to send is appended to folder/sent.txt, one PDU a line.
// extraArgs go to the modem as they stand.
inline bool StartSimGsmWithFile(sim::PeerProcess& modem, const std::string& folder, const std::string& messagesFile,
                                const std::vector<std::string>& extraArgs = {}) {
  std::vector<std::string> args = {"--messages", messagesFile, "--sent-file", folder + "/sent.txt", "--max-seconds",
                                   "180"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (!sim::StartPeer(modem, "sim_gsm", std::move(args))) return false;
  std::filesystem::create_directories(folder + "/devices");
  std::filesystem::create_symlink(modem.path(), folder + "/devices/com1");
  return true;
}

// The same with the messages given, one a line (kept in folder/modem.txt).
inline bool StartSimGsm(sim::PeerProcess& modem, const std::string& folder, const std::vector<std::string>& modemLines) {
  std::string lines;
  for (const auto& l : modemLines) lines += l + "\n";
  WriteFileBytes(folder + "/modem.txt", lines);
  return StartSimGsmWithFile(modem, folder, folder + "/modem.txt");
}

// The PDUs the simulated modem was given to send, in order.
inline std::vector<std::string> SimGsmSentPdus(const std::string& folder) {
  std::vector<std::string> pdus;
  const std::string sent = ReadFileBytes(folder + "/sent.txt");
  for (size_t start = 0, nl; (nl = sent.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) pdus.push_back(sent.substr(start, nl - start));
  return pdus;
}

}  // namespace dh::test
