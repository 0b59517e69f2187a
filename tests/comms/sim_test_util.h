// Shared by the tests that drive the simulated peers: the tools' paths, starting a peer
// (a failure to start fails the test) and asking it something on its line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/sim_common/sim_harness.h"

namespace dh::sim {

inline std::string ToolPath(const char* name) { return std::string(DH_TOOLS_DIR) + "/" + name; }

inline bool StartPeer(PeerProcess& peer, const char* tool, std::vector<std::string> args) {
  std::string err;
  if (!peer.Start(ToolPath(tool), std::move(args), err)) {
    ADD_FAILURE() << err;
    return false;
  }
  return true;
}

// Sends a command line and returns what came back until `until` appeared.
inline std::string AskLine(PtyClient& line, const std::string& cmd, const std::string& until, int ms) {
  line.Send(cmd);
  std::string got;
  EXPECT_TRUE(line.ReadUntil(until, ms, &got)) << "sent " << cmd << ", got [" << got << "]";
  return got;
}

}  // namespace dh::sim
