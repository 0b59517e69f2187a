// A data folder, a configuration with its defaults and a virtual clock for the tests of
// the record save, its side files, export names and alarm files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_record.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "tests/core/config_test_util.h"
#include "tests/test_util.h"

namespace dh::test {

class SideFilesEnv : public ::testing::Test {
 protected:
  explicit SideFilesEnv(const char* tz = "UTC")
      : tz_("TZ", tz), lang_("LC_ALL", "C"), scope_(ctx_), config_(dir_.path()) {
    ctx_.programFolder = dir_.path();
    // The defaults put the data folder and every export folder under the program folder.
    config_.SetDefaults();
    data_ = config_.GetDataFolder();
    std::filesystem::create_directories(MapStoredPath(data_));
    config_.SetIdPartWidths(4, 3);
    SetConfig(&config_);
    texts_.Load({{"no-such-word-file", 0, 1257}});
    SetTexts(&texts_);
  }
  ~SideFilesEnv() override {
    SetTexts(nullptr);
    SetConfig(nullptr);
  }

  void SetText(int number, const std::string& text) { texts_.StoreText(text.data(), text.size(), number); }
  const std::string& DataFolder() const { return data_; }
  ConfigRecord& Record() { return config_.GetRecord(); }

  // Names of the files in a folder, sorted.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  ScopedEnv tz_;
  ScopedEnv lang_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CConfig config_;
  CLanguageText texts_;
  std::string data_;
};

// A logger record of the current layout with an identity and a site name.
inline CLoggerRecord MakeLoggerRecord(const std::string& identity, const std::string& site, int type = 50) {
  CLoggerRecord r;
  r.SetU8(lrec::kTypeCode, uint8_t(type));
  r.SetText(lrec::kIdentity, lrec::kIdentityWidth, identity);
  r.SetText(lrec::kSiteName, lrec::kSiteNameWidth, site);
  return r;
}

}  // namespace dh::test
