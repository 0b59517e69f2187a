// A store over several archive files: whatever point a process ended at, the next start
// sets every file the store touched back to what it was before it, or, once its commit mark
// was written, keeps them all; never some of each.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "core/archive_journal.h"
#include "tests/core/archive_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr int kArchive = 7;

std::vector<int16_t> Samples(int from, int n) {
  std::vector<int16_t> v(size_t(n), 0);
  for (int i = 0; i < n; ++i) v[size_t(i)] = int16_t(from * 5 + i);
  return v;
}

using Folder = std::map<std::string, std::string>;  // name -> bytes

Folder Snapshot(const std::string& dir) {
  Folder f;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) f[e.path().filename().string()] = ReadFileBytes(e.path().string());
  return f;
}

void Restore(const Folder& f, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, bytes] : f) WriteFileBytes(dir + "/" + name, bytes);
}

// Channel files only: the journal and the download's other files are not the set.
Folder ChannelFiles(Folder f) {
  f.erase(kArchiveJournalName);
  return f;
}

class ArchiveStoreTest : public test::ArchiveTest {
 protected:
  ~ArchiveStoreTest() override { StopArchiveAppendJournal(); }
  std::string Name(char kind, int channel) const { return FormatChannelFileName(dir_.path(), 'A', kind, channel, kArchive); }

  void Append(int channel, int from, int n) {
    const std::vector<int16_t> v = Samples(from + channel * 1000, n);
    CArchiveFile f;
    ASSERT_EQ(f.AppendSamples(dir_.path(), 'A', 'D', channel, kArchive, 4, v.data(), 2, n), n);
  }
  void Header(int channel, int32_t count) {
    uint8_t c[4];
    PutI32(c, count);
    std::vector<BlockDescriptor> list = {{'A', 0, c, 4, 1, 0}};
    CArchiveFile f;
    ASSERT_EQ(f.WriteBlockList(Name('H', channel), list, true), 1);
  }
};

TEST_F(ArchiveStoreTest, StartSetsBackOrKeepsTheWholeStoreWhereverItEnded) {
  // The set before: two channels of 100 samples with their headers.
  for (int c : {1, 2}) {
    Append(c, 0, 100);
    Header(c, 100);
  }
  const Folder old = Snapshot(dir_.path());
  StartArchiveAppendJournal(dir_.path());

  // The store, with the folder as a process ending at each point would leave it: both data
  // files appended in place, both headers replaced, a third channel's files made.
  std::vector<std::pair<std::string, Folder>> ends;
  {
    ArchiveStore store;
    ASSERT_TRUE(store.Begin());
    ASSERT_TRUE(store.Journaled());
    ends.push_back({"begun", Snapshot(dir_.path())});
    Append(1, 100, 30);
    ends.push_back({"first channel's data appended", Snapshot(dir_.path())});
    Append(2, 100, 30);
    ends.push_back({"second channel's data appended", Snapshot(dir_.path())});
    Header(1, 130);
    ends.push_back({"first header replaced", Snapshot(dir_.path())});
    Header(2, 130);
    Append(3, 0, 130);
    Header(3, 130);
    Append(1, 130, 5);  // a file the store appended to before, again
    {
      // and rewritten whole: what it was before the store is kept aside now
      const std::vector<int16_t> v = Samples(9, 3);
      CArchiveFile f;
      ASSERT_EQ(f.WriteSamplesAt(dir_.path(), 'A', 'D', 1, kArchive, 4, 50, v.data(), 2, 3), 3);
    }
    ends.push_back({"every file written", Snapshot(dir_.path())});
    EXPECT_FALSE(store.Failed());
    ASSERT_TRUE(store.Commit());
  }
  const Folder done = Snapshot(dir_.path());
  // The clear is not synced: a cut may bring back the entry of the kept store.
  Folder uncleared = done;
  uncleared[kArchiveJournalName].replace(0, 4, "AAJ2");
  EXPECT_NE(ChannelFiles(done), ChannelFiles(old));
  EXPECT_EQ(done.count(fs::path(Name('H', 1)).filename().string() + ".jold"), 0u) << "the kept old bytes went";

  struct Case {
    std::string what;
    Folder left;
    AppendRecovery result;
    const Folder* after;
  };
  std::vector<Case> cases;
  for (const auto& [what, left] : ends)
    cases.push_back({"ended with " + what, left, what == "begun" ? AppendRecovery::kNone : AppendRecovery::kCutBack, &old});
  cases.push_back({"kept, clear written", done, AppendRecovery::kNone, &done});
  cases.push_back({"kept, clear lost", uncleared, AppendRecovery::kSound, &done});

  StopArchiveAppendJournal();
  const std::string copy = dir_ / "copy";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restore(c.left, copy);
    const AppendRecoveryResult r = StartArchiveAppendJournal(copy);
    StopArchiveAppendJournal();
    EXPECT_EQ(int(r.what), int(c.result));
    EXPECT_EQ(ChannelFiles(Snapshot(copy)), ChannelFiles(*c.after));
    const std::string journal = ReadFileBytes(copy + "/" + kArchiveJournalName);
    EXPECT_TRUE(journal.size() < 4 || journal.compare(0, 3, "AAJ") != 0) << "the entry is settled";
    // A second start (the first cut short after its work) changes nothing.
    Restore(c.left, copy);
    const std::string entry = ReadFileBytes(copy + "/" + kArchiveJournalName);
    StartArchiveAppendJournal(copy);
    StopArchiveAppendJournal();
    WriteFileBytes(copy + "/" + kArchiveJournalName, entry);
    StartArchiveAppendJournal(copy);
    StopArchiveAppendJournal();
    EXPECT_EQ(ChannelFiles(Snapshot(copy)), ChannelFiles(*c.after));
  }
}

TEST_F(ArchiveStoreTest, FailedWriteSetsEveryFileBackAtOnce) {
  for (int c : {1, 2}) {
    Append(c, 0, 100);
    Header(c, 100);
  }
  const Folder old = Snapshot(dir_.path());
  StartArchiveAppendJournal(dir_.path());
  // The second header's old bytes cannot be kept aside: its replacement must not go ahead.
  fs::create_directories(Name('H', 2) + ".jold/in-the-way");
  ArchiveStore store;
  ASSERT_TRUE(store.Begin());
  Append(1, 100, 30);
  Append(2, 100, 30);
  Header(1, 130);
  uint8_t c[4] = {130, 0, 0, 0};
  std::vector<BlockDescriptor> list = {{'A', 0, c, 4, 1, 0}};
  CArchiveFile f;
  EXPECT_EQ(f.WriteBlockList(Name('H', 2), list, true), 0);
  EXPECT_TRUE(store.Failed());
  EXPECT_FALSE(store.Commit());
  fs::remove_all(Name('H', 2) + ".jold");
  EXPECT_EQ(ChannelFiles(Snapshot(dir_.path())), ChannelFiles(old));
  // Nothing is left for the start to do.
  StopArchiveAppendJournal();
  EXPECT_EQ(int(StartArchiveAppendJournal(dir_.path()).what), int(AppendRecovery::kNone));
}

TEST_F(ArchiveStoreTest, JournalHeldByAnotherProcessRefusesTheStore) {
  Append(1, 0, 10);
  StartArchiveAppendJournal(dir_.path());
  Append(1, 10, 10);  // makes the journal
  const int other = ::open((dir_ / kArchiveJournalName).c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ArchiveStore store;
  EXPECT_FALSE(store.Begin());
  ::close(other);
  EXPECT_TRUE(store.Begin());
  EXPECT_TRUE(store.Commit());
}

}  // namespace
}  // namespace dh
