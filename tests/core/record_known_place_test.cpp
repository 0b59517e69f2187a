// The record store's changes at a known place: a delete, an update or an append touches
// that place only, refuses a place that no longer holds the record it was given, and leaves
// every other byte of the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/record_file.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/core/record_file_bytes.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::Raw;
using test::ReadFileBytes;
using test::Rec;
using test::TempDir;
using test::WriteFileBytes;
// A body is 8 bytes and its header 6, so a full record takes 14 bytes and the places below are
// byte offsets in steps of 14.
constexpr uint32_t kLen = test::kRecordLength;

// Records whose first four bytes name them: IsSameRecord compares those only.
class NamedStore : public CRecordFile {
 public:
  using CRecordFile::CRecordFile;
  // The length argument is ignored, so both buffers must hold at least four bytes. Rec(2, 99)
  // therefore counts as the same record as a stored Rec(2, 20).
  int IsSameRecord(const uint8_t* k, const uint8_t* s, uint32_t) override { return std::memcmp(k, s, 4) == 0; }
};

class RecordKnownPlaceTest : public ::testing::Test {
 protected:
  // The members are built in the order dir_, ctx_, scope_. The scope needs a live context, and the
  // context needs the folder's path, so keep that order of declaration.
  RecordKnownPlaceTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  std::string Path() const { return dir_ / "store.dat"; }
  // Reads the ids back through a store object of its own, so the answer comes from the file and
  // not from anything the store under test remembers. Deleted records and the 5-byte record do not
  // appear: the fixture gives 1, 2 and 4.
  std::vector<uint32_t> Ids() {
    NamedStore f("store.dat", dir_.path().c_str());
    std::vector<uint32_t> ids;
    std::vector<uint8_t> body(kLen);
    // Position 0 is a real record, so the walk ends only on a negative position.
    for (int64_t p = f.LoadAndReadFirst(body.data(), kLen); p >= 0; p = f.ReadNext(body.data(), kLen))
      ids.push_back(GetU32(body.data()));
    return ids;
  }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

// 0: 1 live, 14: 2 live, 28: 3 deleted, 42: a live record of 5 bytes, 53: 4 live; 67 bytes.
std::string Fixture() {
  // The short record moves the last one to 42 + 6 + 5 = 53 rather than 56, so a place must be
  // taken as a byte offset and not as an index times 14.
  return Raw(0, Rec(1, 10)) + Raw(0, Rec(2, 20)) + Raw(1, Rec(3, 30)) + Raw(0, std::vector<uint8_t>(5, 0x55)) +
         Raw(0, Rec(4, 40));
}

// Each row runs one operation on a fresh fixture and checks three things: the reported result, the
// whole file byte for byte, and the ids a new reader finds.
TEST_F(RecordKnownPlaceTest, ChangesOnlyTheRecordThePlaceStillHolds) {
  // The delete and the update compare through IsSameRecord, the name only, while the mark needs
  // the whole body to be equal. That is why Rec(2, 99) deletes Rec(2, 20) but Rec(1, 11) does not
  // mark Rec(1, 10).
  enum Op { kDeleteMatching, kMarkDeletedAt, kUpdateAtIfSame };
  struct Case {
    const char* what;
    Op op;
    std::vector<uint8_t> record;
    int64_t position;
    // What the file holds afterwards, or empty: unchanged.
    std::string after;
    std::vector<uint32_t> ids;
  };
  const std::string f = Fixture();
  // Lays raw over the same number of bytes, so the expected file stays 67 bytes long. With a
  // record at 53 the tail starts at 67, the very end, where substr still gives an empty string.
  auto with = [&](size_t at, const std::string& raw) { return f.substr(0, at) + raw + f.substr(at + raw.size()); };
  const Case cases[] = {
      {"delete the record named", kDeleteMatching, Rec(2, 99), 14, with(14, Raw(1, Rec(2, 20))), {1, 4}},
      {"delete the last record", kDeleteMatching, Rec(4, 40), 53, with(53, Raw(1, Rec(4, 40))), {1, 2}},
      {"delete: another record stands there", kDeleteMatching, Rec(1, 10), 14, "", {1, 2, 4}},
      {"delete: the place is deleted already", kDeleteMatching, Rec(3, 30), 28, "", {1, 2, 4}},
      {"delete: a record of another length", kDeleteMatching, Rec(0x55555555, 0x55555555), 42, "", {1, 2, 4}},
      {"delete: inside a record", kDeleteMatching, Rec(1, 10), 7, "", {1, 2, 4}},
      {"delete: running past the end", kDeleteMatching, Rec(4, 40), 60, "", {1, 2, 4}},
      {"delete: past the end", kDeleteMatching, Rec(4, 40), 1000, "", {1, 2, 4}},
      {"mark: the same bytes", kMarkDeletedAt, Rec(1, 10), 0, with(0, Raw(1, Rec(1, 10))), {2, 4}},
      {"mark: the name alone is not enough", kMarkDeletedAt, Rec(1, 11), 0, "", {1, 2, 4}},
      {"mark: another record stands there", kMarkDeletedAt, Rec(2, 20), 0, "", {1, 2, 4}},
      {"mark: the place is deleted already", kMarkDeletedAt, Rec(3, 30), 28, "", {1, 2, 4}},
      {"update the record named", kUpdateAtIfSame, Rec(2, 77), 14, with(14, Raw(0, Rec(2, 77))), {1, 2, 4}},
      {"update: another record stands there", kUpdateAtIfSame, Rec(2, 77), 0, "", {1, 2, 4}},
      {"update: the place is deleted", kUpdateAtIfSame, Rec(3, 77), 28, "", {1, 2, 4}},
      {"update: inside a record", kUpdateAtIfSame, Rec(2, 77), 20, "", {1, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the full fixture, written before the store object exists, so no row
    // depends on the one before it.
    WriteFileBytes(Path(), f);
    NamedStore store("store.dat", dir_.path().c_str());
    bool changed = false;
    switch (c.op) {
      // The two deletes report success as exactly 1, while the update's result is used directly as
      // a truth value.
      case kDeleteMatching: changed = store.DeleteMatching(c.record.data(), kLen, c.position) == 1; break;
      case kMarkDeletedAt: changed = store.MarkDeletedAt(c.record.data(), kLen, c.position) == 1; break;
      case kUpdateAtIfSame: changed = store.UpdateAtIfSame(c.record.data(), kLen, c.position); break;
    }
    // An empty expected image stands for a refusal, so it also fixes the expected result as false.
    EXPECT_EQ(changed, !c.after.empty());
    EXPECT_EQ(ReadFileBytes(Path()), c.after.empty() ? f : c.after);
    EXPECT_EQ(Ids(), c.ids);
  }
}

// One store object makes both appends while the file changes between them, so an end of file
// remembered from the first append may no longer be right at the second.
TEST_F(RecordKnownPlaceTest, AppendFindsTheEndWhateverWasWrittenSinceItsLastAppend) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> meanwhile;  // after the first append
    std::string after;                                       // the file after the second one
    std::vector<uint32_t> ids;
  };
  const std::string one = Raw(0, Rec(1)), two = Raw(0, Rec(2)), nine = Raw(0, Rec(9));
  // The inner lambda copies bytes, because it is called long after the argument of grow has gone.
  auto grow = [](const std::string& bytes) {
    return [bytes](const std::string& path) { WriteFileBytes(path, ReadFileBytes(path) + bytes); };
  };
  // The cut-off append leaves 6 header bytes and 3 of the 8 body bytes. The next append turns them
  // into a deleted record of length 3, filling 14 to 22, and puts its own record at 23. A tail of
  // 14 zeros is written over instead, so that file ends at 28 bytes.
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, one + nine, {1, 9}},
      {"another writer appended a record", grow(two), one + two + nine, {1, 2, 9}},
      {"an append cut off in its body", grow(two.substr(0, 9)),
       one + Raw(1, std::vector<uint8_t>(3)).substr(0, 6) + two.substr(6, 3) + nine, {1, 9}},
      {"an append the file system left as zeros", grow(std::string(14, '\0')), one + nine, {1, 9}},
      {"the record marked deleted by another object",
       [](const std::string& path) {
         // A second object on the same file, opened by its full path, makes a change that f is not
         // told about.
         CRecordFile other(path.c_str(), nullptr);
         other.MarkDeletedAt(Rec(1).data(), kLen, 0);
       },
       Raw(1, Rec(1)) + nine, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first append must create the file, so that record 1 stands at 0 where the marking case
    // expects it.
    std::remove(Path().c_str());
    CRecordFile f("store.dat", dir_.path().c_str());
    ASSERT_EQ(f.AddOrReplace(Rec(1).data(), kLen, true), 1);
    c.meanwhile(Path());
    ASSERT_EQ(f.AddOrReplace(Rec(9).data(), kLen, true), 1);
    EXPECT_EQ(ReadFileBytes(Path()), c.after);
    EXPECT_EQ(Ids(), c.ids);
  }
}

// In a store of 20,000 records a change at a known place reads a few records' bytes, not
// the store.
TEST_F(RecordKnownPlaceTest, AChangeAtAKnownPlaceReadsOnlyThatPlace) {
  if (test::BytesRead() < 0) GTEST_SKIP() << "the kernel does not count the bytes read";
  constexpr uint32_t kCount = 20000;
  std::string image;
  // The image is 20,000 records of 14 bytes, 280,000 bytes in all, far above the 1,024 allowed for
  // each change.
  for (uint32_t i = 0; i < kCount; ++i) image += Raw(0, Rec(i));
  WriteFileBytes(Path(), image);
  // Record 10,000 starts at 140,000. The next two cases use the following records at 140,014 and
  // 140,028.
  const int64_t place = int64_t(kCount / 2) * 14;
  struct Case {
    const char* what;
    std::function<bool(NamedStore&)> change;
  } cases[] = {
      {"delete matching", [&](NamedStore& s) { return s.DeleteMatching(Rec(kCount / 2).data(), kLen, place) == 1; }},
      {"mark deleted", [&](NamedStore& s) { return s.MarkDeletedAt(Rec(kCount / 2 + 1).data(), kLen, place + 14) == 1; }},
      {"update", [&](NamedStore& s) { return s.UpdateAtIfSame(Rec(kCount / 2 + 2, 5).data(), kLen, place + 28); }},
      {"append", [&](NamedStore& s) { return s.AddOrReplace(Rec(kCount).data(), kLen, true) == 1; }},
      {"append again", [&](NamedStore& s) { return s.AddOrReplace(Rec(kCount + 1).data(), kLen, true) == 1; }},
  };
  // One object serves all the cases, because the cheap appends rely on what its first append
  // learned about the end.
  NamedStore store("store.dat", dir_.path().c_str());
  // The first append of this program finds the end by a walk of the headers.
  ASSERT_EQ(store.AddOrReplace(Rec(kCount + 2).data(), kLen, true), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter is a running total, so the cost of a change is the difference between two
    // readings taken right around it.
    const int64_t before = test::BytesRead();
    ASSERT_TRUE(c.change(store));
    EXPECT_LT(test::BytesRead() - before, 1024);
  }
  const std::vector<uint32_t> ids = Ids();
  // The 20,000 records gain three appends and lose two deletes, which leaves 20,001.
  ASSERT_EQ(ids.size(), size_t(kCount + 3 - 2));
  // Ids 0 to 9,999 fill the first 10,000 entries. As 10,000 and 10,001 are deleted, the next entry
  // is the updated record 10,002.
  EXPECT_EQ(ids[kCount / 2], kCount / 2 + 2);
  EXPECT_EQ(ids.back(), kCount + 1);
}

}  // namespace
}  // namespace dh
