// What an append leaves when it is stopped part-way, as the readers and the next append
// meet it, and appends that fail.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "core/archive_file.h"
#include "tests/core/archive_test_util.h"

namespace dh {
namespace {

using test::RawBlockBytes;
using test::RawEmptyContainer;
using test::Seal;

constexpr uint8_t kOneBlockKind = 4;
constexpr uint8_t kMultiBlockKind = 84;

std::vector<int16_t> Ramp(int64_t n, int start = 0) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[size_t(i)] = int16_t((start + i) * 7 + 1);
  return v;
}

std::string Payload(const std::vector<int16_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
}

// The file as an append of `added` samples leaves it at each step, built by hand: the old
// file holds `kept` samples in one data block (or, with a new block, `kept` and then the
// added samples in a second block).
struct Interrupted {
  const char* what;
  uint8_t kind;
  std::function<std::string()> bytes;
  int64_t readable;  // samples the readers give; -1 the file is refused
  int64_t afterAppend;  // samples the series holds once the next append of 3 is done
};

class InterruptedAppend : public test::ArchiveTest {
 protected:
  std::string File(int n) { return SeriesPath(FormatChannelFileName(dir_.path(), 'A', 'D', 1, 1234), n); }
  CArchiveFile a_;
};

TEST_F(InterruptedAppend, ReadersKeepTheOldFileAndTheNextAppendCutsTheRestOff) {
  const std::vector<int16_t> kept = Ramp(10), added = Ramp(5, 10), both = Ramp(15);
  const std::string oldFile = Seal(RawEmptyContainer() + RawBlockBytes(0x22, kOneBlockKind, Payload(kept)));
  const std::string newFile = Seal(RawEmptyContainer() + RawBlockBytes(0x22, kOneBlockKind, Payload(both)));
  // The old file with its data block's length raised to hold the added samples.
  const std::string raised = [&] {
    std::string b = oldFile;
    PutU16(reinterpret_cast<uint8_t*>(b.data()) + 35 + 2, uint16_t(4 + both.size() * 2));
    return b;
  }();
  const std::string oldMulti = Seal(RawEmptyContainer() + RawBlockBytes(0x22, kMultiBlockKind, Payload(kept)));
  const std::vector<Interrupted> cases = {
      {"finished old file", kOneBlockKind, [&] { return oldFile; }, 10, 13},
      {"the added samples written past the block, its length and the head not yet", kOneBlockKind,
       [&] { return oldFile + Payload(added); }, 10, 13},
      {"some of the added samples written", kOneBlockKind, [&] { return oldFile + Payload(added).substr(0, 3); }, 10,
       13},
      {"the block's length raised too, the head not yet", kOneBlockKind, [&] { return raised + Payload(added); }, 10,
       13},
      {"the block's length raised, its samples not on the disk", kOneBlockKind, [&] { return raised; }, 10, 13},
      {"a new block written past the recorded length", kMultiBlockKind,
       [&] { return oldMulti + RawBlockBytes(0x22, kMultiBlockKind, Payload(added)); }, 10, 13},
      {"a new block's head only", kMultiBlockKind,
       [&] { return oldMulti + RawBlockBytes(0x22, kMultiBlockKind, Payload(added)).substr(0, 4); }, 10, 13},
      {"finished new file", kOneBlockKind, [&] { return newFile; }, 15, 18},
      // Neither old nor new: the head's two fields from different writes (a single write of
      // 12 bytes at the start does not tear, but a file may come from elsewhere). Readers
      // refuse it; the next append seals what the file holds, as writers always have.
      {"torn head: the new check word, the old length", kOneBlockKind,
       [&] {
         std::string b = newFile;
         std::memcpy(b.data() + 8, oldFile.data() + 8, 4);
         return b;
       },
       -1, 18},
      {"torn head: the old check word, the new length", kOneBlockKind,
       [&] {
         std::string b = newFile;
         std::memcpy(b.data(), oldFile.data(), 4);
         return b;
       },
       -1, 18},
  };
  for (const Interrupted& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(File(1));
    test::WriteFileBytes(File(1), c.bytes());
    const std::vector<int16_t> expected = Ramp(std::max<int64_t>(c.readable, 0));

    std::vector<uint8_t> all;
    EXPECT_EQ(a_.ReadAllBlocksOfKind(File(1), c.kind, all), c.readable > 0 ? 1 : 0);
    EXPECT_EQ(all.size(), expected.size() * 2);
    if (!all.empty() && all.size() == expected.size() * 2) EXPECT_EQ(std::memcmp(all.data(), expected.data(), all.size()), 0);
    std::vector<int16_t> read(40, -1);
    read.resize(size_t(std::max(a_.ReadSamples(File(1), c.kind, read.data(), 2, 0, 40, 0), 0)));
    EXPECT_EQ(read, expected);
    if (c.readable >= 0) {
      int64_t bytes = 0;
      EXPECT_EQ(a_.GetKindSize(File(1), c.kind, &bytes), 1);
      EXPECT_EQ(bytes, c.readable * 2);
    }

    // The next append goes after what the readers read and leaves a finished file: its
    // length as recorded, every byte as a whole write of the samples would lay it out.
    const int64_t before = c.readable >= 0 ? c.readable : c.afterAppend - 3;
    ASSERT_EQ(a_.AppendSamples(dir_.path(), 'A', 'D', 1, 1234, c.kind, Ramp(3, int(before)).data(), 2, 3), 3);
    const std::vector<int16_t> now = Ramp(c.afterAppend);
    EXPECT_EQ(test::ReadFileBytes(File(1)), Seal(RawEmptyContainer() + RawBlockBytes(0x22, c.kind, Payload(now))));
    read.assign(40, -1);
    read.resize(size_t(std::max(a_.ReadSamples(File(1), c.kind, read.data(), 2, 0, 40, 0), 0)));
    EXPECT_EQ(read, now);
  }
}

// An unfinished append in the last file of a series costs nothing of the files before it,
// and the sample count agrees with the readers.
TEST_F(InterruptedAppend, OnlyTheLastFileOfTheSeriesIsTouched) {
  ASSERT_EQ(a_.AppendSamples(dir_.path(), 'A', 'D', 1, 1234, kOneBlockKind, Ramp(32010).data(), 2, 32010), 32010);
  std::string last = test::ReadFileBytes(File(2));
  const size_t recorded = last.size();
  last += Payload(Ramp(100, 32010));
  PutU16(reinterpret_cast<uint8_t*>(last.data()) + 35 + 2, uint16_t(4 + 110 * 2));
  test::WriteFileBytes(File(2), last);
  int64_t bytes = 0;
  EXPECT_EQ(a_.GetKindSize(File(1), kOneBlockKind, &bytes), 1);
  EXPECT_EQ(bytes, 32010 * 2);
  std::vector<uint8_t> all;
  ASSERT_EQ(a_.ReadAllBlocksOfKind(File(1), kOneBlockKind, all), 1);
  EXPECT_EQ(all.size(), 32010u * 2);
  // A block list read of the file gives what its recorded part holds.
  std::vector<int16_t> samples(200, -1);
  std::vector<BlockDescriptor> list = {{0x22, kOneBlockKind, samples.data(), 2, 200}};
  ASSERT_EQ(a_.ReadBlockList(File(2), list), 0);
  EXPECT_EQ(list[0].found, 20u);
  ASSERT_EQ(a_.AppendSamples(dir_.path(), 'A', 'D', 1, 1234, kOneBlockKind, Ramp(1, 32010).data(), 2, 1), 1);
  EXPECT_EQ(test::ReadFileBytes(File(2)).size(), recorded + 2);
}

// An append that cannot write everything reports what it stored, and what it did not
// store leaves the series as it was: run in a child whose files may grow only a little,
// or with a folder standing where the next file of the series goes.
TEST_F(InterruptedAppend, AFailedAppendReportsItAndKeepsTheSeries) {
  struct Case {
    const char* what;
    uint8_t kind;
    int64_t stored;    // before
    int64_t count;     // appended
    int64_t room;      // bytes a file may grow past the last file's length; -1 any
    int64_t expected;  // the append's result
  } cases[] = {
      {"the samples do not fit on the disk", kOneBlockKind, 100, 200, 30, 0},
      {"a new block does not fit", kMultiBlockKind, 32000, 200, 30, 0},
      {"the room left is too small, the next file cannot be made", kOneBlockKind, 31990, 200, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int f = 1; f <= 3; ++f) std::filesystem::remove(File(f));
    ASSERT_EQ(a_.AppendSamples(dir_.path(), 'A', 'D', 1, 1234, c.kind, Ramp(c.stored).data(), 2, c.stored), c.stored);
    int highest = 0;
    FindHighestFileNumber('A', 'D', dir_.path(), 1234, 1, &highest);
    const rlim_t limit = rlim_t(std::filesystem::file_size(File(highest)) + uint64_t(c.room));
    if (c.room < 0) std::filesystem::create_directory(File(highest + 1));
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit rl{limit, limit};
      if (c.room >= 0) setrlimit(RLIMIT_FSIZE, &rl);
      CArchiveFile child;
      const int64_t w =
          child.AppendSamples(dir_.path(), 'A', 'D', 1, 1234, c.kind, Ramp(c.count, int(c.stored)).data(), 2, c.count);
      _exit(write(report[1], &w, sizeof w) == sizeof w ? 0 : 1);
    }
    close(report[1]);
    int64_t written = -1;
    EXPECT_EQ(read(report[0], &written, sizeof written), ssize_t(sizeof written));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(written, c.expected);
    if (c.room < 0) std::filesystem::remove(File(highest + 1));
    std::vector<int16_t> back(size_t(c.stored + c.count), -1);
    back.resize(size_t(std::max(a_.ReadSamples(File(1), c.kind, back.data(), 2, 0, c.stored + c.count, 0), 0)));
    EXPECT_EQ(back, Ramp(c.stored + c.expected));
    int64_t bytes = 0;
    a_.GetKindSize(File(1), c.kind, &bytes);
    EXPECT_EQ(bytes, (c.stored + c.expected) * 2);
    // The next append, with room, goes on from there.
    ASSERT_EQ(a_.AppendSamples(dir_.path(), 'A', 'D', 1, 1234, c.kind, Ramp(7, int(c.stored + c.expected)).data(), 2, 7),
              7);
    back.assign(size_t(c.stored + c.count + 7), -1);
    back.resize(size_t(std::max(a_.ReadSamples(File(1), c.kind, back.data(), 2, 0, c.stored + c.count + 7, 0), 0)));
    EXPECT_EQ(back, Ramp(c.stored + c.expected + 7));
  }
}

}  // namespace
}  // namespace dh
