// A store over several archive files: whatever point a process ended at, the next start
// sets every file the store touched back to what it was before it, or, once its commit mark
// was written, keeps them all; never some of each.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "core/archive_journal.h"
#include "core/rollback_journal.h"
#include "platform/file.h"
#include "platform/unattended.h"
#include "tests/core/archive_test_util.h"
#include "tests/core/earlier_journal_entry.h"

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

  void Append(int channel, int from, int n) { ASSERT_EQ(AppendIn(dir_.path(), channel, from, n), n); }
  static int AppendIn(const std::string& folder, int channel, int from, int n) {
    const std::vector<int16_t> v = Samples(from + channel * 1000, n);
    CArchiveFile f;
    return f.AppendSamples(folder, 'A', 'D', channel, kArchive, 4, v.data(), 2, n);
  }
  void Header(int channel, int32_t count) { ASSERT_TRUE(HeaderIn(dir_.path(), channel, count)); }
  static bool HeaderIn(const std::string& folder, int channel, int32_t count) {
    uint8_t c[4];
    PutI32(c, count);
    std::vector<BlockDescriptor> list = {{'A', 0, c, 4, 1, 0}};
    CArchiveFile f;
    return f.WriteBlockList(FormatChannelFileName(folder, 'A', 'H', channel, kArchive), list, true) == 1;
  }
  // The set the stores below start from: two channels of 100 samples with their headers.
  void OldSet() {
    for (int c : {1, 2}) {
      Append(c, 0, 100);
      Header(c, 100);
    }
  }
  // A store of a download over that set: both data files appended in place, both headers
  // replaced, a third channel's files made. False when a write of it failed.
  static bool StoreWrites(const std::string& folder) {
    bool ok = true;
    for (int c : {1, 2}) ok = AppendIn(folder, c, 100, 30) == 30 && ok;
    for (int c : {1, 2}) ok = HeaderIn(folder, c, 130) && ok;
    ok = AppendIn(folder, 3, 0, 130) == 130 && ok;
    return HeaderIn(folder, 3, 130) && ok;
  }
  // The store's writes where the first channel's data file, appended to, is then rewritten
  // whole: its old bytes are kept aside from before the append.
  static bool StoreWritesRewritingAnAppendedFile(const std::string& folder) {
    CArchiveFile f;
    const std::vector<int16_t> v = Samples(9, 3);
    bool ok = AppendIn(folder, 1, 100, 30) == 30 && AppendIn(folder, 2, 100, 30) == 30;
    ok = ok && HeaderIn(folder, 1, 130) && HeaderIn(folder, 2, 130);
    ok = ok && f.WriteSamplesAt(folder, 'A', 'D', 1, kArchive, 4, 50, v.data(), 2, 3) == 3;
    return ok && AppendIn(folder, 3, 0, 130) == 130;
  }
};

// Names a kept copy or a temporary file of a rewrite would have.
std::vector<std::string> LeftOvers(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".jold") != std::string::npos || name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST_F(ArchiveStoreTest, StartSetsBackOrKeepsTheWholeStoreWhereverItEnded) {
  OldSet();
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
  uncleared[kArchiveJournalName].replace(0, 4, ends.back().second[kArchiveJournalName].substr(0, 4));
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
  OldSet();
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

// Work held for a store runs once the store that owns it is kept, after its files are (its
// journal let go of: the work may store again), and never when it is set back; a store begun
// inside another hands its work to the outer one. Without a journal a store is kept at its
// Commit.
TEST_F(ArchiveStoreTest, WorkHeldForAStoreRunsOnceTheStoreThatOwnsItIsKept) {
  OldSet();
  std::vector<std::string> ran;
  auto note = [&ran](std::string what) { return [&ran, what] { ran.push_back(what); }; };
  // The outer store's end, in the order of what ran.
  auto commit = [&ran](ArchiveStore& store) {
    ran.push_back("commit");
    store.Commit();
  };
  const std::string obstacle = Name('H', 2) + ".jold";
  const struct {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> journaled, unjournaled;  // what ran
  } rows[] = {
      {"kept",
       [&] {
         ArchiveStore store;
         ASSERT_TRUE(store.Begin());
         Append(1, 0, 10);
         store.WhenKept(note("work"));
         commit(store);
       },
       {"commit", "work"},
       {"commit", "work"}},
      {"given up",
       [&] {
         ArchiveStore store;
         ASSERT_TRUE(store.Begin());
         Append(1, 0, 10);
         store.WhenKept(note("work"));
         store.Abandon();
       },
       {},
       {}},
      {"a write of it fails",
       [&] {
         fs::create_directories(obstacle + "/in-the-way");
         ArchiveStore store;
         ASSERT_TRUE(store.Begin());
         store.WhenKept(note("work"));
         HeaderIn(dir_.path(), 2, 7);
         commit(store);
         fs::remove_all(obstacle);
       },
       {"commit"},
       {"commit", "work"}},
      {"joined, the outer kept",
       [&] {
         ArchiveStore outer, inner;
         ASSERT_TRUE(outer.Begin());
         ASSERT_TRUE(inner.Begin());
         Append(1, 0, 10);
         inner.WhenKept(note("inner"));
         EXPECT_TRUE(inner.Commit());
         outer.WhenKept(note("outer"));
         commit(outer);
       },
       {"commit", "inner", "outer"},
       {"commit", "inner", "outer"}},
      {"joined, the outer given up",
       [&] {
         ArchiveStore outer, inner;
         ASSERT_TRUE(outer.Begin());
         ASSERT_TRUE(inner.Begin());
         Append(1, 0, 10);
         inner.WhenKept(note("inner"));
         EXPECT_TRUE(inner.Commit());
         outer.Abandon();
       },
       {},
       {}},
      {"joined and given up, the outer committed",
       [&] {
         ArchiveStore outer;
         ASSERT_TRUE(outer.Begin());
         Append(1, 0, 10);
         outer.WhenKept(note("outer"));
         {
           ArchiveStore inner;
           ASSERT_TRUE(inner.Begin());
           Append(2, 0, 10);
           inner.WhenKept(note("inner"));
         }
         commit(outer);
       },
       {"commit"},
       {"commit", "outer"}},
      {"its work stores again",
       [&] {
         ArchiveStore store;
         ASSERT_TRUE(store.Begin());
         Append(1, 0, 10);
         store.WhenKept([&] {
           ArchiveStore again;
           ran.push_back(again.Begin() ? "began again" : "refused");
           again.WhenKept(note("again"));
           again.Commit();
         });
         commit(store);
       },
       {"commit", "began again", "again"},
       {"commit", "began again", "again"}},
  };
  for (const bool journaled : {true, false}) {
    if (journaled) StartArchiveAppendJournal(dir_.path());
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (journaled ? ", journaled" : ", no journal"));
      ran.clear();
      row.run();
      EXPECT_EQ(ran, journaled ? row.journaled : row.unjournaled);
      // Nothing is left over for the next store.
      ArchiveStore next;
      ASSERT_TRUE(next.Begin());
      EXPECT_TRUE(next.Commit());
      EXPECT_EQ(ran, journaled ? row.journaled : row.unjournaled);
    }
    StopArchiveAppendJournal();
  }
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

// A store's entry as the version before this one wrote it: its header, and records of files
// replaced whole (type, name, kept name) and its commit mark, each checked with the serial
// and its place.
std::string EntryOfEarlierVersion(const std::vector<std::pair<std::string, std::string>>& replaced, bool commitMark) {
  constexpr uint64_t kSerial = 5;
  ByteWriter w;
  w.Bytes("AAJ2", 4).U32(uint32_t(kSerial)).U32(0);
  w.U32(JournalCheckWord(w.bytes().data(), 12));
  auto record = [&](ByteWriter& body) {
    const uint32_t at = uint32_t(w.bytes().size());
    ByteWriter checked;
    checked.U32(uint32_t(kSerial)).U32(0).U32(at).Bytes(body.bytes().data(), body.bytes().size());
    w.U16(uint16_t(body.bytes().size())).Bytes(body.bytes().data(), body.bytes().size());
    w.U32(JournalCheckWord(checked.bytes().data(), checked.bytes().size()));
  };
  for (const auto& [name, kept] : replaced) {
    ByteWriter body;
    body.U8('B').U16(uint16_t(name.size())).Bytes(name.data(), name.size());
    body.U16(uint16_t(kept.size())).Bytes(kept.data(), kept.size());
    record(body);
  }
  if (commitMark) {
    ByteWriter body;
    body.U8('C');
    record(body);
  }
  return std::string(w.bytes().begin(), w.bytes().end());
}

TEST_F(ArchiveStoreTest, EntryOfTheEarlierVersionIsSettledAtTheStart) {
  OldSet();
  const std::string h1 = fs::path(Name('H', 1)).filename().string();
  const std::string oldHeader = ReadFileBytes(Name('H', 1));
  Header(1, 130);
  const std::string newHeader = ReadFileBytes(Name('H', 1));
  struct Case {
    const char* what;
    bool keptIsALink;  // the kept name is a second name of the header in place
    bool commitMark;
    const std::string* after;
  };
  const Case cases[] = {
      {"replaced, not kept", false, false, &oldHeader},
      {"replaced and kept", false, true, &newHeader},
      {"kept aside, never replaced", true, false, &newHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Name('H', 1), newHeader);
    const std::string kept = Name('H', 1) + ".jold";
    fs::remove(kept);
    if (c.keptIsALink)
      fs::create_hard_link(Name('H', 1), kept);
    else
      WriteFileBytes(kept, oldHeader);
    WriteFileBytes(dir_ / kArchiveJournalName, EntryOfEarlierVersion({{h1, h1 + ".jold"}}, c.commitMark));
    StartArchiveAppendJournal(dir_.path());
    StopArchiveAppendJournal();
    EXPECT_EQ(ReadFileBytes(Name('H', 1)), *c.after);
    EXPECT_EQ(LeftOvers(dir_.path()), std::vector<std::string>{});
  }
}

TEST_F(ArchiveStoreTest, StoreCostsAtMostThreeSyncsMoreThanItsWrites) {
  // The syncs of the same writes made alone (no journal) and as one store, for the shapes of
  // store a download makes over an eight-channel set: the folder of the files replaced once
  // before the commit mark, the mark, and the folder once more as the old bytes go.
  struct Case {
    const char* what;
    bool setThere;     // the set's files are there before the store
    bool headers;      // the store replaces every channel's header
  };
  const Case cases[] = {
      {"data appended, headers replaced", true, true},
      {"data appended only", true, false},
      {"every file made", false, true},
  };
  constexpr int kChannels = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t syncs[2] = {};
    for (int journaled : {0, 1}) {
      const std::string folder = dir_ / (std::string(c.what) + (journaled ? " store" : " alone"));
      fs::create_directories(folder);
      if (c.setThere) {
        for (int ch = 1; ch <= kChannels; ++ch) {
          ASSERT_EQ(AppendIn(folder, ch, 0, 100), 100);
          ASSERT_TRUE(HeaderIn(folder, ch, 100));
        }
      }
      if (journaled) StartArchiveAppendJournal(folder);
      ArchiveStore store;
      ASSERT_TRUE(store.Begin());  // makes the journal file first
      const int64_t before = SyncsMade();
      for (int ch = 1; ch <= kChannels; ++ch) ASSERT_EQ(AppendIn(folder, ch, 101, 30), 30);
      if (c.headers)
        for (int ch = 1; ch <= kChannels; ++ch) ASSERT_TRUE(HeaderIn(folder, ch, 131));
      ASSERT_TRUE(store.Commit());
      syncs[journaled] = SyncsMade() - before;
      StopArchiveAppendJournal();
      EXPECT_EQ(LeftOvers(folder), std::vector<std::string>{});
    }
    EXPECT_LE(syncs[1], syncs[0] + 3) << "alone " << syncs[0] << ", as a store " << syncs[1];
  }
}

#if defined(__x86_64__)

// Runs `work` in a child whose system calls named in `calls` are trapped into `onCall`
// (which makes them itself, or not); the child's exit status, -1 when it did not end.
int InChildWithTrappedCalls(std::initializer_list<long> calls, void (*onCall)(int, siginfo_t*, void*),
                            const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    struct sigaction sa {};
    sa.sa_sigaction = onCall;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &sa, nullptr);
    std::vector<sock_filter> code = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (long nr : calls) {
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1));
      code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      _exit(120);
    _exit(work());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process that begins a store over the folder, makes its writes and ends with the store
// under way; its exit status (0 when every write was made).
int LeaveStoreUnderWay(const std::string& dir, bool (*writes)(const std::string&)) {
  return InChildWithTrappedCalls({}, nullptr, [&] {
    StartArchiveAppendJournal(dir);
    ArchiveStore store;
    if (!store.Begin() || !writes(dir)) return 1;
    _exit(0);
  });
}

// A disk whose next truncations fail: the first `failing` ftruncate calls to a length above
// zero (the set-back of an append; the journal is only ever emptied) end in EIO, the
// others are made through the file's name.
namespace failing_truncate {
int failing = 0;
void OnCall(int, siginfo_t*, void* context) {
  auto& r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  const int fd = int(r[REG_RDI]);
  const off_t length = off_t(r[REG_RSI]);
  if (length > 0 && failing > 0) {
    --failing;
    r[REG_RAX] = -EIO;
    return;
  }
  char path[40] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  for (unsigned v = unsigned(fd); n == 0 || v > 0; v /= 10) digits[n++] = char('0' + v % 10);
  size_t at = std::strlen(path);
  while (n > 0) path[at++] = digits[--n];
  path[at] = '\0';
  r[REG_RAX] = ::truncate(path, length) == 0 ? 0 : -errno;
}
}  // namespace failing_truncate

// A process that ends just before its n-th write at a place, truncation, rename, link or
// unlink (from 1): every point of a store, or of its set-back, between two of its changes
// to the disk.
namespace end_before_change {
int target = 0;
int seen = 0;
constexpr int kEnded = 77;
void OnChange(int, siginfo_t* info, void* context) {
  auto& r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  if (++seen == target) ::_exit(kEnded);
  if (info->si_syscall == SYS_ftruncate) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", int(r[REG_RDI]));
    r[REG_RAX] = ::truncate(path, off_t(r[REG_RSI])) == 0 ? 0 : -errno;
    return;
  }
  if (info->si_syscall == SYS_pwrite64) {
    const iovec whole{reinterpret_cast<void*>(r[REG_RSI]), size_t(r[REG_RDX])};
    const ssize_t n = ::pwritev(int(r[REG_RDI]), &whole, 1, off_t(r[REG_R10]));
    r[REG_RAX] = n < 0 ? -errno : n;
    return;
  }
  const auto* first = reinterpret_cast<const char*>(r[REG_RDI]);
  const auto* second = reinterpret_cast<const char*>(r[REG_RSI]);
  int done = -1;
  if (info->si_syscall == SYS_rename) done = ::renameat2(AT_FDCWD, first, AT_FDCWD, second, 0);
  if (info->si_syscall == SYS_link) done = ::linkat(AT_FDCWD, first, AT_FDCWD, second, 0);
  if (info->si_syscall == SYS_unlink) done = ::unlinkat(AT_FDCWD, first, 0);
  r[REG_RAX] = done == 0 ? 0 : -errno;
}
}  // namespace end_before_change

TEST_F(ArchiveStoreTest, StoreThatCouldNotBeSetBackIsSetBackBeforeAnyLaterWriteOrAtTheStart) {
  // A store over the set is given up, or left by a process that ended, and its set-back
  // meets a disk error once or every time; then the program appends to a file of the store
  // or another, twice. The entry must not be written over: once the disk works again (the
  // next write, or the next start) the set is as before the store, plus whatever later
  // append was said to be written.
  OldSet();
  const Folder old = Snapshot(dir_.path());
  enum class Left { kGivenUp, kProcessEnded };
  struct Case {
    const char* what;
    Left left;
    int failing;
    int channel;       // appended to after the failed set-back
    bool appendsDone;  // the appends are written (else refused until the set-back is done)
    int said;          // error reports of the process
    AppendRecovery atStart;
  };
  const Case cases[] = {
      {"given up, error once, then a file of the store", Left::kGivenUp, 1, 1, true, 1, AppendRecovery::kNone},
      {"given up, error once, then another file", Left::kGivenUp, 1, 3, true, 1, AppendRecovery::kNone},
      {"given up, errors go on, a file of the store", Left::kGivenUp, 1000, 1, false, 1, AppendRecovery::kCutBack},
      {"given up, errors go on, another file", Left::kGivenUp, 1000, 3, false, 1, AppendRecovery::kCutBack},
      {"start fails once, then a file of the store", Left::kProcessEnded, 1, 1, true, 0, AppendRecovery::kNone},
      {"start fails on, then a file of the store", Left::kProcessEnded, 1000, 1, false, 0, AppendRecovery::kCutBack},
  };
  const std::string dir = dir_.path();
  const std::string expect = dir_ / "expect";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopArchiveAppendJournal();
    Restore(old, dir);
    if (c.left == Left::kProcessEnded) ASSERT_EQ(LeaveStoreUnderWay(dir, StoreWrites), 0);
    const int status = InChildWithTrappedCalls({SYS_ftruncate}, failing_truncate::OnCall, [&] {
      int result = 0;
      if (c.left == Left::kGivenUp) {
        StartArchiveAppendJournal(dir);
        ArchiveStore store;
        if (!store.Begin() || !StoreWrites(dir)) return 100;
        failing_truncate::failing = c.failing;
        store.Abandon();
      } else {
        failing_truncate::failing = c.failing;
        if (StartArchiveAppendJournal(dir).what != AppendRecovery::kFailed) return 101;
      }
      if (AppendIn(dir, c.channel, 500, 7) == 7) result |= 1;
      if (AppendIn(dir, c.channel, 507, 3) == 3) result |= 2;
      int errors = 0;
      for (const auto& [level, text] : ctx_.reports) errors += level == ReportLevel::Error;
      return result | std::min(errors, 7) << 2;
    });
    ASSERT_GE(status, 0);
    ASSERT_LT(status, 100) << status;
    EXPECT_EQ(status & 3, c.appendsDone ? 3 : 0);
    EXPECT_EQ(status >> 2, c.said) << "said once, not at every refused write";

    const AppendRecoveryResult r = StartArchiveAppendJournal(dir);
    StopArchiveAppendJournal();
    EXPECT_EQ(int(r.what), int(c.atStart));
    fs::remove_all(expect);
    Restore(old, expect);
    if (c.appendsDone) {
      ASSERT_EQ(AppendIn(expect, c.channel, 500, 7), 7);
      ASSERT_EQ(AppendIn(expect, c.channel, 507, 3), 3);
    }
    EXPECT_EQ(ChannelFiles(Snapshot(dir)), ChannelFiles(Snapshot(expect)));
  }
}

TEST_F(ArchiveStoreTest, SetBackEndedBeforeAnyOfItsChangesIsFinishedByTheNextStart) {
  // A store not kept is set back at the start (left under way by a process that ended) or in
  // Abandon (given up); the process setting it back ends before each change it makes. The
  // next start finishes the set-back: never a set kept half.
  OldSet();
  const Folder old = Snapshot(dir_.path());
  enum class Where { kStart, kAbandon };
  struct Case {
    const char* what;
    bool (*writes)(const std::string&);
    Where where;
  };
  const Case cases[] = {
      {"a store that rewrote a file it had appended to, set back at the start", StoreWritesRewritingAnAppendedFile,
       Where::kStart},
      {"a store that rewrote a file it had appended to, given up", StoreWritesRewritingAnAppendedFile, Where::kAbandon},
      {"a download's store, set back at the start", StoreWrites, Where::kStart},
      {"a download's store, given up", StoreWrites, Where::kAbandon},
  };
  const std::string dir = dir_.path();
  for (const Case& c : cases) {
    int ends = 0;
    for (int n = 1; n < 200; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", ended before change " + std::to_string(n));
      StopArchiveAppendJournal();
      Restore(old, dir);
      if (c.where == Where::kStart) ASSERT_EQ(LeaveStoreUnderWay(dir, c.writes), 0);
      end_before_change::target = 0;
      const int status = InChildWithTrappedCalls(
          {SYS_pwrite64, SYS_ftruncate, SYS_rename, SYS_link, SYS_unlink}, end_before_change::OnChange, [&] {
            if (c.where == Where::kStart) {
              end_before_change::target = end_before_change::seen + n;
              return StartArchiveAppendJournal(dir).what == AppendRecovery::kCutBack ? 0 : 1;
            }
            StartArchiveAppendJournal(dir);
            ArchiveStore store;
            if (!store.Begin() || !c.writes(dir)) return 1;
            end_before_change::target = end_before_change::seen + n;
            store.Abandon();
            return 0;
          });
      if (status == 0) break;
      ASSERT_EQ(status, end_before_change::kEnded);
      ++ends;
      StartArchiveAppendJournal(dir);
      StopArchiveAppendJournal();
      EXPECT_EQ(ChannelFiles(Snapshot(dir)), ChannelFiles(old)) << "the set as it was before the store";
      EXPECT_EQ(LeftOvers(dir), std::vector<std::string>{});
    }
    EXPECT_GT(ends, 5) << c.what;
  }
}

TEST_F(ArchiveStoreTest, EarlierVersionsEntryIsSettledWholeWhereverItsSettlingEnded) {
  // An entry of the version before this one: a store left under way (set back by that
  // version's rule), or one that version kept by letting go of the old bytes of its first
  // file replaced by other bytes, the process ending before the rest went. The start that
  // settles it ends before each change it makes, the first of them its judgement written
  // into the entry; the next start finishes the same settling: the set as it was before the
  // store, or as the store wrote it, whole, and nothing kept beside.
  OldSet();
  const Folder old = Snapshot(dir_.path());
  enum class Left { kUnderWay, kFirstLetGo, kAllLetGo };
  struct Case {
    const char* what;
    bool (*writes)(const std::string&);
    Left left;
  };
  const Case cases[] = {
      {"a store that rewrote a file it had appended to, under way", StoreWritesRewritingAnAppendedFile, Left::kUnderWay},
      {"a download's store, under way", StoreWrites, Left::kUnderWay},
      {"a store that rewrote a file it had appended to, kept", StoreWritesRewritingAnAppendedFile, Left::kFirstLetGo},
      {"a download's store, kept", StoreWrites, Left::kFirstLetGo},
      {"a download's store, kept, every old copy let go of", StoreWrites, Left::kAllLetGo},
  };
  const std::string dir = dir_.path();
  for (const Case& c : cases) {
    StopArchiveAppendJournal();
    Restore(old, dir);
    ASSERT_EQ(LeaveStoreUnderWay(dir, c.writes), 0);
    ASSERT_TRUE(test::AsTheEarlierVersionWroteIt(dir));
    Folder stored = ChannelFiles(Snapshot(dir));
    for (const std::string& name : LeftOvers(dir)) {
      stored.erase(name);
      if (c.left == Left::kAllLetGo) fs::remove(dir_ / name);
    }
    // The first file that version's store replaced by other bytes is the first header.
    if (c.left == Left::kFirstLetGo) ASSERT_TRUE(fs::remove(Name('H', 1) + ".jold"));
    const Folder left = Snapshot(dir);
    const bool kept = c.left != Left::kUnderWay;
    const Folder after = kept ? stored : ChannelFiles(old);
    int ends = 0;
    for (int n = 1; n < 200; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", ended before change " + std::to_string(n));
      Restore(left, dir);
      end_before_change::target = 0;
      const int status = InChildWithTrappedCalls(
          {SYS_pwrite64, SYS_ftruncate, SYS_rename, SYS_link, SYS_unlink}, end_before_change::OnChange, [&] {
            end_before_change::target = end_before_change::seen + n;
            const AppendRecovery r = StartArchiveAppendJournal(dir).what;
            return r == (kept ? AppendRecovery::kSound : AppendRecovery::kCutBack) ? 0 : 1;
          });
      if (status == 0) break;
      ASSERT_EQ(status, end_before_change::kEnded);
      ++ends;
      StartArchiveAppendJournal(dir);
      StopArchiveAppendJournal();
      EXPECT_EQ(ChannelFiles(Snapshot(dir)), after) << (kept ? "the set as the store wrote it" : "the set as it was before the store");
      EXPECT_EQ(LeftOvers(dir), std::vector<std::string>{});
    }
    EXPECT_GT(ends, kept ? 1 : 5) << c.what;
  }
}

// A file system that cannot sync folders: fsync of a folder answers EINVAL, as some network
// shares do; fsync of a file is made as fdatasync.
namespace folders_unsynced {
void OnCall(int, siginfo_t*, void* context) {
  auto& r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  struct stat st;
  const int fd = int(r[REG_RDI]);
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    r[REG_RAX] = -EINVAL;
    return;
  }
  r[REG_RAX] = ::fdatasync(fd) == 0 ? 0 : -errno;
}
}  // namespace folders_unsynced

TEST_F(ArchiveStoreTest, AFolderThatCannotBeSyncedRefusesNoWriteAndIsSaidOnce) {
  // From a folder with no journal yet: a store kept, a header replaced and an append made
  // outside a store, a store given up, and another kept. Each is written as on a disk that
  // syncs folders, and the folder's warning is said once.
  OldSet();
  const Folder old = Snapshot(dir_.path());
  auto work = [](const std::string& folder) {
    int done = 0;
    StartArchiveAppendJournal(folder);
    {
      ArchiveStore store;
      if (store.Begin() && StoreWrites(folder) && store.Commit()) done |= 1;
    }
    if (HeaderIn(folder, 1, 140)) done |= 2;
    if (AppendIn(folder, 2, 200, 10) == 10) done |= 4;
    {
      ArchiveStore store;
      if (store.Begin() && StoreWritesRewritingAnAppendedFile(folder)) done |= 8;
      store.Abandon();
    }
    {
      ArchiveStore store;
      if (store.Begin() && AppendIn(folder, 1, 300, 5) == 5 && HeaderIn(folder, 1, 145) && store.Commit()) done |= 16;
    }
    StopArchiveAppendJournal();
    return done;
  };
  const std::string expect = dir_ / "expect";
  Restore(old, expect);
  ASSERT_EQ(work(expect), 31);
  fs::remove(dir_ / kArchiveJournalName);
  const std::string dir = dir_.path();
  const int status = InChildWithTrappedCalls({SYS_fsync}, folders_unsynced::OnCall, [&] {
    int said = 0;
    SetFailureRecorder([&](const std::string& text) { said += text.find("could not be synced") != std::string::npos; });
    const int done = work(dir);
    int errors = 0;
    for (const auto& [level, text] : ctx_.reports) errors += level == ReportLevel::Error;
    return done | std::min(said, 3) << 5 | std::min(errors, 1) << 7;
  });
  ASSERT_GE(status, 0);
  EXPECT_EQ(status & 31, 31) << "no write refused";
  EXPECT_EQ(status >> 5 & 3, 1) << "the folder's warning said once";
  EXPECT_EQ(status >> 7, 0) << "no error reported";
  EXPECT_EQ(ChannelFiles(Snapshot(dir)), ChannelFiles(Snapshot(expect)));
  EXPECT_EQ(LeftOvers(dir), std::vector<std::string>{});
}

TEST_F(ArchiveStoreTest, StartLeavesNoKeptCopyOrTemporaryWhereverTheStoreEnded) {
  // Real cuts, in a process that ends before each change the store makes: a header kept
  // aside as a second name of itself, not yet replaced, and a store partly let go of its
  // kept bytes are among them.
  OldSet();
  const Folder old = Snapshot(dir_.path());
  StartArchiveAppendJournal(dir_.path());
  {
    ArchiveStore store;
    ASSERT_TRUE(store.Begin());
    ASSERT_TRUE(StoreWrites(dir_.path()));
    ASSERT_TRUE(store.Commit());
  }
  StopArchiveAppendJournal();
  const Folder stored = ChannelFiles(Snapshot(dir_.path()));
  const std::string dir = dir_.path();
  int ends = 0;
  for (int n = 1; n < 200; ++n) {
    SCOPED_TRACE("ended before change " + std::to_string(n));
    Restore(old, dir);
    end_before_change::target = n;
    const int status = InChildWithTrappedCalls({SYS_pwrite64, SYS_rename, SYS_link, SYS_unlink}, end_before_change::OnChange, [&] {
      StartArchiveAppendJournal(dir);
      ArchiveStore store;
      return store.Begin() && StoreWrites(dir) && store.Commit() ? 0 : 1;
    });
    if (status == 0) break;
    ASSERT_EQ(status, end_before_change::kEnded);
    ++ends;
    StartArchiveAppendJournal(dir);
    StopArchiveAppendJournal();
    EXPECT_EQ(LeftOvers(dir), std::vector<std::string>{});
    const Folder now = ChannelFiles(Snapshot(dir));
    EXPECT_TRUE(now == ChannelFiles(old) || now == stored) << "the set is old or new, never some of each";
  }
  EXPECT_GT(ends, 10);
}

#endif

}  // namespace
}  // namespace dh
