// A configuration whose data folder is a fresh folder, a site identity, a virtual clock and
// a text table with the message texts, for the message store tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/language_text.h"
#include "messages/sms_record.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh::test {

// Tests derive from this fixture to run store code against two separate temporary folders, one as
// program folder and one as data folder. The constructor fills the configuration and text table
// before publishing each through its global setter, and the destructor withdraws both.
class SmsStoreEnv : public ::testing::Test {
 protected:
  SmsStoreEnv() : scope_(ctx_), config_(dir_.path()) {
    ctx_.programFolder = dir_.path();
    config_.SetDefaults();
    ConfigRecord& r = config_.GetRecord();
    r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_.path());
    r.SetText(cfg::kSiteIdentity, 20, kSite);
    SetConfig(&config_);
    texts_.Load({{"no-such-word-file", 0, 1300}});
    for (const auto& [n, t] : kTexts) texts_.StoreText(t, int(std::string(t).size()), n);
    SetTexts(&texts_);
  }
  // Runs before the members are destroyed, so neither global setter is left pointing at a dead
  // object.
  ~SmsStoreEnv() override {
    SetTexts(nullptr);
    SetConfig(nullptr);
  }

  const std::string& DataFolder() const { return data_.path(); }
  std::string DataPath(const std::string& name) const { return data_ / name; }

  // The live 220-byte records of a store file, in file order.
  template <class Store>
  static std::vector<SmsRecord> ReadAll(Store& store) {
    std::vector<SmsRecord> out;
    SmsRecord r;
    // A negative position ends the loop, so a negative first read gives an empty vector. The one
    // buffer is refilled on each pass, and push_back keeps a copy.
    for (int64_t at = store.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
         at = store.ReadNext(r.Bytes(), SmsRecord::Size()))
      out.push_back(r);
    return out;
  }

  static constexpr const char kSite[] = "North-Site 1";
  // Number first, then text; the constructor passes them on the other way round, so 754 becomes
  // StoreText("GSM Modem", 9, 754), the length leaving out the terminator.
  static inline const std::vector<std::pair<int, const char*>> kTexts = {
      {754, "GSM Modem"},        {755, "Text File"},        {756, "FTP SMS File"},
      {757, "Other Source"},     {759, "Reprocessed"},      {1048, "Pending"},
      {1049, "Processed OK"},    {1050, "Number Not Found"}, {1051, "Unknown Error"},
      {1052, "Data Length Error"}, {1053, "Unrecognised Data Type"}, {1088, "Checksum Error"},
      {1090, "Logger Time Error"}, {1091, "Logger Channels Error"}, {1226, "FTP Upload Error"},
      {1232, "Missing Setup File"}, {1234, "Interval Error"}, {1243, "Another Source"},
      {1244, "GPRS Unit"},       {1249, "Message Error"}};

  // Declaration order matters: config_ is built from dir_'s path and scope_ from ctx_, so each
  // must follow what it uses.
  TempDir dir_;
  TempDir data_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CConfig config_;
  CLanguageText texts_;
};

}  // namespace dh::test
