// The journal of the append under way: every state a cut can leave of an append in place
// (with the journal's entry as it stood) is set right at start-up, so the file passes the
// container's own check and holds the series as it was before the append or after it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/archive_journal.h"
#include "tests/core/archive_test_util.h"

namespace dh {
namespace {

using archive_detail::EncodePendingAppend;
using archive_detail::PendingAppend;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr int kArchive = 1234;

struct Series {
  std::string oldBytes, newBytes;
  std::string entry;  // the journal's entry of the append from old to new
};

std::vector<int16_t> Samples(int from, int n) {
  std::vector<int16_t> v(size_t(n), 0);
  for (int i = 0; i < n; ++i) v[size_t(i)] = int16_t(from * 7 + i * 3);
  return v;
}

int StrictCheck(const std::string& bytes) {
  return CArchiveFile::VerifyBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool JournalLive(const std::string& path) {
  const std::string j = ReadFileBytes(path);
  return j.size() >= 4 && j.compare(0, 4, "AAJ1") == 0;
}

class ArchiveJournalTest : public test::ArchiveTest {
 protected:
  ~ArchiveJournalTest() override { StopArchiveAppendJournal(); }
  std::string File() const { return FormatChannelFileName(dir_.path(), 'A', 'D', 1, kArchive); }
  std::string Journal() const { return dir_ / kArchiveJournalName; }

  // The file before and after an append of `more` samples to `base` (made without a journal).
  Series MakeSeries(uint8_t kind, int base, int more) {
    CArchiveFile f;
    const std::vector<int16_t> a = Samples(0, base), b = Samples(base, more);
    f.AppendSamples(dir_.path(), 'A', 'D', 1, kArchive, kind, a.data(), 2, base);
    Series s;
    s.oldBytes = ReadFileBytes(File());
    f.AppendSamples(dir_.path(), 'A', 'D', 1, kArchive, kind, b.data(), 2, more);
    s.newBytes = ReadFileBytes(File());
    PendingAppend p;
    p.systemPath = File();
    p.oldLength = uint32_t(s.oldBytes.size());
    const auto* o = reinterpret_cast<const uint8_t*>(s.oldBytes.data());
    const auto* n = reinterpret_cast<const uint8_t*>(s.newBytes.data());
    // The last block of the old file, when the append raised its length.
    const auto blocks = test::RawBlocks(s.oldBytes);
    const size_t last = blocks.back().pos;
    if (GetU16(n + last + 2) != GetU16(o + last + 2)) {
      p.blockPos = uint32_t(last);
      p.blockLength = GetU16(o + last + 2);
    }
    std::memcpy(p.head, o, 12);
    const std::vector<uint8_t> e = EncodePendingAppend(p, dir_.path());
    s.entry.assign(e.begin(), e.end());
    return s;
  }
};

// What a cut left of the file: from the old and the new bytes.
enum class Left { kOld, kNewBytesHeadOld, kNewBytesLengthOld, kSomeNewBytes, kNew, kOtherFile, kGone };
// What a cut left of the journal.
enum class Mark { kNone, kCleared, kEntry, kTornEnd, kTornMiddle };

std::string FileLeft(Left left, const Series& s) {
  const std::string tail = s.newBytes.substr(s.oldBytes.size());
  switch (left) {
    case Left::kOld: return s.oldBytes;
    case Left::kNewBytesHeadOld: return s.oldBytes.substr(0, 12) + s.newBytes.substr(12);
    case Left::kNewBytesLengthOld: return s.oldBytes + tail;
    case Left::kSomeNewBytes: return s.oldBytes + tail.substr(0, tail.size() / 2);
    case Left::kNew: return s.newBytes;
    case Left::kOtherFile: {
      // Not the file the entry describes: a byte of the old samples differs.
      std::string b = s.oldBytes.substr(0, 12) + s.newBytes.substr(12);
      b[s.oldBytes.size() - 1] ^= 0x55;
      return b;
    }
    case Left::kGone: return "";
  }
  return "";
}

std::string JournalLeft(Mark mark, const Series& s) {
  switch (mark) {
    case Mark::kNone: return "";
    case Mark::kCleared: return std::string(4, '\0') + s.entry.substr(4);
    case Mark::kEntry: return s.entry;
    // The entry's last bytes, or its middle, still as they were before (cleared).
    case Mark::kTornEnd: return s.entry.substr(0, s.entry.size() - 3) + std::string(3, '\0');
    case Mark::kTornMiddle:
      return s.entry.substr(0, 6) + std::string(s.entry.size() - 6, '\0');
  }
  return "";
}

struct StateCase {
  const char* what;
  uint8_t kind;
  int base, more;  // samples before and in the append
  Left left;
  Mark mark;
  AppendRecovery result;
  Left after;  // kOld, kNew, or the file as it was left (kOtherFile / kGone)
};

// Kind 4 keeps one block a file: the append raises its length. Kind 84 with a full block:
// the append adds a block after it and raises no length.
const StateCase kStates[] = {
    {"none pending", 4, 1000, 200, Left::kOld, Mark::kNone, AppendRecovery::kNone, Left::kOld},
    {"entry cleared, append done", 4, 1000, 200, Left::kNew, Mark::kCleared, AppendRecovery::kNone, Left::kNew},
    {"bytes and raised length written, head not", 4, 1000, 200, Left::kNewBytesHeadOld, Mark::kEntry,
     AppendRecovery::kCutBack, Left::kOld},
    {"bytes written, length not raised", 4, 1000, 200, Left::kNewBytesLengthOld, Mark::kEntry,
     AppendRecovery::kCutBack, Left::kOld},
    {"some of the bytes written", 4, 1000, 200, Left::kSomeNewBytes, Mark::kEntry, AppendRecovery::kCutBack,
     Left::kOld},
    {"entry written, file untouched", 4, 1000, 200, Left::kOld, Mark::kEntry, AppendRecovery::kSound, Left::kOld},
    {"head written, entry not cleared", 4, 1000, 200, Left::kNew, Mark::kEntry, AppendRecovery::kSound, Left::kNew},
    {"entry torn at its end", 4, 1000, 200, Left::kOld, Mark::kTornEnd, AppendRecovery::kDiscarded, Left::kOld},
    {"entry torn in its middle", 4, 1000, 200, Left::kOld, Mark::kTornMiddle, AppendRecovery::kDiscarded, Left::kOld},
    {"new block written, head not", 84, 32000, 200, Left::kNewBytesHeadOld, Mark::kEntry, AppendRecovery::kCutBack,
     Left::kOld},
    {"new block half written", 84, 32000, 200, Left::kSomeNewBytes, Mark::kEntry, AppendRecovery::kCutBack,
     Left::kOld},
    {"new block, head written", 84, 32000, 200, Left::kNew, Mark::kEntry, AppendRecovery::kSound, Left::kNew},
    {"file removed since", 4, 1000, 200, Left::kGone, Mark::kEntry, AppendRecovery::kSound, Left::kGone},
    {"file not the one the entry names", 4, 1000, 200, Left::kOtherFile, Mark::kEntry,
     AppendRecovery::kUnrepairable, Left::kOtherFile},
};

TEST_F(ArchiveJournalTest, StartSetsEveryInterruptedStateRight) {
  for (const StateCase& c : kStates) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(File());
    std::filesystem::remove(Journal());
    const Series s = MakeSeries(c.kind, c.base, c.more);
    const std::string left = FileLeft(c.left, s);
    if (c.left == Left::kGone)
      std::filesystem::remove(File());
    else
      WriteFileBytes(File(), left);
    if (c.mark != Mark::kNone) WriteFileBytes(Journal(), JournalLeft(c.mark, s));

    const AppendRecoveryResult r = StartArchiveAppendJournal(dir_.path());
    StopArchiveAppendJournal();
    EXPECT_EQ(int(r.what), int(c.result));
    EXPECT_FALSE(JournalLive(Journal()));
    if (c.after == Left::kGone) {
      EXPECT_FALSE(std::filesystem::exists(File()));
      continue;
    }
    const std::string now = ReadFileBytes(File());
    if (c.after == Left::kOtherFile) {
      EXPECT_EQ(now, left) << "a file the entry does not describe is left as it is";
      EXPECT_FALSE(AppendRecoveryText(r).empty());
      continue;
    }
    EXPECT_EQ(StrictCheck(now), kVerifyOk);
    EXPECT_EQ(now, c.after == Left::kOld ? s.oldBytes : s.newBytes);
    // The program's reader agrees with the check: the whole series, old or new.
    const int count = c.base + (c.after == Left::kNew ? c.more : 0);
    std::vector<int16_t> got(size_t(count) + 1, 0);
    CArchiveFile f;
    EXPECT_EQ(f.ReadSamples(File(), c.kind, got.data(), 2, 0, count + 1, 0), count);
    got.resize(size_t(count));
    std::vector<int16_t> want = Samples(0, c.base), more = Samples(c.base, c.more);
    if (c.after == Left::kNew) want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(ArchiveJournalTest, AppendUnderTheJournalLeavesItClearedAndTheFileWhole) {
  StartArchiveAppendJournal(dir_.path());
  CArchiveFile f;
  const std::vector<int16_t> a = Samples(0, 500), b = Samples(500, 100);
  ASSERT_EQ(f.AppendSamples(dir_.path(), 'A', 'D', 1, kArchive, 4, a.data(), 2, 500), 500);
  struct stat before {};
  ASSERT_EQ(::stat(File().c_str(), &before), 0);
  ASSERT_EQ(f.AppendSamples(dir_.path(), 'A', 'D', 1, kArchive, 4, b.data(), 2, 100), 100);
  struct stat after {};
  ASSERT_EQ(::stat(File().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "appended in place";
  EXPECT_TRUE(std::filesystem::exists(Journal()));
  EXPECT_FALSE(JournalLive(Journal()));
  EXPECT_EQ(StrictCheck(ReadFileBytes(File())), kVerifyOk);
}

TEST_F(ArchiveJournalTest, JournalHeldElsewhereMakesTheAppendRewriteTheFileWhole) {
  StartArchiveAppendJournal(dir_.path());
  CArchiveFile f;
  const std::vector<int16_t> a = Samples(0, 500), b = Samples(500, 100);
  ASSERT_EQ(f.AppendSamples(dir_.path(), 'A', 'D', 1, kArchive, 4, a.data(), 2, 500), 500);
  ASSERT_EQ(f.AppendSamples(dir_.path(), 'A', 'D', 1, kArchive, 4, a.data(), 2, 1), 1);  // makes the journal
  // Another instance in the middle of its append holds the journal.
  const int other = ::open(Journal().c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  struct stat before {};
  ASSERT_EQ(::stat(File().c_str(), &before), 0);
  ASSERT_EQ(f.AppendSamples(dir_.path(), 'A', 'D', 1, kArchive, 4, b.data(), 2, 100), 100);
  struct stat after {};
  ASSERT_EQ(::stat(File().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "written whole beside the file and renamed over it";
  EXPECT_EQ(StrictCheck(ReadFileBytes(File())), kVerifyOk);
  // Nor does a start meanwhile touch what the other instance is doing.
  PendingAppend p;
  p.systemPath = File();
  p.oldLength = 35;
  const std::vector<uint8_t> entry = EncodePendingAppend(p, dir_.path());
  WriteFileBytes(Journal(), std::string(entry.begin(), entry.end()));
  EXPECT_EQ(int(RecoverArchiveAppend(Journal()).what), int(AppendRecovery::kBusy));
  EXPECT_TRUE(JournalLive(Journal()));
  ::close(other);
}

TEST_F(ArchiveJournalTest, EntryOfAnEndedProcessIsSetRightBeforeTheNextAppendWritesOverIt) {
  StartArchiveAppendJournal(dir_.path());
  const Series s = MakeSeries(4, 1000, 200);
  // Another process ended between the two syncs of its append to this file.
  WriteFileBytes(File(), FileLeft(Left::kNewBytesHeadOld, s));
  WriteFileBytes(Journal(), s.entry);
  CArchiveFile f;
  const std::vector<int16_t> v = Samples(0, 50);
  ASSERT_EQ(f.AppendSamples(dir_.path(), 'A', 'D', 2, kArchive, 4, v.data(), 2, 50), 50);
  ASSERT_EQ(f.AppendSamples(dir_.path(), 'A', 'D', 2, kArchive, 4, v.data(), 2, 50), 50);
  EXPECT_EQ(ReadFileBytes(File()), s.oldBytes);
  EXPECT_FALSE(JournalLive(Journal()));
}

}  // namespace
}  // namespace dh
