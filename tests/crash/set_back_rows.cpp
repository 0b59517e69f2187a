// A store that is not kept is set back, and the set-back itself may be cut: at the start
// that settles a store a process left under way, and in Abandon after a store's write
// failed. The store appends to a data file and then rewrites that same file whole, appends
// to another, replaces both headers and makes a third channel's files: every kind of record
// the journal holds. Whatever state a cut of the set-back leaves, the next start finishes
// it: every channel file is back to its bytes before the store, with nothing kept beside.
// The same holds for the entry of such a store as the version before this one wrote it, and
// for one that version kept by letting go of a replaced file's old bytes: the next start
// keeps every file as the store wrote it.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/rollback_journal.h"
#include "platform/bytes.h"
#include "tests/crash/archive_restart.h"
#include "tests/crash/crash_rows.h"
#include "tests/crash/store_env.h"
#include "tests/core/earlier_journal_entry.h"

namespace dh::crash {
namespace {

constexpr int kArchive = 1;

std::vector<int16_t> Values(int from, int n) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = int16_t(from + i);
  return v;
}

bool Append(const std::string& folder, int channel, int from, int n) {
  const std::vector<int16_t> v = Values(from + 1000 * channel, n);
  CArchiveFile f;
  return f.AppendSamples(folder, 'A', 'D', channel, kArchive, 4, v.data(), 2, n) == n;
}

bool Header(const std::string& folder, int channel, int32_t count) {
  uint8_t c[4];
  PutI32(c, count);
  std::vector<BlockDescriptor> list = {{'A', 0, c, 4, 1, 0}};
  CArchiveFile f;
  return f.WriteBlockList(FormatChannelFileName(folder, 'A', 'H', channel, kArchive), list, true) == 1;
}

// The set before the store: two channels of 100 samples with their headers.
void OldSet(const std::string& folder) {
  StoreEnv env(folder);
  for (int c : {1, 2}) {
    Append(folder, c, 0, 100);
    Header(folder, c, 100);
  }
}

// The store's writes, the first channel's data file appended to and then rewritten whole.
bool StoreWrites(const std::string& folder) {
  bool ok = Append(folder, 1, 100, 30) && Append(folder, 2, 100, 30);
  ok = ok && Header(folder, 1, 130) && Header(folder, 2, 130);
  const std::vector<int16_t> v = Values(7000, 3);
  CArchiveFile f;
  ok = ok && f.WriteSamplesAt(folder, 'A', 'D', 1, kArchive, 4, 50, v.data(), 2, 3) == 3;
  return ok && Append(folder, 3, 0, 130) && Header(folder, 3, 130);
}

using Files = std::map<std::string, std::string>;

// Every file of the folder but the journal and strace's own.
Files Snapshot(const std::string& folder) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name == kArchiveJournalName) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// The set before the store, as the setup left it.
Files& Before() {
  static Files files;
  return files;
}

// The set as the store wrote it, for an entry whose store was kept.
Files& Stored() {
  static Files files;
  return files;
}

// "" when the next start leaves the folder as `expected` (which `what` names).
std::string CheckStartLeaves(const std::string& folder, const Files& expected, const std::string& what) {
  {
    StoreEnv env(folder);
    const std::string restart = RestartAndCheckArchives(folder);
    if (!restart.empty()) return restart;
  }
  const Files now = Snapshot(folder);
  if (now == expected) return "";
  std::string why = "after the start the folder is not " + what + ":";
  for (const auto& [name, bytes] : now) {
    const auto old = expected.find(name);
    if (old == expected.end()) why += " " + name + " is there;";
    else if (old->second != bytes) why += " " + name + " differs;";
  }
  for (const auto& [name, bytes] : expected)
    if (!now.count(name)) why += " " + name + " is gone;";
  return why;
}

std::string CheckSetBack(const std::string& folder) { return CheckStartLeaves(folder, Before(), "the set before the store"); }

// A process that ends with its store under way, every write of it made: true when it did.
bool LeaveStoreUnderWay(const std::string& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    StoreEnv env(folder);
    StartArchiveAppendJournal(folder);
    ArchiveStore store;
    ::_exit(store.Begin() && StoreWrites(folder) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The kept copies of the store's replaced files: what a kept store lets go of.
bool IsKeptCopy(const std::string& name) { return name.size() > 5 && name.compare(name.size() - 5, 5, ".jold") == 0; }

// The start alone, its result as expected: 0.
int Start(const std::string& folder, const std::function<void()>& returned, AppendRecovery expected) {
  StoreEnv env(folder);
  const AppendRecoveryResult r = StartArchiveAppendJournal(folder);
  StopArchiveAppendJournal();
  returned();
  return r.what == expected ? 0 : 1;
}

constexpr EngineLimits kEveryCut{100000, 1, 20261216};

const RegisterRow kSetBackAtTheStart(CrashRow{
    "StoreSetBackAtTheStart",
    "a store left under way, whose set-back at the start is cut anywhere, is set back whole by the next start",
    [](const std::string& folder) {
      OldSet(folder);
      Before() = Snapshot(folder);
      if (!LeaveStoreUnderWay(folder)) Before().clear();  // the check then fails
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      return Start(folder, returned, AppendRecovery::kCutBack);
    },
    [](const std::string& folder, const CutState&) { return CheckSetBack(folder); },
    nullptr, false, kEveryCut});

const RegisterRow kSetBackInAbandon(CrashRow{
    "StoreSetBackInAbandon",
    "a store given up, whose set-back is cut anywhere, is set back whole by the next start",
    [](const std::string& folder) {
      OldSet(folder);
      Before() = Snapshot(folder);
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      StartArchiveAppendJournal(folder);
      ArchiveStore store;
      if (!store.Begin() || !StoreWrites(folder)) return 1;
      returned();
      store.Abandon();
      returned();
      StopArchiveAppendJournal();
      return 0;
    },
    [](const std::string& folder, const CutState&) { return CheckSetBack(folder); },
    nullptr, false, kEveryCut});

const RegisterRow kEarlierEntrySetBackAtTheStart(CrashRow{
    "EarlierEntrySetBackAtTheStart",
    "the entry of a store left under way, as the version before wrote it, whose set-back at the start is cut "
    "anywhere, is set back whole by the next start",
    [](const std::string& folder) {
      OldSet(folder);
      Before() = Snapshot(folder);
      if (!LeaveStoreUnderWay(folder) || !test::AsTheEarlierVersionWroteIt(folder)) Before().clear();
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      return Start(folder, returned, AppendRecovery::kCutBack);
    },
    [](const std::string& folder, const CutState&) { return CheckSetBack(folder); },
    nullptr, false, kEveryCut});

const RegisterRow kEarlierEntryKeptAtTheStart(CrashRow{
    "EarlierEntryKeptAtTheStart",
    "the entry of a store the version before kept by letting go of the old bytes of the first file it replaced, "
    "whose settling at the start is cut anywhere, is kept whole by the next start",
    [](const std::string& folder) {
      OldSet(folder);
      Stored().clear();
      if (!LeaveStoreUnderWay(folder) || !test::AsTheEarlierVersionWroteIt(folder)) return;
      // That version let go of the first file the store replaced by other bytes, the first
      // header, and the process ended.
      const std::string firstKept = FormatChannelFileName(folder, 'A', 'H', 1, kArchive) + ".jold";
      if (!std::filesystem::remove(firstKept)) return;
      for (const auto& [name, bytes] : Snapshot(folder))
        if (!IsKeptCopy(name)) Stored()[name] = bytes;
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      return Start(folder, returned, AppendRecovery::kSound);
    },
    [](const std::string& folder, const CutState&) {
      if (Stored().empty()) return std::string("the setup did not leave the store's entry");
      return CheckStartLeaves(folder, Stored(), "the set as the store wrote it");
    },
    nullptr, false, kEveryCut});

}  // namespace
}  // namespace dh::crash
