#include "core/named_record_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/named_record_index.h"
#include "platform/context.h"
#include "tests/core/named_record_test_util.h"

namespace dh {
namespace {

using test::Body;
using test::FileI32;
using test::FileSizeOf;
using test::PatchFile;

class NamedRecordStoreTest : public ::testing::Test {
 protected:
  NamedRecordStoreTest() : scope_(ctx_) {
    ctx_.programFolder = dir_ / "prog";
    db_ = dir_ / "db";
    std::filesystem::create_directories(db_);
    std::filesystem::create_directories(ctx_.programFolder);
    store_.OpenAt(db_, "loggerdb");
    EXPECT_EQ(store_.Create(4, 3), kRecordOk);
  }
  std::string F(const std::string& ext) const { return db_ + "/loggerdb." + ext; }
  int Put(const std::string& key, const std::vector<uint8_t>& body, const std::string& desc = "site") {
    return store_.Write(body.data(), body.size(), key, desc, true, true);
  }
  std::vector<uint8_t> Get(const std::string& key) {
    std::vector<uint8_t> b;
    store_.Read(key, b);
    return b;
  }
  // Keys of the live records in index order, by iteration.
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    std::vector<uint8_t> buf(200000);
    std::string key;
    for (int r = store_.LoadAll(buf.data(), buf.size(), nullptr, &key); r == kIterRecord;
         r = store_.ReadNextCached(buf.data(), buf.size(), nullptr, &key))
      keys.push_back(key);
    return keys;
  }

  test::TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
  std::string db_;
  CNamedRecordStore store_;
};

TEST_F(NamedRecordStoreTest, CreateWritesThreeHeaders) {
  for (const char* ext : {"idx", "nmx", "000"}) {
    const std::string s = test::ReadFileBytes(F(ext));
    ASSERT_EQ(s.size(), kDbHeaderSize) << ext;
    EXPECT_EQ(std::string(s.c_str()), "loggerdb");
    EXPECT_EQ(s[122], 4);
    EXPECT_EQ(s[123], 3);
    EXPECT_EQ(GetF32(reinterpret_cast<const uint8_t*>(s.data()) + 124), 3.1f);
    EXPECT_EQ(FileI32(F(ext), 128), 132);
  }
  EXPECT_GE(GetDbChangeStamp(db_, "loggerdb"), 0);
  EXPECT_EQ(store_.Create(4, 3), kRecordFailed);  // data file 000 exists
  int version = 0, current = 0, w1 = 0, w2 = 0;
  EXPECT_EQ(store_.ReadHeader(&version, &current, &w1, &w2), 1);
  EXPECT_EQ(version, 310);
  EXPECT_EQ(current, 310);
  EXPECT_EQ(w1, 4);
  EXPECT_EQ(w2, 3);
}

TEST_F(NamedRecordStoreTest, WriteReadReplaceAndList) {
  ASSERT_EQ(Put("ABC1234", Body(100, 1), "first"), kRecordOk);
  ASSERT_EQ(Put("XYZ0001", Body(100, 2)), kRecordOk);
  ASSERT_EQ(Put("Q1", Body(50, 3)), kRecordOk);
  EXPECT_EQ(Get("abc1234"), Body(100, 1));  // keys match without regard to case
  EXPECT_EQ(Get("XYZ0001"), Body(100, 2));
  EXPECT_EQ(Get("q1"), Body(50, 3));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"ABC1234", "XYZ0001", "Q1"}));

  // A replacement of the same length goes into the record's own slot: nothing grows.
  const size_t dataSize = FileSizeOf(F("000")), indexSize = FileSizeOf(F("idx")), descSize = FileSizeOf(F("nmx"));
  ASSERT_EQ(Put("abc1234", Body(100, 9), "renamed"), kRecordOk);
  ASSERT_EQ(Put("XYZ0001", Body(60, 4)), kRecordOk);  // shorter: its slot too
  EXPECT_EQ(FileSizeOf(F("000")), dataSize);
  EXPECT_EQ(FileSizeOf(F("idx")), indexSize);
  EXPECT_EQ(FileSizeOf(F("nmx")), descSize);
  EXPECT_EQ(Get("ABC1234"), Body(100, 9));
  EXPECT_EQ(Get("XYZ0001"), Body(60, 4));
  EXPECT_EQ(Get("Q1"), Body(50, 3));
  const std::string nmx = test::ReadFileBytes(F("nmx"));
  EXPECT_EQ(std::string(nmx.c_str() + kDbHeaderSize), "renamed");
  EXPECT_EQ(Keys(), (std::vector<std::string>{"abc1234", "XYZ0001", "Q1"}));  // order kept
  // The data file's header keeps its total length.
  EXPECT_EQ(FileI32(F("000"), 128), int32_t(FileSizeOf(F("000"))));
}

TEST_F(NamedRecordStoreTest, LongerReplacementNeverOverwritesItsNeighbour) {
  ASSERT_EQ(Put("AAAA001", Body(100, 1)), kRecordOk);
  ASSERT_EQ(Put("BBBB002", Body(100, 2)), kRecordOk);
  ASSERT_EQ(Put("AAAA001", Body(150, 5)), kRecordOk);
  EXPECT_EQ(Get("BBBB002"), Body(100, 2));
  EXPECT_EQ(Get("AAAA001"), Body(150, 5));
  // The old slot is deleted and the longer body appended under a new entry.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"BBBB002", "AAAA001"}));
  EXPECT_EQ(FileSizeOf(F("idx")), kDbHeaderSize + 3 * kIndexEntrySize);
  const std::string idx = test::ReadFileBytes(F("idx"));
  EXPECT_EQ(idx[kDbHeaderSize + kIdxDeleted], 1);
  EXPECT_EQ(idx[kDbHeaderSize + 2 * kIndexEntrySize + kIdxDeleted], 0);
  // A new key of the old length takes the deleted slot.
  const size_t dataSize = FileSizeOf(F("000"));
  ASSERT_EQ(Put("CCCC003", Body(100, 3)), kRecordOk);
  EXPECT_EQ(FileSizeOf(F("000")), dataSize);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"CCCC003", "BBBB002", "AAAA001"}));
}

TEST_F(NamedRecordStoreTest, DeletedSlotIsReusedByABodyOfItsLength) {
  ASSERT_EQ(Put("AAAA001", Body(100, 1)), kRecordOk);
  ASSERT_EQ(Put("BBBB002", Body(100, 2)), kRecordOk);
  ASSERT_EQ(store_.Delete("aaaa001"), kRecordOk);
  EXPECT_TRUE(Get("AAAA001").empty());
  EXPECT_EQ(store_.Delete("AAAA001"), kRecordFailed);  // no live entry left
  const size_t dataSize = FileSizeOf(F("000")), indexSize = FileSizeOf(F("idx"));
  ASSERT_EQ(Put("CCCC003", Body(100, 3), "third"), kRecordOk);
  EXPECT_EQ(FileSizeOf(F("000")), dataSize);
  EXPECT_EQ(FileSizeOf(F("idx")), indexSize);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"CCCC003", "BBBB002"}));
  // A body of another length is appended.
  ASSERT_EQ(store_.Delete("BBBB002"), kRecordOk);
  ASSERT_EQ(Put("DDDD004", Body(99, 4)), kRecordOk);
  EXPECT_GT(FileSizeOf(F("000")), dataSize);
}

TEST_F(NamedRecordStoreTest, EmptyMissingAndDamaged) {
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(store_.LoadAll(buf.data(), buf.size()), kIterEnd);
  EXPECT_EQ(store_.Read("ABC1234", buf.data(), buf.size()), kRecordFailed);
  EXPECT_EQ(store_.Delete("ABC1234"), kRecordFailed);

  ASSERT_EQ(Put("AAAA001", Body(40, 1)), kRecordOk);
  ASSERT_EQ(Put("BBBB002", Body(40, 2)), kRecordOk);
  ASSERT_EQ(Put("CCCC003", Body(40, 3)), kRecordOk);
  // Damage one byte of the second body: skipped by iteration, refused by key.
  const size_t second = kDbHeaderSize + (kRecordHeaderSize + 40) + kRecordHeaderSize + 5;
  PatchFile(F("000"), second, {0xEE});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"AAAA001", "CCCC003"}));
  EXPECT_EQ(store_.Read("BBBB002", buf.data(), buf.size()), kRecordFailed);
  // A buffer shorter than the body is refused.
  EXPECT_EQ(store_.Read("AAAA001", buf.data(), 39), kRecordFailed);

  std::filesystem::remove(F("idx"));
  EXPECT_EQ(store_.LoadAll(buf.data(), buf.size()), kIterNoIndex);
  EXPECT_EQ(Put("DDDD004", Body(40, 4)), kRecordFailed);
  int version = 0;
  EXPECT_EQ(store_.ReadHeader(&version, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(version, -100);
}

TEST_F(NamedRecordStoreTest, KeysOutsideTheIndexFieldAreRefused) {
  EXPECT_EQ(Put("", Body(10, 1)), kRecordFailed);
  EXPECT_EQ(Put("ABCD1234", Body(10, 1)), kRecordFailed);  // 8 characters leave no NUL
  EXPECT_EQ(Put(std::string("AB\0CD", 5), Body(10, 1)), kRecordOk);  // stops at the NUL
  EXPECT_EQ(Get("AB"), Body(10, 1));
}

TEST_F(NamedRecordStoreTest, RollsOverToTheNextDataFile) {
  for (int i = 0; i < 12; ++i) ASSERT_EQ(Put("R" + std::to_string(100 + i), Body(100000, uint8_t(i))), kRecordOk);
  ASSERT_TRUE(std::filesystem::exists(F("001")));
  EXPECT_FALSE(std::filesystem::exists(F("002")));
  EXPECT_GE(FileI32(F("000"), 128), kDataFileRollSize);
  const std::string h = test::ReadFileBytes(F("001"));
  EXPECT_EQ(std::string(h.c_str()), "loggerdb");
  EXPECT_EQ(h[122], 0);  // widths only in data file 000
  EXPECT_EQ(h[123], 0);
  EXPECT_EQ(FileI32(F("001"), 128), int32_t(kDbHeaderSize + kRecordHeaderSize + 100000));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Get("R" + std::to_string(100 + i)), Body(100000, uint8_t(i))) << i;
  EXPECT_EQ(Keys().size(), 12u);
}

TEST_F(NamedRecordStoreTest, EmptyDataFileOfAKilledRollOverTakesTheNextRecord) {
  // A write that rolls over makes the new data file before its journal: killed between,
  // it leaves the file empty. The next write fills it rather than fail on it for good.
  ASSERT_EQ(Put("R100", Body(100, 1)), kRecordOk);
  test::WriteFileBytes(F("001"), "");
  IndexCache::ForgetAll();
  ASSERT_EQ(Put("R101", Body(100, 2)), kRecordOk);
  EXPECT_EQ(std::string(test::ReadFileBytes(F("001")).c_str()), "loggerdb");
  EXPECT_EQ(FileI32(F("001"), 128), int32_t(kDbHeaderSize + kRecordHeaderSize + 100));
  EXPECT_FALSE(std::filesystem::exists(F("002")));
  EXPECT_EQ(Get("R100"), Body(100, 1));
  EXPECT_EQ(Get("R101"), Body(100, 2));
}

TEST_F(NamedRecordStoreTest, DataFile999IsNeverFollowed) {
  // Files 001..999 exist and are full; appends keep going into 999.
  for (int n = 0; n <= 999; ++n) {
    char ext[8];
    std::snprintf(ext, sizeof ext, "%03d", n);
    const auto h = BuildDbHeader("loggerdb", 0, 0, int32_t(kDataFileRollSize));
    test::WriteFileBytes(F(ext), std::string(reinterpret_cast<const char*>(h.data()), h.size()));
  }
  ASSERT_EQ(Put("AAAA001", Body(30, 1)), kRecordOk);
  ASSERT_EQ(Put("BBBB002", Body(30, 2)), kRecordOk);
  EXPECT_FALSE(std::filesystem::exists(F("1000")));
  EXPECT_EQ(FileSizeOf(F("999")), kDbHeaderSize + 2 * (kRecordHeaderSize + 30));
  EXPECT_EQ(Get("BBBB002"), Body(30, 2));
}

TEST_F(NamedRecordStoreTest, OlderVersionsAreReadOnlyAndCarryNoWidths) {
  PatchFile(F("idx"), kHdrVersion, test::F32(2.1f));
  PatchFile(F("idx"), kHdrWidth1, {9, 9});
  int version = 0, current = 0, w1 = 0, w2 = 0;
  EXPECT_EQ(store_.ReadHeader(&version, &current, &w1, &w2), 1);
  EXPECT_EQ(version, 210);
  EXPECT_EQ(w1, 4);
  EXPECT_EQ(w2, 3);
  const auto body = Body(20, 1);
  EXPECT_EQ(store_.Write(body.data(), body.size(), "OLD0001", "", true, true), kRecordFailed);
  ASSERT_EQ(store_.Write(body.data(), body.size(), "OLD0001", "", true, false), kRecordOk);
  std::vector<uint8_t> buf(20);
  int stored = 0;
  EXPECT_EQ(store_.ReadVersioned("OLD0001", buf.data(), buf.size(), &stored, &current), kRecordFailed);
  EXPECT_EQ(stored, 210);
  EXPECT_EQ(store_.StoredVersion(), 210);
  EXPECT_EQ(store_.Read("OLD0001", buf.data(), buf.size()), kRecordOk);
}

// Files that are short, crafted or inconsistent are refused and never read past.
TEST_F(NamedRecordStoreTest, CraftedFilesAreRefused) {
  ASSERT_EQ(Put("AAAA001", Body(40, 1)), kRecordOk);
  ASSERT_EQ(Put("BBBB002", Body(40, 2)), kRecordOk);
  const std::string goodIndex = test::ReadFileBytes(F("idx"));
  const size_t e0 = kDbHeaderSize;
  struct Case {
    const char* what;
    size_t off;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"position past the file", e0 + kIdxPosition, test::LE32(1 << 30)},
      {"position inside the header", e0 + kIdxPosition, test::LE32(4)},
      {"negative position", e0 + kIdxPosition, test::LE32(-20)},
      {"file number out of range", e0 + kIdxFileNumber, {0xA0, 0x0F}},
      {"negative file number", e0 + kIdxFileNumber, {0xFF, 0xFF}},
      {"body length differs", e0 + kIdxBodyLength, test::LE32(0x7FFFFFFF)},
  };
  std::vector<uint8_t> buf(100);
  for (const auto& c : cases) {
    test::WriteFileBytes(F("idx"), goodIndex);
    PatchFile(F("idx"), c.off, c.bytes);
    EXPECT_EQ(store_.Read("AAAA001", buf.data(), buf.size()), kRecordFailed) << c.what;
    std::vector<uint8_t> v;
    EXPECT_EQ(store_.Read("AAAA001", v), kRecordFailed) << c.what;
    EXPECT_EQ(Keys(), std::vector<std::string>{"BBBB002"}) << c.what;
    EXPECT_EQ(Get("BBBB002"), Body(40, 2)) << c.what;
  }

  // A record header whose body length runs past the file.
  test::WriteFileBytes(F("idx"), goodIndex);
  const std::string data = test::ReadFileBytes(F("000"));
  PatchFile(F("000"), kDbHeaderSize + kRecBodyLength, test::LE32(0x7FFFFFF0));
  std::vector<uint8_t> v;
  EXPECT_EQ(store_.Read("AAAA001", v), kRecordFailed);
  EXPECT_EQ(Keys(), std::vector<std::string>{"BBBB002"});
  test::WriteFileBytes(F("000"), data);

  // A short index: nothing is read or written.
  test::WriteFileBytes(F("idx"), goodIndex.substr(0, 100));
  EXPECT_EQ(store_.Read("AAAA001", buf.data(), buf.size()), kRecordFailed);
  EXPECT_EQ(Put("CCCC003", Body(10, 3)), kRecordFailed);
  EXPECT_EQ(store_.Delete("AAAA001"), kRecordFailed);
  EXPECT_EQ(store_.LoadAll(buf.data(), buf.size()), kIterNoIndex);
  EXPECT_EQ(test::ReadFileBytes(F("idx")).size(), 100u);

  // A torn last entry: the next entry is written at the entry boundary.
  test::WriteFileBytes(F("idx"), goodIndex + std::string(10, 'x'));
  ASSERT_EQ(Put("CCCC003", Body(10, 3)), kRecordOk);
  EXPECT_EQ(FileSizeOf(F("idx")), kDbHeaderSize + 3 * kIndexEntrySize);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"AAAA001", "BBBB002", "CCCC003"}));
}

TEST_F(NamedRecordStoreTest, CrossLinkedSlotIsNotWrittenThrough) {
  ASSERT_EQ(Put("AAAA001", Body(40, 1)), kRecordOk);
  ASSERT_EQ(Put("BBBB002", Body(40, 2)), kRecordOk);
  // Point A's entry at B's record: deleting or replacing A must leave B alone.
  const int32_t posB = FileI32(F("idx"), kDbHeaderSize + kIndexEntrySize + kIdxPosition);
  PatchFile(F("idx"), kDbHeaderSize + kIdxPosition, test::LE32(posB));
  ASSERT_EQ(Put("AAAA001", Body(40, 7)), kRecordOk);
  EXPECT_EQ(Get("BBBB002"), Body(40, 2));
  EXPECT_EQ(Get("AAAA001"), Body(40, 7));
  ASSERT_EQ(store_.Delete("AAAA001"), kRecordOk);
  EXPECT_EQ(Get("BBBB002"), Body(40, 2));
  EXPECT_EQ(Keys(), std::vector<std::string>{"BBBB002"});
}

// Two passes at once (one store iterating inside another's pass) each keep their own
// copies, and a later pass finds everything again.
TEST_F(NamedRecordStoreTest, PassesInsidePassesKeepTheirOwnCopies) {
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Put("K" + std::to_string(100 + i), Body(5000, uint8_t(i))), kRecordOk);
  CNamedRecordStore other(db_, "loggerdb");
  std::vector<uint8_t> a(5000), b(5000);
  std::string ka, kb;
  int outer = 0;
  for (int r = store_.LoadAll(a.data(), a.size(), nullptr, &ka); r == kIterRecord;
       r = store_.ReadNextCached(a.data(), a.size(), nullptr, &ka), ++outer) {
    ASSERT_EQ(a, Body(5000, uint8_t(std::stoi(ka.substr(1)) - 100))) << ka;
    if (outer % 10 != 0) continue;
    int inner = 0;
    for (int q = other.LoadAll(b.data(), b.size(), nullptr, &kb); q == kIterRecord;
         q = other.ReadNextCached(b.data(), b.size(), nullptr, &kb), ++inner)
      ASSERT_EQ(b, Body(5000, uint8_t(std::stoi(kb.substr(1)) - 100))) << kb;
    EXPECT_EQ(inner, 30);
  }
  EXPECT_EQ(outer, 30);
  EXPECT_EQ(Keys().size(), 30u);
}

TEST_F(NamedRecordStoreTest, ChangeStamp) {
  std::filesystem::remove(F("upd"));
  EXPECT_EQ(GetDbChangeStamp(db_, "loggerdb"), -1);
  EXPECT_TRUE(store_.SetStampOnWrite(false));
  ASSERT_EQ(Put("AAAA001", Body(4, 1)), kRecordOk);
  EXPECT_EQ(GetDbChangeStamp(db_, "loggerdb"), -1);
  EXPECT_FALSE(store_.SetStampOnWrite(true));
  ASSERT_EQ(Put("AAAA001", Body(4, 2)), kRecordOk);
  EXPECT_GE(GetDbChangeStamp(db_, "loggerdb"), 0);
  EXPECT_EQ(FileSizeOf(F("upd")), 0u);
  EXPECT_EQ(GetFileWriteStamp(db_, "loggerdb.upd"), GetDbChangeStamp(db_, "loggerdb"));
}

// Records a pass cannot read are reported with their count and keys when a pass first
// meets them (not at every pass), and an index without a readable header is reported too.
TEST_F(NamedRecordStoreTest, DamageIsReportedNotPassedOverInSilence) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Put("LOG000" + std::to_string(i), Body(300, uint8_t(i))), kRecordOk);
  const std::string data = test::ReadFileBytes(F("000"));
  struct Case {
    const char* what;
    std::string bytes;
    size_t left;
  } cases[] = {
      {"cut in half", data.substr(0, data.size() / 2), 1},
      {"random bytes", std::string(data.size(), '\x5A'), 0},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(F("000"), c.bytes);
    ctx_.reports.clear();
    EXPECT_EQ(Keys().size(), c.left) << c.what;
    ASSERT_EQ(ctx_.reports.size(), 1u) << c.what;
    const std::string& text = ctx_.reports[0].second;
    EXPECT_NE(text.find(std::to_string(4 - c.left)), std::string::npos) << text;
    EXPECT_NE(text.find("LOG0003"), std::string::npos) << text;
    Keys();
    EXPECT_EQ(ctx_.reports.size(), 1u) << c.what << ": the same damage is told once";
  }
  test::WriteFileBytes(F("000"), data);
  EXPECT_EQ(Keys().size(), 4u);
  test::WriteFileBytes(F("idx"), std::string(200, '\x5A'));
  ctx_.reports.clear();
  EXPECT_TRUE(Keys().empty());
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_NE(ctx_.reports[0].second.find("loggerdb.idx"), std::string::npos);
}

// A pass that reads one record at a time gives what a whole pass gives, holds no lock
// between records (writes go on meanwhile), meets each entry as the index stands when it
// gets there, and tells of records it cannot read.
TEST_F(NamedRecordStoreTest, PassesByRecordReadEachEntryWhenTheyReachIt) {
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(Put("K00000" + std::to_string(i), Body(100, uint8_t(i))), kRecordOk);
  using Seen = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
  auto pass = [&](bool byRecord, const std::function<void(int)>& between) {
    Seen seen;
    CNamedRecordStore reader(db_, "loggerdb");
    reader.SetReadByRecord(byRecord);
    std::vector<uint8_t> buf(1000);
    size_t n = 0;
    std::string key;
    for (int r = reader.LoadAll(buf.data(), buf.size(), &n, &key); r == kIterRecord;
         r = reader.ReadNextCached(buf.data(), buf.size(), &n, &key)) {
      seen.emplace_back(key, std::vector<uint8_t>(buf.begin(), buf.begin() + long(n)));
      between(int(seen.size()));
    }
    return seen;
  };
  const auto nothing = [](int) {};
  EXPECT_EQ(pass(true, nothing), pass(false, nothing));

  // After the first record: K000002 written longer (to a new slot at the end), K000004
  // deleted, K000006 added (in the first free slot of its length: K000002's old one).
  const Seen changed = pass(true, [&](int count) {
    if (count != 1) return;
    ASSERT_EQ(Put("K000002", Body(300, 9)), kRecordOk);
    ASSERT_EQ(store_.Delete("K000004"), kRecordOk);
    ASSERT_EQ(Put("K000006", Body(100, 6)), kRecordOk);
  });
  const Seen expected = {{"K000001", Body(100, 1)}, {"K000006", Body(100, 6)}, {"K000003", Body(100, 3)},
                         {"K000005", Body(100, 5)}, {"K000002", Body(300, 9)}};
  EXPECT_EQ(changed, expected);

  // A body whose byte sum no longer matches is left out and reported with its key.
  std::string data = test::ReadFileBytes(F("000"));
  data.back() = char(data.back() ^ 0x55);  // the last byte of K000002, last written
  test::WriteFileBytes(F("000"), data);
  ctx_.reports.clear();
  EXPECT_EQ(pass(true, nothing).size(), 4u);
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_NE(ctx_.reports[0].second.find("K000002"), std::string::npos) << ctx_.reports[0].second;
}

TEST(NamedRecordFormat, ByteSumCountsHighBytesAsNegative) {
  const uint8_t ff[] = {0xFF};
  EXPECT_EQ(ByteSum(ff, 1), 0xFFFF);
  const uint8_t mixed[] = {0x80, 0x7F, 0x01};
  EXPECT_EQ(ByteSum(mixed, 3), 0x0000);
  // Any length and content agrees with the byte-by-byte sum of signed values.
  std::vector<uint8_t> bytes(13000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * 2654435761u) >> 13);
  for (size_t n : {size_t(0), size_t(7), size_t(8), size_t(1023), size_t(1024), size_t(1031), size_t(12476),
                   size_t(13000)}) {
    uint32_t plain = 0;
    for (size_t i = 0; i < n; ++i) plain += uint32_t(int32_t(int8_t(bytes[i])));
    EXPECT_EQ(ByteSum(bytes.data(), n), uint16_t(plain)) << n;
  }
  std::vector<uint8_t> high(12476, 0xFF);
  EXPECT_EQ(ByteSum(high.data(), high.size()), uint16_t(-12476));
  EXPECT_EQ(FormatToVersion(3.1f), 310);
  EXPECT_EQ(FormatToVersion(2.1f), 210);
  EXPECT_EQ(FormatToVersion(std::numeric_limits<float>::quiet_NaN()), -1);
}

}  // namespace
}  // namespace dh
