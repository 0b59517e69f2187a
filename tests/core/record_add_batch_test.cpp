// Adds through a batch's index: the file ends up byte for byte as the plain adds leave it,
// whatever else writes the file meanwhile; a run of adds reads each file once; a writer
// killed in the middle of a run leaves only whole records.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_file.h"
#include "core/record_key_index.h"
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

// Replaces only a record equal byte for byte, as the message stores do.
class EqualStore : public CRecordFile {
 public:
  using CRecordFile::CRecordFile;
  int Match(uint8_t* n, const uint8_t* s, uint32_t length) override { return std::memcmp(n, s, length) == 0; }
  bool MatchesEqualBytes() const override { return true; }
};

// Another program's change, written past this program's record code under the file's lock
// as the suite's programs write; its modification time is set to one of its own, as a
// write at a later moment would leave it. A batch keeps the lock until this program's
// window runs: the other program waits for that (waited is then set). Empty bytes: the
// other program deletes the file.
void OtherProgramWrites(const std::string& path, int64_t at, const std::string& bytes, bool* waited) {
  static long stamp = 1000000;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ASSERT_EQ(errno, EWOULDBLOCK);
    *waited = true;
    Ctx().Pump();
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "still locked after a pump";
  }
  if (bytes.empty()) {
    ASSERT_EQ(::unlink(path.c_str()), 0);
  } else {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
    const timespec times[2] = {{0, UTIME_OMIT}, {++stamp, 0}};
    ::futimens(fd, times);
  }
  ::close(fd);
}

// The place of the first live record holding id, -1 when none.
int64_t PlaceOf(const std::string& bytes, uint32_t id) {
  for (size_t pos = 0; pos + 6 <= bytes.size();) {
    const uint32_t len = GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + pos + 2);
    if (bytes[pos] == 0 && len == kLen && GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + pos + 6) == id)
      return int64_t(pos);
    pos += 6 + len;
  }
  return -1;
}

class RecordAddBatchTest : public ::testing::Test {
 protected:
  RecordAddBatchTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  std::string Path() const { return dir_ / "store.dat"; }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

// One step of a script: 'a' adds id (new or equal to a stored one), 'l' adds a record of
// another length, 'd' deletes id through another object of this program, 'D' another
// object of this program deletes the file, 'x' another program deletes id, 't' another
// program takes the last free place for id, 'c' another program leaves a cut-off record at
// the end, 'X' another program deletes the file.
struct Step {
  char op;
  uint32_t id;
};

TEST_F(RecordAddBatchTest, FileEndsUpAsThePlainAddsLeaveIt) {
  // Live 1, deleted 2, another length, deleted 4, live 5, an equal copy of 1.
  const std::string start = Raw(0, Rec(1)) + Raw(1, Rec(2)) + Raw(0, std::vector<uint8_t>(3, 7)) + Raw(1, Rec(4)) +
                            Raw(0, Rec(5)) + Raw(0, Rec(1));
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"new records fill the free places from the last, then the end", {{'a', 10}, {'a', 11}, {'a', 12}, {'a', 13}}},
      {"an equal record is replaced where it first stands", {{'a', 1}, {'a', 5}, {'a', 20}, {'a', 20}, {'a', 1}}},
      {"a record deleted by this program frees its place", {{'a', 10}, {'d', 5}, {'a', 11}, {'a', 5}, {'a', 12}}},
      {"another length goes through the plain add", {{'a', 10}, {'l', 0}, {'a', 11}, {'a', 12}}},
      {"another program deletes a record", {{'a', 10}, {'x', 1}, {'a', 11}, {'a', 1}, {'a', 12}}},
      {"another program takes a free place", {{'a', 10}, {'t', 30}, {'a', 11}, {'a', 12}}},
      {"another program cuts off a record at the end", {{'a', 10}, {'c', 0}, {'a', 11}, {'a', 12}, {'a', 13}}},
      {"this program deletes the file", {{'a', 10}, {'D', 0}, {'a', 11}, {'a', 10}}},
      {"another program deletes the file", {{'a', 10}, {'X', 0}, {'a', 11}, {'a', 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result[2];
    for (int batched = 0; batched < 2; ++batched) {
      WriteFileBytes(Path(), start);
      std::unique_ptr<CRecordAddBatch> batch;
      if (batched) batch = std::make_unique<CRecordAddBatch>();
      EqualStore store("store.dat", dir_.path().c_str());
      bool waited = false;
      for (const Step& s : c.steps) {
        const std::string now = ReadFileBytes(Path());
        switch (s.op) {
          case 'a': ASSERT_EQ(store.AddOrReplace(Rec(s.id).data(), kLen, false), 1); break;
          case 'l': ASSERT_EQ(store.AddOrReplace(Rec(99).data(), kLen - 2, false), 1); break;
          case 'd': ASSERT_EQ(EqualStore("store.dat", dir_.path().c_str()).Find(Rec(s.id).data(), kLen, -1), 1); break;
          case 'D': EqualStore("store.dat", dir_.path().c_str()).Delete(); break;
          case 'x': OtherProgramWrites(Path(), PlaceOf(now, s.id), std::string(1, '\1'), &waited); break;
          case 'X': OtherProgramWrites(Path(), 0, "", &waited); break;
          case 't': {
            int64_t last = -1;
            for (size_t pos = 0; pos + 6 <= now.size(); pos += 6 + GetU32(reinterpret_cast<const uint8_t*>(&now[pos + 2])))
              if (now[pos] != 0 && GetU32(reinterpret_cast<const uint8_t*>(&now[pos + 2])) == kLen) last = int64_t(pos);
            ASSERT_GE(last, 0);
            OtherProgramWrites(Path(), last, Raw(0, Rec(s.id)), &waited);
            break;
          }
          case 'c': OtherProgramWrites(Path(), int64_t(now.size()), Raw(0, Rec(77)).substr(0, 9), &waited); break;
        }
      }
      const bool otherProgram = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) {
        return std::strchr("xtcX", s.op) != nullptr;
      });
      EXPECT_EQ(waited, batched && otherProgram) << "between pumps a batch keeps its files locked";
      result[batched] = ReadFileBytes(Path());
    }
    EXPECT_EQ(result[1], result[0]);
  }
}

TEST_F(RecordAddBatchTest, ARunOfAddsReadsAndOpensEachFileOnce) {
  int pumps = 0;
  ctx_.pump = [&] { ++pumps; };
  CRecordAddBatch batch;
  EqualStore a("a.dat", dir_.path().c_str()), b("b.dat", dir_.path().c_str());
  for (uint32_t i = 0; i < 300; ++i) {
    ASSERT_EQ(a.AddOrReplace(Rec(i % 200).data(), kLen, false), 1);
    ASSERT_EQ(b.AddOrReplace(Rec(i).data(), kLen, false), 1);
    // The window runs now and then: the files are let go and taken again, not read again.
    if (i % 50 == 49) Ctx().Pump();
  }
  EXPECT_EQ(pumps, 6) << "the program's own pump still runs";
  EXPECT_EQ(batch.Reads(), 2);
  EXPECT_EQ(batch.Opens(), 2);
  EXPECT_EQ(ReadFileBytes(dir_ / "a.dat").size(), 200 * (6 + kLen)) << "repeated records replaced";

  // A store whose records are not replaced by equal bytes alone is not indexed.
  CRecordFile plain("c.dat", dir_.path().c_str());
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(plain.AddOrReplace(Rec(1).data(), kLen, false), 1);
  EXPECT_EQ(batch.Reads(), 2);
  EXPECT_EQ(ReadFileBytes(dir_ / "c.dat").size(), 3 * (6 + kLen));

  // A batch made while another is alive changes nothing.
  CRecordAddBatch inner;
  ASSERT_EQ(a.AddOrReplace(Rec(500).data(), kLen, false), 1);
  EXPECT_EQ(inner.Reads(), 0);
  EXPECT_EQ(batch.Reads(), 2);
}

// Every key given one hash while a test runs, as keys that happen to share one are.
uint64_t g_sharedHash = 42;
class SharedHash {
 public:
  explicit SharedHash(uint64_t hash = 42) {
    g_sharedHash = hash;
    SetRecordKeyHashForTesting([](std::string_view) { return g_sharedHash; });
  }
  ~SharedHash() { SetRecordKeyHashForTesting(nullptr); }
};

// The index leads to every place added with a key's hash, the first first, and takes the
// one the caller finds holding the key: keys that share a hash are told apart by their
// records, and a key added twice is found where it was first added, also once the table
// has grown and its places moved (wherever the shared hash puts them in the table).
TEST(RecordKeyIndexTest, FindsTheFirstPlaceThatHoldsTheKey) {
  std::vector<std::optional<uint64_t>> hashes = {std::nullopt};
  for (uint64_t i = 1; i <= 8; ++i) hashes.push_back(i << 32);
  for (const auto& shared : hashes) {
    SCOPED_TRACE(shared ? "one hash for all: " + std::to_string(*shared) : std::string("ordinary hash"));
    std::unique_ptr<SharedHash> hash;
    if (shared) hash = std::make_unique<SharedHash>(*shared);
    std::map<int64_t, std::string> file;  // the records the index stands for, by place
    RecordKeyIndex index;
    auto add = [&](const std::string& key, int64_t place) {
      file[place] = key;
      index.Add(RecordKeyIndex::Hash(key), place);
    };
    auto find = [&](const std::string& key) {
      return index.Find(RecordKeyIndex::Hash(key), [&](int64_t at) { return file.at(at) == key; });
    };
    // More than the first table holds: it grows.
    constexpr int kKeys = 400;
    for (int i = 0; i < kKeys; ++i) {
      add("key" + std::to_string(i), 10 * i);
      add("key" + std::to_string(i), 10 * i + 5);
    }
    add(std::string("key7\0", 5), 100000);
    for (int i = 0; i < kKeys; ++i) ASSERT_EQ(find("key" + std::to_string(i)), 10 * i) << i;
    EXPECT_EQ(find(std::string("key7\0", 5)), 100000);
    EXPECT_EQ(find("another"), -1);
    EXPECT_EQ(find(""), -1);
  }
}

// Records whose keys share a hash go into a batch's file as into a file added to one by
// one: each new record stored, each repeat dropped where its first copy stands.
TEST_F(RecordAddBatchTest, RecordsWhoseKeysShareAHashAreEachStoredOnce) {
  const std::string start = Raw(0, Rec(1)) + Raw(1, Rec(2)) + Raw(0, Rec(3));
  const uint32_t adds[] = {4, 1, 5, 3, 4, 6, 2, 5, 1};
  std::string result[2];
  for (int batched = 0; batched < 2; ++batched) {
    WriteFileBytes(Path(), start);
    const SharedHash hash;
    std::unique_ptr<CRecordAddBatch> batch;
    if (batched) batch = std::make_unique<CRecordAddBatch>();
    EqualStore store("store.dat", dir_.path().c_str());
    for (const uint32_t id : adds) ASSERT_EQ(store.AddOrReplace(Rec(id).data(), kLen, false), 1) << id;
    if (batch) EXPECT_EQ(batch->Reads(), 1);
    result[batched] = ReadFileBytes(Path());
  }
  EXPECT_EQ(result[0], Raw(0, Rec(1)) + Raw(0, Rec(4)) + Raw(0, Rec(3)) + Raw(0, Rec(5)) + Raw(0, Rec(6)) +
                           Raw(0, Rec(2)));
  EXPECT_EQ(result[1], result[0]);
}

// An add that waits for another program's lock pumps, and what runs meanwhile (another
// port's add from a timer) uses the same batch: it may let the waiting add's file go (it
// holds 128 others) or find the file replaced and hold the new one. The waiting add then
// goes on with the file now at the path; nothing it held is used after it was let go.
TEST_F(RecordAddBatchTest, AnAddRunWhileAnotherWaitsForItsLockLeavesItSound) {
  const std::string start = Raw(0, Rec(1)) + Raw(1, Rec(2));
  const struct {
    const char* name;
    bool replace;     // the file is replaced by one holding record 3, then record 4 added to it
    int otherFiles;   // records added to as many other files
    std::string after;
  } cases[] = {
      {"the add meanwhile lets the file go for 128 others", false, 128, Raw(0, Rec(1)) + Raw(0, Rec(9))},
      {"the add meanwhile finds the file replaced", true, 0, Raw(0, Rec(3)) + Raw(0, Rec(4)) + Raw(0, Rec(9))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(Path(), start);
    const int other = ::open(Path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    int ran = 0;
    ctx_.pump = [&] {
      if (ran++) return;
      ::close(other);  // the other program is done
      if (c.replace) {
        WriteFileBytes(dir_ / "store.new", Raw(0, Rec(3)));
        ASSERT_EQ(::rename((dir_ / "store.new").c_str(), Path().c_str()), 0);
        ASSERT_EQ(EqualStore("store.dat", dir_.path().c_str()).AddOrReplace(Rec(4).data(), kLen, false), 1);
      }
      for (int i = 0; i < c.otherFiles; ++i) {
        const std::string name = "other" + std::to_string(i) + ".dat";
        ASSERT_EQ(EqualStore(name.c_str(), dir_.path().c_str()).AddOrReplace(Rec(i).data(), kLen, false), 1);
      }
    };
    {
      CRecordAddBatch batch;
      EqualStore store("store.dat", dir_.path().c_str());
      ASSERT_EQ(store.AddOrReplace(Rec(9).data(), kLen, false), 1);
      EXPECT_EQ(ran, 1) << "the add waited for the lock";
      // The batch goes on with the file it holds now.
      ASSERT_EQ(store.AddOrReplace(Rec(9).data(), kLen, false), 1);
    }
    ctx_.pump = nullptr;
    EXPECT_EQ(ReadFileBytes(Path()), c.after);
    for (int i = 0; i < c.otherFiles; ++i) EXPECT_EQ(ReadFileBytes(dir_ / ("other" + std::to_string(i) + ".dat")), Raw(0, Rec(uint32_t(i))));
  }
}

// A writer adding through a batch (new and repeated records, deletes between) into two
// files, killed at random: every record left is whole, no record is there twice, and the
// next add after the kill goes on from what was left.
TEST_F(RecordAddBatchTest, KilledWriterLeavesWholeRecords) {
  const std::string dir = dir_.path();
  auto write = [&](int i) {
    static CRecordAddBatch* batch = nullptr;
    if (!batch) batch = new CRecordAddBatch;
    EqualStore store(i % 2 ? "a.dat" : "b.dat", dir.c_str());
    const uint32_t id = uint32_t(i / 2 % 97);
    if (i % 7 == 3) store.Find(Rec(id, ~id).data(), kLen, -1);
    else store.AddOrReplace(Rec(id, ~id).data(), kLen, false);
  };
  auto check = [&](int round) {
    SCOPED_TRACE(round);
    for (const char* name : {"a.dat", "b.dat"}) {
      {
        EqualStore store(name, dir.c_str());
        ASSERT_EQ(store.AddOrReplace(Rec(1000, ~1000u).data(), kLen, false), 1);
      }
      EqualStore store(name, dir.c_str());
      std::set<uint32_t> seen;
      std::vector<uint8_t> body(kLen);
      for (int64_t p = store.LoadAndReadFirst(body.data(), kLen); p >= 0; p = store.ReadNext(body.data(), kLen)) {
        const uint32_t id = GetU32(body.data());
        EXPECT_EQ(GetU32(body.data() + 4), ~id) << "a torn record at " << p;
        EXPECT_TRUE(seen.insert(id).second) << id << " twice";
      }
      EXPECT_TRUE(seen.count(1000));
      EXPECT_EQ(store.otherLength, 0);
      CRecordFile(name, dir.c_str()).Find(Rec(1000, ~1000u).data(), kLen, -1);
    }
  };
  test::KillWritersAtRandom(60, 26, write, check);
}

}  // namespace
}  // namespace dh
