// Mirroring a logger: records and folders in a real data folder and mirror folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "archive/archive_mirror.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "tests/core/logger_record_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

class MirrorTest : public test::LoggerRecordEnv {
 protected:
  void SetUp() override {
    InstallLoggerRecordUpgrader();
    ctx_.report = [this](ReportLevel, const std::string& text) { reports_.push_back(text); };
    CNamedRecordStore zones(DataFolder(), "zonedb");
    zones.Create(4, 3);
    uint8_t zone[kZoneRecordSize] = {};
    std::string("1234").copy(reinterpret_cast<char*>(zone), 4);
    ASSERT_EQ(WriteZoneRecord(zones, zone, "1234", "north", true), kRecordOk);
    AddLogger("1234567", "site A");
    source_ = DataFolder() + "/R1234___/R1234567";
    fs::create_directories(source_ + "/sub");
    Put(source_ + "/A0001001.01D", "data one");
    Put(source_ + "/R1234567.rdo", "setup");
    Put(source_ + "/noext", "not a file of the archive");
    Put(source_ + "/sub/A0001001.02D", "deeper");
  }
  void TearDown() override { SetLoggerRecordUpgrader(nullptr); }

  void AddLogger(const std::string& id, const std::string& site) {
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    db.Create(4, 3);
    CLoggerRecord r;
    InitLoggerRecord(r);
    r.SetText(1, 8, id);
    ASSERT_EQ(db.WriteLoggerRecord(r.data(), id, site, true), kRecordOk);
  }
  static void Put(const std::string& path, const std::string& bytes) { test::WriteFileBytes(path, bytes); }
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Lines of the file-error log: a failed run is recorded there, never put to the operator.
  static size_t Recorded() {
    const std::string b = test::ReadFileBytes(Ctx().programFolder + "/FileErrors.txt");
    return size_t(std::count(b.begin(), b.end(), '\n'));
  }

  test::TempDir mirror_;
  std::string source_;
  std::vector<std::string> reports_;
};

TEST_F(MirrorTest, NewLoggerGetsItsRecordsAndFolders) {
  EXPECT_TRUE(MirrorLogger(mirror_.path(), "1234567"));
  const std::string to = mirror_.path() + "/R1234___/R1234567";
  // Only files directly in the logger folder whose names have an extension.
  EXPECT_EQ(Names(to), (std::vector<std::string>{"A0001001.01D", "R1234567.rdo"}));
  EXPECT_EQ(test::ReadFileBytes(to + "/A0001001.01D"), "data one");
  EXPECT_EQ(Names(mirror_.path() + "/R1234___"), (std::vector<std::string>{"R1234567"}));
  CNamedRecordStore zones(mirror_.path(), "zonedb");
  uint8_t zone[kZoneRecordSize];
  EXPECT_EQ(ReadZoneRecord(zones, "1234", zone), kRecordOk);
  CRecordDb loggers;
  loggers.OpenLoggerDb(mirror_.path(), false);
  std::vector<uint8_t> record(kLoggerRecordSize);
  EXPECT_EQ(loggers.ReadLoggerRecord("1234567", record.data()), kRecordOk);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(MirrorTest, KnownLoggerIsSwappedIn) {
  ASSERT_TRUE(MirrorLogger(mirror_.path(), "1234567"));
  const std::string to = mirror_.path() + "/R1234___/R1234567";
  Put(to + "/stale.01D", "only in the mirror");
  Put(source_ + "/A0001001.01D", "data two");
  EXPECT_TRUE(MirrorLogger(mirror_.path(), "1234567"));
  EXPECT_EQ(Names(to), (std::vector<std::string>{"A0001001.01D", "R1234567.rdo"}));
  EXPECT_EQ(test::ReadFileBytes(to + "/A0001001.01D"), "data two");
  // Neither the old folder (B) nor the copy under construction (T) stays behind.
  EXPECT_EQ(Names(mirror_.path() + "/R1234___"), (std::vector<std::string>{"R1234567"}));
}

TEST_F(MirrorTest, UnreadableSourceFileLeavesTheOldMirrorWhole) {
  ASSERT_TRUE(MirrorLogger(mirror_.path(), "1234567"));
  const std::string to = mirror_.path() + "/R1234___/R1234567";
  ASSERT_EQ(::symlink((source_ + "/gone").c_str(), (source_ + "/A0001001.03D").c_str()), 0);
  Put(source_ + "/A0001001.01D", "data two");
  EXPECT_FALSE(MirrorLogger(mirror_.path(), "1234567"));
  EXPECT_EQ(test::ReadFileBytes(to + "/A0001001.01D"), "data one");
  EXPECT_TRUE(fs::exists(to + "/R1234567.rdo"));
  EXPECT_TRUE(reports_.empty());
  EXPECT_GT(Recorded(), 0u);
}

TEST_F(MirrorTest, MirrorInsideOrAroundTheDataFolderIsRefused) {
  for (const std::string& folder : {DataFolder(), DataFolder() + "/mirror", fs::path(DataFolder()).parent_path().string()}) {
    SCOPED_TRACE(folder);
    const size_t before = Recorded();
    EXPECT_FALSE(MirrorLogger(folder, "1234567"));
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(Recorded(), before + 1);
  }
  EXPECT_FALSE(fs::exists(DataFolder() + "/mirror"));
  EXPECT_EQ(test::ReadFileBytes(source_ + "/A0001001.01D"), "data one");
}

TEST(MirrorNames, WhatCountsAsAFile) {
  EXPECT_TRUE(IsMirroredFileName("A0001001.01D"));
  EXPECT_TRUE(IsMirroredFileName("a.b"));
  EXPECT_FALSE(IsMirroredFileName("noext"));
  EXPECT_FALSE(IsMirroredFileName("ends."));
  EXPECT_FALSE(IsMirroredFileName(".hidden.txt"));
}

}  // namespace
}  // namespace dh
