// An installation for one benchmark run: the program and data folder in a scratch folder,
// a virtual clock, and the default configuration with a site identity; and a call list
// that holds one logger's entry.
#pragma once

#include <functional>
#include <string>

#include "bench/bench_folder.h"
#include "core/config.h"
#include "messages/message_service.h"
#include "platform/context.h"

namespace dh::bench {

struct Site {
  Site() : scope(ctx), config(folder.path()) {
    ctx.programFolder = folder.path();
    config.SetDefaults();
    config.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, folder.path());
    config.GetRecord().SetText(cfg::kSiteIdentity, 20, "BENCH");
    SetConfig(&config);
  }
  ~Site() { SetConfig(nullptr); }
  Folder folder;
  VirtualContext ctx;
  ScopedContext scope;
  CConfig config;
};

class OneEntryCalls : public IMessageCallList {
 public:
  OneEntryCalls(const std::string& loggerId, const std::string& number) {
    entry.LoggerId = loggerId;
    entry.SmsNumber = number;
  }
  void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
  CallEntry* FindEntry(const std::function<bool(const CallEntry&)>& test) override {
    return test(entry) ? &entry : nullptr;
  }
  CallEntry entry;
};

}  // namespace dh::bench
