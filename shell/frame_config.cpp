// Configuration changes made while the program runs: applied in place, or the program is
// started again.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/config.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "shell/frame_slots.h"
#include "shell/main_frame.h"

namespace dh {

using namespace frameslots;

namespace {

constexpr size_t kPortTableBytes = 3 * size_t(cfg::kPortSlots);

void LoadWithPortRule(CConfig& config) {
  config.SetDefaultsAndLoad();
  TreatOlderGsmPortsAsCurrent(config.GetRecord());
}

}  // namespace

int CMainFrame::OnConfigurationChanged() {
  const bool viewer = runMode_.mode == kRunRemoteViewer;
  {
    CConfig fresh(Config().GetProgramFolder());
    LoadWithPortRule(fresh);
    const ConfigRecord& was = Rec();
    const ConfigRecord& now = fresh.GetRecord();
    bool differs = fresh.GetDataFolder() != Config().GetDataFolder() ||
                   now.Text(cfg::kSiteIdentity, 20) != was.Text(cfg::kSiteIdentity, 20);
    if (!viewer && !differs)
      differs = !std::equal(now.data() + cfg::kPortTable, now.data() + cfg::kPortTable + kPortTableBytes,
                            was.data() + cfg::kPortTable);
    if (differs && !viewer) return 1;
  }
  const int callingOff = Rec().U8(shellcfg::kCallingOffAtStart);
  LoadWithPortRule(Config());
  OpenStatusFiles(callingOff);
  // A port's own SMS number may have changed with the rest.
  if (portState_ == 3) SetOwnSmsNumber();
  return 0;
}

std::string CMainFrame::RestartProgramPath() const {
  // The path it was started by: the link name chooses the run mode, which the kernel's
  // own link to the running file would lose.
  std::string path = Ctx().programPath;
  if (path.empty()) return {};
  auto runnable = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
  };
  if (path.find('/') == std::string::npos) {
    // Started by name: the search path found it then.
    const char* search = std::getenv("PATH");
    std::string folders = search ? search : "";
    for (size_t at = 0; at <= folders.size();) {
      const size_t end = std::min(folders.find(':', at), folders.size());
      const std::string folder = folders.substr(at, end - at);
      if (!folder.empty() && folder[0] == '/' && runnable(JoinPath(folder, path))) return JoinPath(folder, path);
      at = end + 1;
    }
    return {};
  }
  if (path[0] != '/') path = JoinPath(Ctx().programFolder, path);
  return runnable(path) ? path : std::string();
}

}  // namespace dh
