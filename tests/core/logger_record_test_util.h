// A configuration and a virtual clock for the logger record, folder and setup-file tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/language_text.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh::test {

class LoggerRecordEnv : public ::testing::Test {
 protected:
  LoggerRecordEnv() : scope_(ctx_), config_(dir_.path()) {
    ctx_.programFolder = dir_.path();
    config_.SetDefaults();
    ConfigRecord& r = config_.GetRecord();
    r.SetU8(FieldPos(19), 49);  // new loggers are of type 49
    r.SetText(FieldPos(22), FieldSize(22), "SITE-7");
    r.SetU8(FieldPos(65), 'X');
    r.SetU8(FieldPos(65) + 1, 'Y');
    r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_.path());
    config_.SetIdPartWidths(4, 3);
    SetConfig(&config_);
    // The two unit names new records take.
    texts_.Load({{"no-such-word-file", 0, 100}});
    texts_.StoreText("unit-one", 8, 60);
    texts_.StoreText("unit-two", 8, 61);
    SetTexts(&texts_);
  }
  ~LoggerRecordEnv() override {
    SetTexts(nullptr);
    SetConfig(nullptr);
  }

  const std::string& DataFolder() const { return data_.path(); }
  const std::string& ProgramFolder() const { return dir_.path(); }

  TempDir dir_;
  TempDir data_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CConfig config_;
  CLanguageText texts_;
};

}  // namespace dh::test
