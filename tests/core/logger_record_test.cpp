// The logger record: defaults of a new logger, the default-record file, the completion
// after every read, the office check, and reading old records through the database.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "tests/core/logger_record_test_util.h"

namespace dh {
namespace {

class LoggerRecordTest : public test::LoggerRecordEnv {};

TEST_F(LoggerRecordTest, NewRecordDefaults) {
  CLoggerRecord r;
  r.SetU8(20, 0x99);  // every byte is set, not only the named ones
  InitLoggerRecord(r);
  ASSERT_EQ(r.size(), 12476u);
  EXPECT_EQ(r.U8(20), 0);
  EXPECT_EQ(r.U8(0), 49);
  EXPECT_EQ(r.Identity(), "       ");
  EXPECT_EQ(r.U8(61), 1);
  EXPECT_EQ(r.I32(62), 1);
  EXPECT_EQ(r.I32(66), 1);
  EXPECT_FLOAT_EQ(r.F32(74), 1.0f);
  EXPECT_EQ(r.I32(116), 86400);
  // Next call: the start of tomorrow by the program clock.
  const int64_t now = config_.GetNowStamp();
  EXPECT_EQ(r.I32(112), now - now % 86400 + 86400);
  for (int c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(r.U8(252 + size_t(c)), 0);
    EXPECT_EQ(r.U8(284 + size_t(c)), 0);
    EXPECT_EQ(r.U8(300 + size_t(c)), 1);
    const size_t s = 348 + 90 * size_t(c);
    EXPECT_EQ(r.U8(s), 1);
    EXPECT_FLOAT_EQ(r.F32(s + 2), 1.0f);
    EXPECT_EQ(r.U8(s + 10), c == 0 ? 2 : 0);
    EXPECT_FLOAT_EQ(r.F32(s + 12), c == 0 ? 0.1f : 1.0f);
    EXPECT_EQ(r.U32(s + 62), 1u);
    EXPECT_EQ(r.I16(1788 + 32 * size_t(c) + 30), c == 0 ? 1 : 2);
    EXPECT_EQ(r.UnitName(c), c == 0 ? "unit-one" : "unit-two");
    EXPECT_FLOAT_EQ(r.F32(2300 + 38 * size_t(c) + 30), 1.0f);
  }
  EXPECT_EQ(r.Text(5584, 20), "SITE-7");
  EXPECT_EQ(r.I32(5856), 7200);
  EXPECT_EQ(r.I32(5860), 10800);
  EXPECT_EQ(r.I16(11578), 1);
  EXPECT_EQ(r.I16(11580), 1);
  EXPECT_EQ(r.U8(12322), 'X');
  EXPECT_EQ(r.U8(12323), 'Y');
  EXPECT_EQ(r.I32(12332), 86400);
  EXPECT_EQ(r.I32(12404), 7);
  EXPECT_EQ(r.Text(12457, 4).substr(0, 3), "000");
  EXPECT_FLOAT_EQ(r.F32(12460), 100.0f);
  EXPECT_EQ(r.U8(12470), '0');
  EXPECT_EQ(r.U8(12471), '1');
}

TEST_F(LoggerRecordTest, DefaultRecordFileReplacesOnlyWithWholeBlocks) {
  const std::string path = ProgramFolder() + "/defloctn.cfg";
  CLoggerRecord fromFile;
  InitLoggerRecord(fromFile);
  fromFile.SetText(9, 51, "Template site");
  std::vector<uint8_t> setupBlock(1876, 0x42);
  CArchiveFile file;
  ASSERT_EQ(file.WriteBlock(path, 112, 0, fromFile.data(), 12476, 1, true), 1);
  ASSERT_EQ(file.WriteBlock(path, 112, 1, setupBlock.data(), 1876, 1, true), 1);

  CLoggerRecord r;
  ByteRecord setup(1876);
  LoadDefaultLoggerRecord(r, &setup);
  EXPECT_EQ(r.SiteName(), "Template site");
  EXPECT_EQ(setup.U8(1000), 0x42);

  // Short blocks are damaged: the built-in defaults stay.
  std::remove(path.c_str());
  ASSERT_EQ(file.WriteBlock(path, 112, 0, fromFile.data(), 6000, 1, true), 1);
  ASSERT_EQ(file.WriteBlock(path, 112, 1, setupBlock.data(), 100, 1, true), 1);
  ByteRecord setup2(1876);
  LoadDefaultLoggerRecord(r, &setup2);
  EXPECT_EQ(r.SiteName(), "");
  EXPECT_EQ(setup2.U8(10), 0);
}

TEST_F(LoggerRecordTest, CompletionRepairsWhatOtherProgramsMayHaveStored) {
  CLoggerRecord r;
  InitLoggerRecord(r);
  std::memset(r.data() + 10340 + 41 * 4, 'N', 41);  // a name that fills its field
  r.SetF32(12460, 0.0f);
  r.SetI16(11578, -3);
  r.SetI16(11580, 0);
  r.SetU8(12470, 0);
  r.SetU8(12471, 0);
  // Type 49 takes sensor kind 2 on channels 2 and 3 (preferring 3), not on channel 0.
  r.SetU8(60, 0);
  r.SetU8(61, 2);
  // Channel 0 as a current loop whose unit block was never set up.
  r.SetU8(348 + 10, 3);
  r.SetU8(348 + 58 + 9, 7);
  CompleteLoggerRecord(r);
  EXPECT_EQ(r.ChannelName(4), std::string(40, 'N'));
  EXPECT_FLOAT_EQ(r.F32(12460), 100.0f);
  EXPECT_EQ(r.I16(11578), 1);
  EXPECT_EQ(r.I16(11580), 1);
  EXPECT_EQ(r.U8(12470), '0');
  EXPECT_EQ(r.U8(12471), '1');
  EXPECT_EQ(r.U8(60), 3);
  EXPECT_EQ(r.U32(348 + 58), 1u);
  EXPECT_EQ(r.U8(348 + 58 + 9), 0);
  EXPECT_EQ(r.U8(348 + 58 + 4), 1);

  // With gallon units the flow scale base becomes 4.
  config_.GetRecord().SetU8(cfg::kVolumeUnit, 1);
  r.SetF32(12460, -1.0f);
  CompleteLoggerRecord(r);
  EXPECT_FLOAT_EQ(r.F32(12460), 4.0f);
}

TEST_F(LoggerRecordTest, OfficeCheck) {
  const size_t f59 = FieldPos(59);
  ConfigRecord& cfg = config_.GetRecord();
  std::vector<uint8_t> names(6000, 0);
  CLoggerRecord r;
  InitLoggerRecord(r);

  cfg.SetU8(f59, 0);
  EXPECT_TRUE(LoggerHasEnabledOffice(r, names.data())) << "checking off";
  cfg.SetU8(f59, 1);
  EXPECT_TRUE(LoggerHasEnabledOffice(r, nullptr)) << "no office names";
  EXPECT_FALSE(LoggerHasEnabledOffice(r, names.data()));

  r.SetU8(11476 + 7, 1);
  cfg.SetU8(f59 + 2 + 7, 1);
  EXPECT_FALSE(LoggerHasEnabledOffice(r, names.data())) << "its only office has no name";
  std::memcpy(&names[60 * 7 + 10], "North", 5);
  EXPECT_TRUE(LoggerHasEnabledOffice(r, names.data()));
  cfg.SetU8(f59 + 2 + 7, 0);
  EXPECT_FALSE(LoggerHasEnabledOffice(r, names.data())) << "office not enabled here";
}

// A logger database of an older version with one record body stored as it is.
class OldDatabaseTest : public LoggerRecordTest {
 protected:
  void MakeDb(float format, const std::vector<uint8_t>& body) {
    CNamedRecordStore store(DataFolder(), "loggerdb");
    ASSERT_EQ(store.Create(4, 3), kRecordOk);
    ASSERT_EQ(store.Write(body.data(), body.size(), "OLD0001", "old", true, false), kRecordOk);
    // Stamp the index with the older format.
    std::fstream idx(DataFolder() + "/loggerdb.idx", std::ios::in | std::ios::out | std::ios::binary);
    uint8_t f[4];
    PutF32(f, format);
    idx.seekp(124);
    idx.write(reinterpret_cast<const char*>(f), 4);
  }
  void SetUp() override { InstallLoggerRecordUpgrader(); }
  void TearDown() override { SetLoggerRecordUpgrader(nullptr); }
};

TEST_F(OldDatabaseTest, Version100RecordIsConvertedOnKeyedReadAndIteration) {
  std::vector<uint8_t> body(844, 0);
  body[0] = 49;
  std::memcpy(&body[1], "OLD0001", 8);
  std::memcpy(&body[74], "5551234", 8);
  for (size_t k = 0; k < 7; ++k) body[214 + 90 * k + 10] = k == 1 ? 3 : 0;
  MakeDb(1.0f, body);

  CRecordDb db;
  db.OpenLoggerDb(DataFolder(), false);
  CLoggerRecord r;
  ASSERT_EQ(db.ReadLoggerRecord("OLD0001", r.data()), kRecordOk);
  EXPECT_EQ(r.Identity(), "OLD0001");
  EXPECT_EQ(r.Phone(), "5551234");
  EXPECT_EQ(r.UnitId(1), 1);
  EXPECT_EQ(r.UnitId(0), 2);
  EXPECT_EQ(r.UnitId(9), 2);

  CLoggerRecord it;
  ASSERT_EQ(db.ReadFirstLoggerRecord(it.data()), kIterRecord);
  EXPECT_EQ(it.Phone(), "5551234");
}

// A stored record shorter than its version's layout cannot be converted; iteration passes
// it over and says so, as a keyed read refuses it, rather than hand its bytes out as if
// they were in the current layout (where the old telephone text lies 4 bytes earlier).
TEST_F(OldDatabaseTest, Version100RecordShorterThanItsLayoutIsSkippedByIteration) {
  std::vector<uint8_t> shortBody(600, 0);
  std::memcpy(&shortBody[1], "OLD0001", 8);
  std::memcpy(&shortBody[74], "0123456789", 11);
  MakeDb(1.0f, shortBody);
  std::vector<uint8_t> full(844, 0);
  std::memcpy(&full[1], "OLD0002", 8);
  std::memcpy(&full[74], "5551234", 8);
  {
    CNamedRecordStore store(DataFolder(), "loggerdb");
    ASSERT_EQ(store.Write(full.data(), full.size(), "OLD0002", "old", true, false), kRecordOk);
  }

  CRecordDb db;
  db.OpenLoggerDb(DataFolder(), false);
  CLoggerRecord r;
  EXPECT_EQ(db.ReadLoggerRecord("OLD0001", r.data()), kRecordFailed);
  std::vector<std::string> phones, keys;
  std::string key;
  for (int res = db.ReadFirstLoggerRecord(r.data(), &key); res == kIterRecord;
       res = db.ReadNextLoggerRecord(r.data(), &key)) {
    keys.push_back(key);
    phones.push_back(r.Phone());
  }
  EXPECT_EQ(keys, std::vector<std::string>{"OLD0002"});
  EXPECT_EQ(phones, std::vector<std::string>{"5551234"});
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_NE(ctx_.reports[0].second.find("OLD0001"), std::string::npos);
  // Passed over, not deleted: the record is still there for whoever can mend it.
  CNamedRecordStore store(DataFolder(), "loggerdb");
  std::vector<uint8_t> raw;
  EXPECT_EQ(store.Read("OLD0001", raw), kRecordOk);
}

TEST_F(OldDatabaseTest, UnknownVersionLeavesTheCallersRecordAsItWas) {
  std::vector<uint8_t> body(12476, 0x41);
  MakeDb(2.6f, body);
  CRecordDb db;
  db.OpenLoggerDb(DataFolder(), false);
  CLoggerRecord r;
  r.SetU8(5000, 7);
  EXPECT_EQ(db.ReadLoggerRecord("OLD0001", r.data()), kRecordFailed);
  EXPECT_EQ(r.U8(5000), 7);
  EXPECT_EQ(r.U8(5001), 0);
}

TEST_F(OldDatabaseTest, ShortOldRecordIsRefused) {
  std::vector<uint8_t> body(800, 0x41);  // a version-1.00 record is 844 bytes
  MakeDb(1.0f, body);
  CRecordDb db;
  db.OpenLoggerDb(DataFolder(), false);
  CLoggerRecord r;
  r.SetU8(5000, 7);
  EXPECT_EQ(db.ReadLoggerRecord("OLD0001", r.data()), kRecordFailed);
  EXPECT_EQ(r.U8(5000), 7);
  EXPECT_EQ(r.U8(1), 0);
}

}  // namespace
}  // namespace dh
