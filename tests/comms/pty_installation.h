// A real-time installation for calls over pseudo-terminals: the program folder in a
// temporary folder, the word files of the build, and a default configuration.
#pragma once

#include <memory>

#include "core/config.h"
#include "core/language_text.h"
#include "platform/context.h"
#include "tests/comms/comms_real_time.h"
#include "tests/test_util.h"

namespace dh::test {

struct PtyInstallation {
  PtyInstallation() : scope(rt) {
    rt.programFolder = dir.path();
    texts.programFileFolder = DH_RUN_DIR;
    texts.LoadStandard();
    SetTexts(&texts);
    config = std::make_unique<CConfig>(dir.path());
    config->SetDefaults();
    SetConfig(config.get());
  }
  ~PtyInstallation() {
    SetConfig(nullptr);
    SetTexts(nullptr);
  }
  PtyInstallation(const PtyInstallation&) = delete;
  PtyInstallation& operator=(const PtyInstallation&) = delete;

  RealTimeContext rt;
  ScopedContext scope;
  TempDir dir;
  CLanguageText texts;
  std::unique_ptr<CConfig> config;
};

}  // namespace dh::test
