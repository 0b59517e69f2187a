// The record store: placement of new records, deletion, sequential reads through the
// cache and from the file, the repair of a cut-off tail, and two writers at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/record_file.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/core/kill_test_util.h"
#include "tests/core/record_file_bytes.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

using test::Raw;
using test::Rec;
constexpr uint32_t kLen = test::kRecordLength;

// A store whose records are keyed by their first four bytes.
class KeyedStore : public CRecordFile {
 public:
  using CRecordFile::CRecordFile;
  int Match(uint8_t* n, const uint8_t* s, uint32_t) override { return std::memcmp(n, s, 4) == 0; }
};

class RecordFileTest : public ::testing::Test {
 protected:
  RecordFileTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  std::string Path() const { return dir_ / "store.dat"; }
  // Every live record of the store's length, in order, as ids.
  std::vector<uint32_t> Ids(CRecordFile& f, bool cache = true) {
    f.cacheEnabled = cache ? 1 : 0;
    std::vector<uint32_t> ids;
    std::vector<uint8_t> body(kLen);
    for (int64_t p = f.LoadAndReadFirst(body.data(), kLen); p >= 0; p = f.ReadNext(body.data(), kLen))
      ids.push_back(GetU32(body.data()));
    return ids;
  }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST_F(RecordFileTest, PlacementOfNewRecords) {
  CRecordFile f("store.dat", dir_.path().c_str());
  for (uint32_t i = 1; i <= 4; ++i) ASSERT_EQ(f.AddOrReplace(Rec(i).data(), kLen, true), 1);
  // Delete 2 and 3; base IsSameRecord compares the whole body.
  ASSERT_EQ(f.Find(Rec(2).data(), kLen, -1), 1);
  ASSERT_EQ(f.Find(Rec(3).data(), kLen, -1), 1);
  const size_t size = ReadFileBytes(Path()).size();

  // Append ignores the free places.
  ASSERT_EQ(f.AddOrReplace(Rec(5).data(), kLen, true), 1);
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1, 4, 5}));
  EXPECT_EQ(ReadFileBytes(Path()).size(), size + 14);

  // Without append the last free place of the length is used, then the next, then the end.
  ASSERT_EQ(f.AddOrReplace(Rec(6).data(), kLen, false), 1);
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1, 6, 4, 5}));
  ASSERT_EQ(f.AddOrReplace(Rec(7).data(), kLen, false), 1);
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1, 7, 6, 4, 5}));
  EXPECT_EQ(ReadFileBytes(Path()).size(), size + 14);
  ASSERT_EQ(f.AddOrReplace(Rec(8).data(), kLen, false), 1);
  EXPECT_EQ(ReadFileBytes(Path()).size(), size + 28);

  // A store's Match replaces the record it accepts in place.
  KeyedStore keyed("store.dat", dir_.path().c_str());
  ASSERT_EQ(keyed.AddOrReplace(Rec(6, 99).data(), kLen, false), 1);
  std::vector<uint8_t> body(kLen);
  keyed.LoadAndReadFirst(body.data(), kLen);
  keyed.ReadNext(body.data(), kLen);
  int64_t p = keyed.ReadNext(body.data(), kLen);
  EXPECT_EQ(GetU32(body.data()), 6u);
  EXPECT_EQ(GetU32(body.data() + 4), 99u);
  EXPECT_EQ(p, 2 * 14);
  keyed.Close();
}

TEST_F(RecordFileTest, FindDeletesOnlyTheFirstAcceptedRecord) {
  CRecordFile f("store.dat", dir_.path().c_str());
  f.AddOrReplace(Rec(1).data(), kLen, true);
  f.AddOrReplace(Rec(1).data(), kLen, true);
  EXPECT_EQ(f.Find(Rec(1).data(), kLen, -1), 1);
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1}));
  // At a position only that record is tested: position 0 is deleted now.
  EXPECT_EQ(f.Find(Rec(1).data(), kLen, 0), 0);
  EXPECT_EQ(f.Find(Rec(1).data(), kLen, 14), 1);
  EXPECT_EQ(f.Find(Rec(1).data(), kLen, -1), 0);
  // A missing file is not created by Find.
  CRecordFile none("none.dat", dir_.path().c_str());
  EXPECT_EQ(none.Find(Rec(1).data(), kLen, -1), 0);
  EXPECT_FALSE(FileExists(dir_ / "none.dat"));
}

TEST_F(RecordFileTest, OtherLengthsAreSkippedAndNoted) {
  WriteFileBytes(Path(), Raw(0, Rec(1)) + Raw(0, std::vector<uint8_t>(5, 7)) + Raw(1, std::vector<uint8_t>(3)) +
                             Raw(0, Rec(2)));
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache);
    CRecordFile f("store.dat", dir_.path().c_str());
    EXPECT_EQ(Ids(f, cache), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(f.otherLength, 1);
    // A new read starts with the flag clear.
    std::vector<uint8_t> body(kLen);
    f.LoadAndReadFirst(body.data(), kLen);
    EXPECT_EQ(f.otherLength, 0);
    f.Close();
  }
  // Another length's deleted record is never reused for this length.
  CRecordFile f("store.dat", dir_.path().c_str());
  const size_t size = ReadFileBytes(Path()).size();
  f.AddOrReplace(Rec(3).data(), kLen, false);
  EXPECT_EQ(ReadFileBytes(Path()).size(), size + 14);
}

TEST_F(RecordFileTest, ReadAtAndUpdateAt) {
  CRecordFile f("store.dat", dir_.path().c_str());
  f.AddOrReplace(Rec(1).data(), kLen, true);
  f.AddOrReplace(Rec(2).data(), kLen, true);
  f.Find(Rec(2).data(), kLen, -1);
  std::vector<uint8_t> body(kLen, 0xAA);
  EXPECT_TRUE(f.ReadAt(0, kLen, body.data()));
  EXPECT_EQ(GetU32(body.data()), 1u);
  std::vector<uint8_t> untouched(kLen, 0xAA);
  EXPECT_FALSE(f.ReadAt(14, kLen, untouched.data()));      // deleted
  EXPECT_FALSE(f.ReadAt(0, kLen + 1, untouched.data()));   // wrong length
  EXPECT_FALSE(f.ReadAt(1000, kLen, untouched.data()));    // past the end
  EXPECT_EQ(untouched, std::vector<uint8_t>(kLen, 0xAA));

  // UpdateAt writes a deleted record of the right length too; it stays deleted.
  EXPECT_TRUE(f.UpdateAt(Rec(9).data(), kLen, 14));
  const std::string bytes = ReadFileBytes(Path());
  EXPECT_EQ(bytes.substr(14), Raw(1, Rec(9)));
  EXPECT_FALSE(f.UpdateAt(Rec(9).data(), kLen - 1, 14));
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1}));

  // MarkDeletedAt only when the body matches; an open file stays open.
  std::vector<uint8_t> b(kLen);
  ASSERT_EQ(f.LoadAndReadFirst(b.data(), kLen), 0);
  f.cacheEnabled = 1;
  EXPECT_EQ(f.MarkDeletedAt(Rec(2).data(), kLen, 0), 0);
  EXPECT_EQ(f.MarkDeletedAt(Rec(1).data(), kLen, 0), 1);
  EXPECT_TRUE(f.IsOpen());
  f.Close();
  EXPECT_TRUE(Ids(f).empty());
}

TEST_F(RecordFileTest, MissingFileReadsNothingAndIsNotCreated) {
  CRecordFile f("store.dat", dir_.path().c_str());
  std::vector<uint8_t> body(kLen);
  EXPECT_EQ(f.LoadAndReadFirst(body.data(), kLen), -1);
  EXPECT_FALSE(FileExists(Path()));
  EXPECT_EQ(f.unopenable, 0);
  EXPECT_EQ(f.GetFileSize(), -1);
  CRecordFile noPath(nullptr, nullptr);
  EXPECT_EQ(noPath.GetFileSize(), -1);
  EXPECT_EQ(noPath.AddOrReplace(Rec(1).data(), kLen, true), 0);
}

TEST_F(RecordFileTest, CutOffTailIsRepairedByCachedRead) {
  // Two whole records and a third whose write stopped after 3 of its 8 body bytes.
  const std::string whole = Raw(0, Rec(1)) + Raw(0, Rec(2));
  WriteFileBytes(Path(), whole + Raw(0, Rec(3)).substr(0, 9));
  CRecordFile f("store.dat", dir_.path().c_str());
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1, 2}));
  // The damaged tail is now one deleted record reaching exactly to the end.
  const std::string bytes = ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), whole.size() + 9);
  EXPECT_EQ(GetU16(reinterpret_cast<const uint8_t*>(bytes.data()) + 28), kRecordDeleted);
  EXPECT_EQ(GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + 30), 3u);
  EXPECT_EQ(bytes.substr(0, whole.size()), whole);
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1, 2}));
  // New records go after it and are read back.
  ASSERT_EQ(f.AddOrReplace(Rec(4).data(), kLen, false), 1);
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1, 2, 4}));
}

// An append behind a damaged tail would otherwise become part of the damaged record's
// body and be lost at the next repair.
TEST_F(RecordFileTest, AppendBehindDamagedTailIsNotSwallowed) {
  const std::string whole = Raw(0, Rec(1));
  struct Case {
    const char* what;
    size_t cut;  // bytes of the third record that reached the file
  } cases[] = {{"cut in the body", 9}, {"cut in the header", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Path(), whole + Raw(0, Rec(2)).substr(0, c.cut));
    CRecordFile f("store.dat", dir_.path().c_str());
    ASSERT_EQ(f.AddOrReplace(Rec(3).data(), kLen, true), 1);
    ASSERT_EQ(f.WriteAll({{Rec(4).data(), kLen}, {Rec(5).data(), kLen}}), 1);
    EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1, 3, 4, 5}));
    EXPECT_EQ(Ids(f, false), (std::vector<uint32_t>{1, 3, 4, 5}));
  }
}

TEST_F(RecordFileTest, RepairLeavesARecordThatAPeerFinishedMeanwhile) {
  const std::string third = Raw(0, Rec(3));
  WriteFileBytes(Path(), Raw(0, Rec(1)) + Raw(0, Rec(2)) + third.substr(0, 9));
  CRecordFile f("store.dat", dir_.path().c_str());
  std::vector<uint8_t> body(kLen);
  ASSERT_EQ(f.LoadAndReadFirst(body.data(), kLen), 0);  // the cache holds the cut-off tail
  // The peer finishes its write.
  WriteFileBytes(Path(), Raw(0, Rec(1)) + Raw(0, Rec(2)) + third);
  EXPECT_EQ(f.ReadNext(body.data(), kLen), 14);
  EXPECT_EQ(f.ReadNext(body.data(), kLen), -1);
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(RecordFileTest, WriteAllFillsFreePlacesInOrderAndReportsFailure) {
  CRecordFile f("store.dat", dir_.path().c_str());
  for (uint32_t i = 1; i <= 4; ++i) f.AddOrReplace(Rec(i).data(), kLen, true);
  f.Find(Rec(1).data(), kLen, -1);
  f.Find(Rec(3).data(), kLen, -1);
  auto r7 = Rec(7), r8 = Rec(8), r9 = Rec(9);
  EXPECT_EQ(f.WriteAll({{r7.data(), kLen}, {r8.data(), kLen}, {r9.data(), kLen}}), 1);
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{7, 2, 8, 4, 9}));

  CRecordFile nowhere("store.dat", (dir_ / "no such folder").c_str());
  EXPECT_EQ(nowhere.WriteAll({{r7.data(), kLen}}), 0);
  EXPECT_EQ(nowhere.AddOrReplace(r7.data(), kLen, true), 0);
}

TEST_F(RecordFileTest, DeleteRemovesTheFile) {
  CRecordFile f("store.dat", dir_.path().c_str(), nullptr);
  f.AddOrReplace(Rec(1).data(), kLen, true);
  EXPECT_NE(f.GetFileSize(), -1);
  f.Delete();
  EXPECT_FALSE(FileExists(Path()));
  // A sub-folder is joined between folder and name.
  CRecordFile sub("x.dat", "folder", "sub");
  EXPECT_EQ(NamePart(FolderPart(sub.Path())), "sub");
}

TEST_F(RecordFileTest, DeleteIfEmptyOnlyWithoutALiveRecord) {
  KeyedStore f("store.dat", dir_.path().c_str());
  EXPECT_TRUE(f.DeleteIfEmpty()) << "no file: nothing to keep";
  f.AddOrReplace(Rec(1).data(), kLen, true);
  EXPECT_FALSE(f.DeleteIfEmpty());
  EXPECT_TRUE(FileExists(Path()));
  f.MarkDeletedAt(Rec(1).data(), kLen, 0);
  // A writer that opened the file before it went writes into a new one, not into the
  // removed file.
  KeyedStore peer("store.dat", dir_.path().c_str());
  ASSERT_TRUE(peer.OpenOrCreate());
  EXPECT_TRUE(f.DeleteIfEmpty());
  EXPECT_FALSE(FileExists(Path()));
  EXPECT_EQ(peer.AddAt(Rec(2).data(), kLen, 0), 1);
  peer.Close();
  EXPECT_EQ(Ids(f), (std::vector<uint32_t>{2}));
  // A damaged tail may be a record still being written: the file stays.
  f.MarkDeletedAt(Rec(2).data(), kLen, 0);
  WriteFileBytes(Path(), ReadFileBytes(Path()) + Raw(0, Rec(3)).substr(0, 9));
  EXPECT_FALSE(f.DeleteIfEmpty());
}

TEST_F(RecordFileTest, UpdateAtIfSameOnlyOverTheSameLiveRecord) {
  KeyedStore f("store.dat", dir_.path().c_str());
  struct SameKey : KeyedStore {
    using KeyedStore::KeyedStore;
    int IsSameRecord(const uint8_t* k, const uint8_t* s, uint32_t) override { return std::memcmp(k, s, 4) == 0; }
  } g("store.dat", dir_.path().c_str());
  f.AddOrReplace(Rec(1).data(), kLen, true);
  f.AddOrReplace(Rec(2).data(), kLen, true);
  EXPECT_TRUE(g.UpdateAtIfSame(Rec(1, 7).data(), kLen, 0));
  EXPECT_FALSE(g.UpdateAtIfSame(Rec(3, 7).data(), kLen, 0)) << "another record at that place";
  EXPECT_FALSE(g.UpdateAtIfSame(Rec(1, 8).data(), kLen, 3)) << "not a record's place";
  g.MarkDeletedAt(Rec(2).data(), kLen, 14);
  EXPECT_FALSE(g.UpdateAtIfSame(Rec(2, 7).data(), kLen, 14)) << "deleted";
  EXPECT_FALSE(g.UpdateAtIfSame(Rec(1, 7).data(), kLen - 1, 0)) << "another length";
  EXPECT_EQ(ReadFileBytes(Path()), Raw(0, Rec(1, 7)) + Raw(1, Rec(2)));
}

// Two programs adding at once: every record of both arrives whole, once.
TEST_F(RecordFileTest, TwoProcessesAddingAtOnceLoseNothing) {
  {
    CRecordFile f("store.dat", dir_.path().c_str());
    for (uint32_t i = 0; i < 40; ++i) f.AddOrReplace(Rec(100000 + i).data(), kLen, true);
    for (uint32_t i = 0; i < 40; i += 2) f.Find(Rec(100000 + i).data(), kLen, -1);
  }
  constexpr uint32_t kEach = 300;
  auto work = [&](uint32_t base) {
    SystemContext real;
    ScopedContext scope(real);
    CRecordFile f("store.dat", dir_.path().c_str());
    bool ok = true;
    for (uint32_t i = 0; i < kEach; ++i) ok = f.AddOrReplace(Rec(base + i, base).data(), kLen, i % 2 == 0) && ok;
    return ok;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(work(2000) ? 0 : 1);
  const bool ok = work(1000);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ok);

  CRecordFile f("store.dat", dir_.path().c_str());
  const std::vector<uint32_t> ids = Ids(f);
  std::set<uint32_t> seen(ids.begin(), ids.end());
  EXPECT_EQ(ids.size(), seen.size());
  for (uint32_t i = 0; i < kEach; ++i) {
    EXPECT_TRUE(seen.count(1000 + i)) << 1000 + i;
    EXPECT_TRUE(seen.count(2000 + i)) << 2000 + i;
  }
  EXPECT_EQ(ids.size(), 2 * kEach + 20);
  EXPECT_EQ(f.otherLength, 0);
}

#if defined(DH_TEST_CAN_DIE_IN_WRITE)
// Replaces only records equal byte for byte, so that an add inside a batch goes through the
// batch's index.
class EqualBytesStore : public CRecordFile {
 public:
  using CRecordFile::CRecordFile;
  int Match(uint8_t* n, const uint8_t* s, uint32_t length) override { return std::memcmp(n, s, length) == 0; }
  bool MatchesEqualBytes() const override { return true; }
};

// A record written into a deleted place whose writer dies in the middle of any of its writes
// (a long write is cut at a page): the place still reads as deleted, or as the whole new
// record, never as a live record that is part new and part old.
TEST_F(RecordFileTest, AWriterDyingInAnyWriteIntoAFreePlaceLeavesItFreeOrWhole) {
  constexpr uint32_t kBig = 3 * 4096;
  const std::vector<uint8_t> next(kBig, 'b');
  const std::string start = Raw(kRecordDeleted, std::vector<uint8_t>(kBig, 'a')) + Raw(0, Rec(7));
  struct Way {
    const char* name;
    std::function<bool(EqualBytesStore&)> add;
  };
  const Way ways[] = {
      {"add", [&](EqualBytesStore& f) { return f.AddOrReplace(next.data(), kBig, false) == 1; }},
      {"add in a batch",
       [&](EqualBytesStore& f) {
         CRecordAddBatch batch;
         return f.AddOrReplace(next.data(), kBig, false) == 1;
       }},
      {"chain", [&](EqualBytesStore& f) { return f.WriteAll({{next.data(), kBig}}) == 1; }},
      {"add at", [&](EqualBytesStore& f) { return f.Open() && f.AddAt(next.data(), kBig, 0) == 1; }},
  };
  for (const Way& way : ways) {
    bool finished = false;
    for (int n = 1; !finished && n < 20; ++n) {
      WriteFileBytes(Path(), start);
      finished = !test::DieInWrite(n, [&] {
        SystemContext real;
        ScopedContext scope(real);
        EqualBytesStore f("store.dat", dir_.path().c_str());
        if (!way.add(f)) _exit(3);
      });
      const std::string bytes = ReadFileBytes(Path());
      ASSERT_EQ(bytes.size(), start.size()) << way.name << ", write " << n;
      EXPECT_TRUE(bytes.compare(6 + kBig, std::string::npos, Raw(0, Rec(7))) == 0) << way.name << ", write " << n;
      const uint16_t state = GetU16(reinterpret_cast<const uint8_t*>(bytes.data()));
      if (finished || state == kRecordLive)
        EXPECT_TRUE(bytes.compare(0, 6 + kBig, Raw(0, next)) == 0) << way.name << ", died in write " << n;
    }
    EXPECT_TRUE(finished) << way.name;
  }
}
#endif

}  // namespace
}  // namespace dh
