// What a power cut leaves of a record store, and the syncs that go before a peer is told to
// drop its copy: a file that ends in zeros where the file system grew it for an append it
// had not written reads as the records before them, and the next add writes in their place;
// the files written since the last sync are synced, each once, file before folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/record_file.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/unattended.h"
#include "tests/core/record_file_bytes.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::Raw;
using test::ReadFileBytes;
using test::Rec;
using test::TempDir;
using test::WriteFileBytes;
constexpr uint32_t kLen = test::kRecordLength;

// Replaces only records equal byte for byte, so that an add inside a batch goes through the
// batch's index.
class EqualBytesStore : public CRecordFile {
 public:
  using CRecordFile::CRecordFile;
  int Match(uint8_t* n, const uint8_t* s, uint32_t length) override { return std::memcmp(n, s, length) == 0; }
  bool MatchesEqualBytes() const override { return true; }
};

// Watches every sync of files under one folder for the length of a test.
class SyncLog {
 public:
  explicit SyncLog(std::string under) : under_(std::move(under)) {
    SetRecordSyncObserverForTesting([this](const std::string& path, bool folder) {
      if (path.rfind(under_, 0) != 0) return true;
      const std::string name = path.size() > under_.size() ? path.substr(under_.size() + 1) : ".";
      events.push_back((folder ? "folder " : "file ") + name);
      return !failing(name);
    });
  }
  ~SyncLog() { SetRecordSyncObserverForTesting(nullptr); }
  std::vector<std::string> events;
  std::function<bool(const std::string& name)> failing = [](const std::string&) { return false; };

 private:
  std::string under_;
};

class RecordFileDurabilityTest : public ::testing::Test {
 protected:
  RecordFileDurabilityTest() : scope_(ctx_) {
    ctx_.programFolder = dir_.path();
    // Files of earlier tests are no business of these.
    SyncWrittenRecordFiles();
  }
  std::string Path() const { return dir_ / "store.dat"; }
  std::vector<uint32_t> Ids(CRecordFile& f, bool cache) {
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

// What a cut leaves behind two live records and a deleted one: zeros where the file grew
// for appends whose bytes never reached the disk, or an append whose first block did not
// while its later one did. None of it is a record; every way of adding writes where the
// unfinished append began (or into the free place) and keeps everything before it.
TEST_F(RecordFileDurabilityTest, AZeroTailIsNoRecordAndTheNextAddTakesItsPlace) {
  const std::string sound = Raw(0, Rec(1)) + Raw(1, Rec(2)) + Raw(0, Rec(3));
  const std::string fourth = Raw(0, Rec(4));
  struct Tail {
    const char* what;
    std::string bytes;
  } tails[] = {
      {"zeros of one record", std::string(fourth.size(), '\0')},
      {"zeros of seven records", std::string(7 * fourth.size(), '\0')},
      {"zeros shorter than a header", std::string(3, '\0')},
      {"zeros of a header and a half", std::string(9, '\0')},
      {"a record whose first bytes are zeros", std::string(8, '\0') + fourth.substr(8)},
      {"two records, the first one's header zeros", std::string(6, '\0') + fourth.substr(6) + Raw(0, Rec(5))},
  };
  struct Way {
    const char* name;
    std::function<bool(EqualBytesStore&)> add;
    std::string after;  // the file after the add
  } ways[] = {
      {"append", [](EqualBytesStore& f) { return f.AddOrReplace(Rec(9).data(), kLen, true) == 1; },
       sound + Raw(0, Rec(9))},
      {"add into the free place", [](EqualBytesStore& f) { return f.AddOrReplace(Rec(9).data(), kLen, false) == 1; },
       Raw(0, Rec(1)) + Raw(0, Rec(9)) + Raw(0, Rec(3))},
      {"add in a batch",
       [](EqualBytesStore& f) {
         CRecordAddBatch batch;
         return f.AddOrReplace(Rec(9).data(), kLen, false) == 1 && f.AddOrReplace(Rec(8).data(), kLen, false) == 1;
       },
       Raw(0, Rec(1)) + Raw(0, Rec(9)) + Raw(0, Rec(3)) + Raw(0, Rec(8))},
      {"chain", [](EqualBytesStore& f) { return f.WriteAll({{Rec(9).data(), kLen}, {Rec(8).data(), kLen}}) == 1; },
       Raw(0, Rec(1)) + Raw(0, Rec(9)) + Raw(0, Rec(3)) + Raw(0, Rec(8))},
  };
  for (const Tail& tail : tails) {
    SCOPED_TRACE(tail.what);
    WriteFileBytes(Path(), sound + tail.bytes);
    EqualBytesStore f("store.dat", dir_.path().c_str());
    EXPECT_EQ(Ids(f, true), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(f.otherLength, 0) << "no record of length 0 was passed over";
    EXPECT_EQ(Ids(f, false), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(f.otherLength, 0);
    EXPECT_EQ(ReadFileBytes(Path()), sound + tail.bytes) << "reading changes nothing";
    EXPECT_FALSE(f.DeleteIfEmpty());
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      WriteFileBytes(Path(), sound + tail.bytes);
      EqualBytesStore g("store.dat", dir_.path().c_str());
      ASSERT_TRUE(way.add(g));
      EXPECT_EQ(ReadFileBytes(Path()), way.after);
    }
  }
}

// A store that holds nothing but what a cut left of its first appends is empty: it reads
// nothing and may be deleted; a zero tail behind deleted records is no live record either.
TEST_F(RecordFileDurabilityTest, AStoreOfOnlyDeletedRecordsAndZerosIsEmpty) {
  for (const std::string& bytes : {std::string(14, '\0'), Raw(1, Rec(1)) + std::string(40, '\0')}) {
    WriteFileBytes(Path(), bytes);
    CRecordFile f("store.dat", dir_.path().c_str());
    EXPECT_TRUE(Ids(f, true).empty());
    EXPECT_TRUE(f.DeleteIfEmpty());
    EXPECT_FALSE(FileExists(Path()));
  }
}

// Whatever a cut leaves of an append, the store reads the records before it and, when the
// append reached the disk whole, that one too; the next append follows the last of them.
// The states are the file cut short (a writer killed in its write) or grown with any prefix
// of the record's blocks still zeros (the file system wrote the size before the bytes).
TEST_F(RecordFileDurabilityTest, ATornAppendLeavesTheRecordsBeforeItAndTheNextAppendFollows) {
  const std::string before = Raw(0, Rec(1)) + Raw(0, Rec(2));
  const std::string appended = Raw(0, Rec(3));
  for (size_t written = 0; written <= appended.size(); ++written) {
    for (const bool grown : {false, true}) {
      SCOPED_TRACE(std::to_string(written) + " bytes written" + (grown ? ", the ones before them zeros" : ""));
      // Written from the front (a kill) or, grown, from the back (the first block lost).
      const std::string torn = grown ? std::string(appended.size() - written, '\0') + appended.substr(appended.size() - written)
                                     : appended.substr(0, written);
      WriteFileBytes(Path(), before + torn);
      CRecordFile f("store.dat", dir_.path().c_str());
      const std::vector<uint32_t> expected =
          torn == appended ? std::vector<uint32_t>{1, 2, 3} : std::vector<uint32_t>{1, 2};
      EXPECT_EQ(Ids(f, false), expected);
      EXPECT_EQ(Ids(f, true), expected);
      EXPECT_EQ(f.otherLength, 0);
      ASSERT_EQ(f.AddOrReplace(Rec(4).data(), kLen, true), 1);
      std::vector<uint32_t> then = expected;
      then.push_back(4);
      EXPECT_EQ(Ids(f, true), then);
      const std::string bytes = ReadFileBytes(Path());
      EXPECT_EQ(bytes.compare(0, before.size(), before), 0);
      EXPECT_EQ(bytes.substr(bytes.size() - appended.size()), Raw(0, Rec(4)));
    }
  }
}

// Each written file is synced once, before its folder; a file that is gone needs nothing;
// one that cannot be synced stays listed and is synced by the next call. A batch of adds
// costs one sync of its file, not one a record.
TEST_F(RecordFileDurabilityTest, WrittenFilesAreSyncedOnceFileBeforeFolder) {
  TempDir other;
  SyncLog log(dir_.path());
  CRecordFile a("a.dat", dir_.path().c_str()), b("b.dat", dir_.path().c_str()), gone("c.dat", dir_.path().c_str());
  {
    CRecordAddBatch batch;
    EqualBytesStore batched("a.dat", dir_.path().c_str());
    for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(batched.AddOrReplace(Rec(i).data(), kLen, false), 1);
  }
  ASSERT_EQ(b.AddOrReplace(Rec(1).data(), kLen, true), 1);
  ASSERT_EQ(b.Find(Rec(1).data(), kLen, -1), 1);
  ASSERT_EQ(gone.AddOrReplace(Rec(1).data(), kLen, true), 1);
  gone.Delete();
  EXPECT_TRUE(SyncWrittenRecordFiles());
  ASSERT_EQ(log.events.size(), 3u);
  std::vector<std::string> files(log.events.begin(), log.events.begin() + 2);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"file a.dat", "file b.dat"}));
  EXPECT_EQ(log.events[2], "folder .");
  EXPECT_EQ(UnsyncedRecordFileCount(), 0u);

  log.events.clear();
  EXPECT_TRUE(SyncWrittenRecordFiles()) << "nothing written since";
  EXPECT_TRUE(log.events.empty());

  // A sync that fails keeps the file listed; its folder is not synced for it.
  log.failing = [](const std::string& name) { return name == "a.dat"; };
  ASSERT_EQ(a.AddOrReplace(Rec(99).data(), kLen, true), 1);
  EXPECT_FALSE(SyncWrittenRecordFiles());
  EXPECT_EQ(log.events, (std::vector<std::string>{"file a.dat"}));
  EXPECT_EQ(UnsyncedRecordFileCount(), 1u);
  log.failing = [](const std::string&) { return false; };
  log.events.clear();
  EXPECT_TRUE(SyncWrittenRecordFiles());
  EXPECT_EQ(log.events, (std::vector<std::string>{"file a.dat", "folder ."}));

  // A store's own sync takes it off the list.
  ASSERT_EQ(b.AddOrReplace(Rec(2).data(), kLen, true), 1);
  EXPECT_TRUE(b.Sync());
  EXPECT_EQ(UnsyncedRecordFileCount(), 0u);
}

// A record that a store already holds may have been written by a run killed before its
// sync: adding it again, plainly or through a batch that finds it held, lists the file all
// the same, so the sync before a peer drops its copy covers it.
TEST_F(RecordFileDurabilityTest, AStoreFoundHoldingTheRecordIsSyncedBeforeAnythingReliesOnIt) {
  SyncLog log(dir_.path());
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batch" : "plain");
    EqualBytesStore store("held.dat", dir_.path().c_str());
    ASSERT_EQ(store.AddOrReplace(Rec(1).data(), kLen, false), 1);
    ASSERT_TRUE(SyncWrittenRecordFiles());
    const std::string before = ReadFileBytes(dir_ / "held.dat");
    log.events.clear();
    CRecordFileWrites writes;
    {
      std::optional<CRecordAddBatch> batch;
      if (batched) batch.emplace();
      ASSERT_EQ(store.AddOrReplace(Rec(1).data(), kLen, false), 1);
    }
    EXPECT_EQ(ReadFileBytes(dir_ / "held.dat"), before);
    EXPECT_EQ(writes.Files().size(), 1u);
    EXPECT_TRUE(SyncRecordFiles(writes.Files()));
    EXPECT_EQ(log.events, (std::vector<std::string>{"file held.dat", "folder ."}));
  }
}

// The window is pumped between the files of a sync, and what runs meanwhile may write a
// store already synced (it stays listed for its writer), sync stores itself or write one
// that this work is collecting (it is not this work's).
TEST_F(RecordFileDurabilityTest, ASyncPumpsBetweenFilesAndLeavesWhatIsWrittenMeanwhileListed) {
  SyncLog log(dir_.path());
  CRecordFile other("other.dat", dir_.path().c_str());
  std::vector<std::string> atPump;
  ctx_.pump = [&] {
    atPump.push_back(log.events.back());
    if (atPump.size() == 1) {
      // Another port's work: writes a store synced just now and one of its own, and syncs
      // one this sync has still to come to (that pumps too).
      ASSERT_EQ(CRecordFile("a.dat", dir_.path().c_str()).AddOrReplace(Rec(2).data(), kLen, true), 1);
      ASSERT_EQ(other.AddOrReplace(Rec(2).data(), kLen, true), 1);
      ASSERT_TRUE(SyncRecordFiles({ResolvePath(dir_ / "c.dat")}));
    }
  };
  std::set<std::string> files, after;
  {
    CRecordFileWrites writes;
    for (const char* name : {"a.dat", "b.dat", "c.dat"})
      ASSERT_EQ(CRecordFile(name, dir_.path().c_str()).AddOrReplace(Rec(1).data(), kLen, true), 1);
    files = writes.Files();
    EXPECT_TRUE(SyncRecordFiles(files));
    after = writes.Files();
  }
  ctx_.pump = nullptr;
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(atPump, (std::vector<std::string>{"file a.dat", "file c.dat", "file b.dat"}))
      << "a pump between the files and before the folders, in the sync run meanwhile too";
  EXPECT_EQ(log.events, (std::vector<std::string>{"file a.dat", "file c.dat", "folder .", "file b.dat", "folder ."}));
  EXPECT_EQ(UnsyncedRecordFileCount(), 2u) << "a.dat, written again, and other.dat wait for their writer";
  EXPECT_EQ(after, files) << "what ran in the pump is not this work's";
}

// A store that cannot be synced is retried at every sync that names it and recorded in the
// event log once until it syncs; a failure after that is recorded again. A folder that will
// not sync (as some network shares answer) holds nothing back: what was written is in
// place, and that is said once for the folder, however often it happens.
TEST_F(RecordFileDurabilityTest, AStoreThatCannotBeSyncedIsRecordedOnceAndRetried) {
  SyncLog log(dir_.path());
  std::vector<std::string> recorded;
  SetFailureRecorder([&](const std::string& text) { recorded.push_back(text); });
  const struct {
    const char* name;
    const char* failing;
    bool heldBack;
  } cases[] = {{"the file", "a.dat", true}, {"its folder", ".", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorded.clear();
    CRecordFile a("a.dat", dir_.path().c_str());
    log.failing = [&](const std::string& name) { return name == c.failing; };
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(a.AddOrReplace(Rec(uint32_t(i)).data(), kLen, true), 1);
      EXPECT_EQ(SyncWrittenRecordFiles(), !c.heldBack);
      EXPECT_EQ(UnsyncedRecordFileCount(), c.heldBack ? 1u : 0u);
    }
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_NE(recorded[0].find(c.heldBack ? "a.dat" : "could not be synced"), std::string::npos) << recorded[0];
    log.failing = [](const std::string&) { return false; };
    EXPECT_TRUE(SyncWrittenRecordFiles());
    EXPECT_EQ(UnsyncedRecordFileCount(), 0u);
    log.failing = [&](const std::string& name) { return name == c.failing; };
    ASSERT_EQ(a.AddOrReplace(Rec(9).data(), kLen, true), 1);
    std::set<std::string> failed;
    EXPECT_EQ(SyncRecordFiles({ResolvePath(dir_ / "a.dat")}, &failed), !c.heldBack);
    EXPECT_EQ(failed, c.heldBack ? std::set<std::string>{ResolvePath(dir_ / "a.dat")} : std::set<std::string>{});
    EXPECT_EQ(recorded.size(), c.heldBack ? 2u : 1u) << "a folder is said once";
    log.failing = [](const std::string&) { return false; };
    EXPECT_TRUE(SyncWrittenRecordFiles());
  }
  SetFailureRecorder(nullptr);
}

}  // namespace
}  // namespace dh
