// Fixtures for the shell tests: a program folder under a fixed time zone, with a clock
// whose wall-clock and steady parts move independently (so the wall clock can be stepped
// back or forward while the steady clock keeps counting).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/config.h"
#include "core/language_text.h"
#include "platform/context.h"
#include "tests/core/config_test_util.h"
#include "tests/test_util.h"

namespace dh::test {

class SteppedClockContext : public PlatformContext {
 public:
  int64_t UtcNow() override { return utc; }
  int64_t SteadyMs() override { return steadyMs; }
  void SleepMs(int64_t ms) override {
    steadyMs += ms;
    utc += ms / 1000;
  }
  // Both clocks forward.
  void Advance(int64_t seconds) {
    utc += seconds;
    steadyMs += seconds * 1000;
  }
  int64_t utc = 1700000000;  // 2023-11-14 22:13:20 UTC
  int64_t steadyMs = 0;
};

// A program folder with a loaded default configuration, in UTC.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : tz_("TZ", "UTC"), lang_("LC_ALL", "C"), scope_(ctx_) {
    ctx_.programFolder = dir_.path();
    ctx_.report = [this](ReportLevel, const std::string& text) { reports_.push_back(text); };
    config_ = std::make_unique<CConfig>(dir_.path());
    config_->SetDefaults();
    SetConfig(config_.get());
  }
  ~ShellTest() override { SetConfig(nullptr); }

  std::string Path(const std::string& name) const { return dir_ / name; }
  ConfigRecord& Record() { return config_->GetRecord(); }

  TempDir dir_;
  ScopedEnv tz_;
  ScopedEnv lang_;
  SteppedClockContext ctx_;
  ScopedContext scope_;
  std::unique_ptr<CConfig> config_;
  std::vector<std::string> reports_;
};

}  // namespace dh::test
