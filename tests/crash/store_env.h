// The program's surroundings for a store working in one folder: the folder is the program
// folder and the data folder, in virtual time.
#pragma once

#include <string>

#include "core/config.h"
#include "platform/context.h"

namespace dh::crash {

class StoreEnv {
 public:
  explicit StoreEnv(const std::string& folder) : scope_(ctx_), config_(folder) {
    ctx_.programFolder = folder;
    config_.SetDefaults();
    config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, folder);
    config_.SetIdPartWidths(4, 3);
    SetConfig(&config_);
  }
  ~StoreEnv() { SetConfig(nullptr); }
  StoreEnv(const StoreEnv&) = delete;
  StoreEnv& operator=(const StoreEnv&) = delete;

 private:
  VirtualContext ctx_;
  ScopedContext scope_;
  CConfig config_;
};

}  // namespace dh::crash
