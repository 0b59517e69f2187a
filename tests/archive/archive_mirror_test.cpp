// Mirroring a logger: records and folders in a real data folder and mirror folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "archive/archive_mirror.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/unattended.h"
#include "tests/core/logger_record_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// What reaches the event log's recorder while it lives.
struct RecordedFailures {
  explicit RecordedFailures(std::vector<std::string>& into) {
    SetFailureRecorder([&into](const std::string& text) { into.push_back(text); });
  }
  ~RecordedFailures() { SetFailureRecorder(nullptr); }
};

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
  std::vector<std::string> recorded;
  const RecordedFailures failures(recorded);
  EXPECT_FALSE(MirrorLogger(mirror_.path(), "1234567"));
  EXPECT_EQ(test::ReadFileBytes(to + "/A0001001.01D"), "data one");
  EXPECT_TRUE(fs::exists(to + "/R1234567.rdo"));
  EXPECT_TRUE(reports_.empty());
  EXPECT_GT(Recorded(), 0u);
  // The event log hears of it too.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_NE(recorded[0].find("1234567"), std::string::npos) << recorded[0];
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

// Two installations standing in for each other: each one's mirror is the other's data
// folder, which holds a logger database and logger folders of its own. Neither has a zone
// database, as with every installation whose loggers were entered here (only a
// configuration reply writes zone records). Each logger folder reaches the mirror whole,
// judged file by file against the source.
class FailoverLayoutMirror : public test::LoggerRecordEnv {
 protected:
  static void AddLoggerTo(const std::string& data, const std::string& id, const std::string& bytes) {
    CRecordDb db;
    db.OpenLoggerDb(data, false);
    if (!fs::exists(db.IndexPath())) db.Create(4, 3);
    CLoggerRecord r;
    InitLoggerRecord(r);
    r.SetText(1, 8, id);
    ASSERT_EQ(db.WriteLoggerRecord(r.data(), id, "site " + id, true), kRecordOk);
    const std::string folder = data + "/R" + id.substr(0, 4) + "___/R" + id;
    fs::create_directories(folder);
    test::WriteFileBytes(folder + "/A0001001.01D", bytes);
    test::WriteFileBytes(folder + "/R" + id + ".acl", "state " + id);
  }
  // Every file of the source folder, by name, with its bytes: what the mirror must hold.
  static std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) out[e.path().filename().string()] = test::ReadFileBytes(e.path().string());
    return out;
  }
  test::TempDir partner_;
};

TEST_F(FailoverLayoutMirror, EachLoggerFolderIsMirroredWithoutZoneRecords) {
  InstallLoggerRecordUpgrader();
  std::vector<std::string> recorded;
  const RecordedFailures failures(recorded);
  for (const char* id : {"DM00001", "DM00002"}) {
    AddLoggerTo(DataFolder(), id, std::string("ours ") + id);
    AddLoggerTo(partner_.path(), id, std::string("partner's ") + id);
  }
  AddLoggerTo(partner_.path(), "DM00009", "only the partner's");
  {
    CNamedRecordStore ownZones(DataFolder(), "zonedb");
    uint8_t zone[kZoneRecordSize] = {};
    ASSERT_NE(ReadZoneRecord(ownZones, "DM00", zone), kRecordOk);
  }
  for (const char* id : {"DM00001", "DM00002"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(MirrorLogger(partner_.path(), id));
    const std::string folder = std::string("/RDM00___/R") + id;
    EXPECT_EQ(Files(partner_.path() + folder), Files(DataFolder() + folder));
    // Run again over a mirror that has the folder: the swap.
    test::WriteFileBytes(DataFolder() + folder + "/A0001001.02D", "newer");
    EXPECT_TRUE(MirrorLogger(partner_.path(), id));
    EXPECT_EQ(Files(partner_.path() + folder), Files(DataFolder() + folder));
  }
  EXPECT_TRUE(recorded.empty()) << recorded.front();
  // The zone record the mirror got names the zone, and the partner's own logger stays.
  CNamedRecordStore zones(partner_.path(), "zonedb");
  uint8_t zone[kZoneRecordSize] = {};
  ASSERT_EQ(ReadZoneRecord(zones, "DM00", zone), kRecordOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(zone), "DM00");
  EXPECT_EQ(test::ReadFileBytes(partner_.path() + "/RDM00___/RDM00009/A0001001.01D"), "only the partner's");
  SetLoggerRecordUpgrader(nullptr);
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
