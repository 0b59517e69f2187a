#include "core/textfile.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/retry_bound.h"
#include "platform/context.h"
#include "platform/textformat.h"
#include "platform/unattended.h"
#include "tests/refused_system_calls.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::TempDir;

class RetryingOpenTest : public ::testing::Test {
 protected:
  RetryingOpenTest() : scope_(ctx_) {
    ctx_.programFolder = dir_.path();
    ctx_.programPath = "/opt/dialhome/dialhome";
  }
  std::string ErrorLog() { return test::ReadFileBytes(dir_ / kFileErrorLog); }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

// Holds an exclusive lock on a file from another process until destroyed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      ::flock(fd, LOCK_EX);
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      for (;;) pause();
    }
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(RetryingOpenTest, FileHeldByAnotherProcessIsTriedSixtyTimesAndLogged) {
  std::string path = dir_ / "held.dat";
  LockHolder holder(path);
  CTextFile f;
  EXPECT_FALSE(f.OpenWithRetry(path, OpenFlag::kReadWrite | OpenFlag::kShareExclusive | OpenFlag::kBinary));
  EXPECT_EQ(f.Attempts(), 60);
  EXPECT_EQ(f.LastCause(), kCauseSharingViolation);
  EXPECT_GE(ctx_.sleptMs, 59 * 500);  // about 30 s of waiting, in virtual time
  std::string log = ErrorLog();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.find("/opt/dialhome/dialhome: " + path + " (tries:60 cause:11)\r\n"), std::string::npos) << log;
}

TEST_F(RetryingOpenTest, ShareDenyNoneOpenIsNotBlockedByAHolder) {
  std::string path = dir_ / "shared.dat";
  LockHolder holder(path);
  CTextFile f;
  EXPECT_TRUE(f.OpenWithRetry(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary));
  EXPECT_EQ(f.Attempts(), 1);
}

TEST_F(RetryingOpenTest, MissingFolderIsTriedSixTimesWithCauseThree) {
  CTextFile f;
  std::string path = dir_ / "no-such-folder/file.dat";
  EXPECT_FALSE(f.OpenWithRetry(path, OpenFlag::kRead | OpenFlag::kShareDenyNone));
  EXPECT_EQ(f.Attempts(), 6);
  EXPECT_EQ(f.LastCause(), kCauseBadPath);
  EXPECT_NE(ErrorLog().find(path + " (tries:6 cause:3)"), std::string::npos);
}

TEST_F(RetryingOpenTest, MissingFileIsTriedOnceWithoutLogLine) {
  CTextFile f;
  EXPECT_FALSE(f.OpenWithRetry(dir_ / "missing.dat", OpenFlag::kRead | OpenFlag::kShareDenyNone));
  EXPECT_EQ(f.Attempts(), 1);
  EXPECT_EQ(f.LastCause(), kCauseFileNotFound);
  EXPECT_EQ(ctx_.sleptMs, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / kFileErrorLog));
}

// A context whose third wait lets another holder's lock go.
class ReleasingContext : public VirtualContext {
 public:
  int fd = -1;
  // Released once three of the open's 500 ms waits have passed.
  void SleepMs(int64_t ms) override {
    VirtualContext::SleepMs(ms);
    if (sleptMs == 1500) ::close(fd);
  }
};

TEST_F(RetryingOpenTest, OpenThatSucceedsWithinItsBudgetLogsNothing) {
  std::string path = dir_ / "later.dat";
  test::WriteFileBytes(path, "x");
  ReleasingContext rc;
  rc.programFolder = dir_.path();
  rc.fd = ::open(path.c_str(), O_RDWR);
  ::flock(rc.fd, LOCK_EX);
  ScopedContext s(rc);
  CTextFile f;
  EXPECT_TRUE(f.OpenWithRetry(path, OpenFlag::kReadWrite | OpenFlag::kShareDenyWrite));
  EXPECT_EQ(f.Attempts(), 4);
  EXPECT_FALSE(std::filesystem::exists(dir_ / kFileErrorLog));
}

TEST_F(RetryingOpenTest, RefusedTruncatingOpenLeavesTheHeldFileWhole) {
  std::string path = dir_ / "keep.dat";
  test::WriteFileBytes(path, "precious");
  LockHolder holder(path);
  CTextFile f;
  EXPECT_FALSE(f.OpenWithRetry(path, OpenFlag::kCreate | OpenFlag::kReadWrite | OpenFlag::kShareExclusive));
  EXPECT_EQ(test::ReadFileBytes(path), "precious");
}

// Work inside a call bounds the waits: a held file costs it no more than the bound, nested
// bounds take the tighter one, and the open's own budget is back once the bounds end.
TEST_F(RetryingOpenTest, BoundedRetriesStopAtTheBound) {
  const std::string path = dir_ / "held.dat";
  LockHolder holder(path);
  struct {
    const char* name;
    int64_t outerMs, innerMs;  // 0: no bound
    int attempts;              // the first try and one per 500 ms wait within the bound
  } cases[] = {
      {"8 s", 8000, 0, 17},
      {"tighter inner bound", 8000, 3000, 7},
      {"looser inner bound", 3000, 8000, 7},
      {"a bound shorter than one wait", 400, 0, 1},
      {"after the bounds", 0, 0, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t slept = ctx_.sleptMs;
    std::optional<ScopedRetryBound> outer, inner;
    if (c.outerMs) outer.emplace(c.outerMs);
    if (c.innerMs) inner.emplace(c.innerMs);
    CTextFile f;
    EXPECT_FALSE(f.OpenWithRetry(path, OpenFlag::kReadWrite | OpenFlag::kShareExclusive | OpenFlag::kBinary));
    EXPECT_EQ(f.Attempts(), c.attempts);
    EXPECT_EQ(ctx_.sleptMs - slept, int64_t(c.attempts - 1) * 500);
    EXPECT_NE(ErrorLog().find(StrPrintf(" (tries:%d cause:11)", c.attempts)), std::string::npos);
  }
  // The lock wait keeps the same bound.
  File locked;
  ASSERT_TRUE(locked.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone));
  const int64_t slept = ctx_.sleptMs;
  {
    ScopedRetryBound bound(2000);
    EXPECT_EQ(LockWithRetry(locked, true), LockOutcome::kFailed);
  }
  EXPECT_LE(ctx_.sleptMs - slept, 2000);
  EXPECT_GE(ctx_.sleptMs - slept, 1500);
  // Inside the bound the failure is a line in the file-error log, not a box.
  EXPECT_TRUE(ctx_.reports.empty());
  EXPECT_NE(ErrorLog().find(path + " (tries:5 cause:12)"), std::string::npos) << ErrorLog();
}

// Every retry wait runs on the window thread: it is taken in slices with the pump between
// them, and work no operator started (a timer's) waits about a tick in all, not the open's
// half minute, whoever calls the file layer.
TEST_F(RetryingOpenTest, WaitsPumpOftenAndUnattendedWorkWaitsAboutATick) {
  const std::string path = dir_ / "held.dat";
  LockHolder holder(path);
  File locked;
  ASSERT_TRUE(locked.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone));
  int64_t lastPumpMs = 0, longestMs = 0;
  ctx_.pump = [&] {
    longestMs = std::max(longestMs, ctx_.SteadyMs() - lastPumpMs);
    lastPumpMs = ctx_.SteadyMs();
  };
  struct {
    const char* name;
    bool unattended;
    bool lock;  // the lock wait, else the retrying open
    int64_t minMs, maxMs;
  } cases[] = {
      {"open, from an operator's command", false, false, 29500, 29500},
      {"open, unattended", true, false, 1000, 1000},
      {"lock, from an operator's command", false, true, 29500, 29500},
      {"lock, unattended", true, true, 500, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedUnattendedWork> unattended;
    if (c.unattended) unattended.emplace();
    const int64_t from = ctx_.SteadyMs();
    lastPumpMs = from;
    longestMs = 0;
    if (c.lock) {
      EXPECT_EQ(LockWithRetry(locked, true, false), LockOutcome::kFailed);
    } else {
      CTextFile f;
      EXPECT_FALSE(f.OpenWithRetry(path, OpenFlag::kReadWrite | OpenFlag::kShareExclusive | OpenFlag::kBinary));
    }
    EXPECT_GE(ctx_.SteadyMs() - from, c.minMs);
    EXPECT_LE(ctx_.SteadyMs() - from, c.maxMs);
    EXPECT_LE(longestMs, 20);
  }
}

TEST(TextFile, TextModeWritesCrLfAndWriteLineDropsTheCarriageReturn) {
  TempDir dir;
  std::string path = dir / "t.txt";
  {
    CTextFile f;
    ASSERT_TRUE(f.OpenWithRetry(path, OpenFlag::kCreate | OpenFlag::kWrite | OpenFlag::kText | OpenFlag::kShareDenyNone));
    EXPECT_TRUE(f.WriteLine("one\r\n"));
    EXPECT_TRUE(f.WriteLine("two\n"));
    EXPECT_TRUE(f.WriteLine("three"));
    f.Close();
    f.Close();  // a second close does nothing
    EXPECT_FALSE(f.IsOpen());
  }
  EXPECT_EQ(test::ReadFileBytes(path), "one\r\ntwo\r\nthree");
  CTextFile r;
  ASSERT_TRUE(r.OpenWithRetry(path, OpenFlag::kRead | OpenFlag::kText | OpenFlag::kShareDenyNone));
  std::string line;
  std::vector<std::string> lines;
  while (r.ReadLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(TextFile, TextReadJoinsCrLfAcrossBufferBoundary) {
  TempDir dir;
  std::string path = dir / "big.txt";
  std::string content(65535, 'a');
  content += "\r\nb\r\n";  // the CR is the last byte of the first read chunk
  test::WriteFileBytes(path, content);
  File f;
  ASSERT_TRUE(f.Open(path, OpenFlag::kRead | OpenFlag::kText | OpenFlag::kShareDenyNone));
  std::string line;
  ASSERT_TRUE(f.ReadLine(line));
  EXPECT_EQ(line.size(), 65535u);
  ASSERT_TRUE(f.ReadLine(line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(f.ReadLine(line));
}

// A program folder of its own, with links in devices/ standing for drives and shares.
class CreatePathTest : public ::testing::Test {
 protected:
  CreatePathTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  // Makes the folder `target` under the program folder reachable as devices/<device>.
  void Link(const std::string& device, const std::string& target) {
    std::filesystem::create_directories(dir_ / target);
    std::filesystem::path link = dir_ / ("devices/" + device);
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_directory_symlink(dir_ / target, link);
  }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST_F(CreatePathTest, Cases) {
  TempDir& dir = dir_;
  Link("c:", "cdrive");
  const std::string cwd = std::filesystem::current_path();

  std::string existing = dir.path();
  EXPECT_EQ(CreatePath(existing), 0);
  EXPECT_EQ(existing, dir.path());

  std::string nested = dir.path() + "/a/b/c/";
  EXPECT_EQ(CreatePath(nested), 0);
  EXPECT_EQ(nested, dir.path() + "/a/b/c");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));

  std::string drive = "C:\\DATA\\Loggers\\";
  EXPECT_EQ(CreatePath(drive), 0);
  EXPECT_EQ(drive, "C:\\DATA\\Loggers");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cdrive/DATA/Loggers"));
  // An existing folder spelled in another case is found, not twinned.
  std::string other = "c:\\data\\LOGGERS\\x";
  EXPECT_EQ(CreatePath(other), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cdrive/DATA/Loggers/x"));

  std::string dotted = "C:\\DATA\\V1.2";
  EXPECT_EQ(CreatePath(dotted), 255);
  EXPECT_FALSE(std::filesystem::exists(dir / "cdrive/DATA/V1.2"));

  std::string relative = "data\\x";
  EXPECT_EQ(CreatePath(relative), 255);

  std::string noDrive = "Q:\\x";
  EXPECT_EQ(CreatePath(noDrive), 254);

  EXPECT_EQ(std::filesystem::current_path(), cwd);
}

TEST_F(CreatePathTest, DriveFolderComesBackAsTheSystemReportsIt) {
  TempDir& dir = dir_;
  Link("c:", "cdrive");

  struct Case {
    const char* in;
    const char* out;
    const char* made;
  } cases[] = {
      {"c:\\new\\one", "C:\\new\\one", "cdrive/new/one"},          // the drive letter in upper case
      {"C:rel\\two\\", "C:\\rel\\two", "cdrive/rel/two"},          // taken from the root
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c", "cdrive/a/c"},       // "." and ".." as steps
      {"C:\\\\d\\\\e", "C:\\d\\e", "cdrive/d/e"},
  };
  for (const auto& c : cases) {
    std::string path = c.in;
    EXPECT_EQ(CreatePath(path), 0) << c.in;
    EXPECT_EQ(path, c.out) << c.in;
    EXPECT_TRUE(std::filesystem::is_directory(dir / c.made)) << c.in;
  }
}

TEST_F(CreatePathTest, NetworkPathsOnlyReachLinkedShares) {
  TempDir& dir = dir_;
  Link("srv/share", "sharedisk");

  struct Case {
    const char* path;
    int result;
    const char* made;  // under the program folder, or null when nothing may appear
  } cases[] = {
      {"\\\\srv\\share\\data\\loggers\\", 0, "sharedisk/data/loggers"},
      {"\\\\srv\\share", 0, nullptr},
      {"\\\\srv\\other\\data", 253, nullptr},   // a share without a link cannot be reached
      {"\\\\nosrv\\share\\data", 253, nullptr},  // nor a server without one
      {"\\\\nosrv", 253, nullptr},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(CreatePath(path), c.result) << c.path;
    EXPECT_EQ(path, c.path);  // a network path is not rewritten
    if (c.made) EXPECT_TRUE(std::filesystem::is_directory(dir / c.made)) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "devices/srv/other"));
  EXPECT_FALSE(std::filesystem::exists(dir / "devices/nosrv"));
}

TEST(FileHelpers, DeleteCopyMove) {
  TempDir dir;
  std::string a = dir / "a.txt", b = dir / "b.txt", c = dir / "c.txt";
  EXPECT_EQ(DeleteFileSafe(a, true), 1);   // absent counts as deleted when checked first
  EXPECT_EQ(DeleteFileSafe(a, false), 0);  // a plain delete of nothing fails
  test::WriteFileBytes(a, "hello");
  ::chmod(a.c_str(), 0444);
  EXPECT_EQ(CopyFileClearReadOnly(a, b), 0);
  EXPECT_EQ(test::ReadFileBytes(b), "hello");
  struct stat sa, sb;
  ::stat(a.c_str(), &sa);
  ::stat(b.c_str(), &sb);
  EXPECT_TRUE(sb.st_mode & S_IWUSR);
  EXPECT_EQ(sa.st_mtime, sb.st_mtime);  // the copy keeps the last-write time
  EXPECT_EQ(CopyFileClearReadOnly(dir / "none", c), 255);

  EXPECT_EQ(MoveFileSafe(dir / "none", c), 0);  // no source: nothing to do
  EXPECT_EQ(MoveFileSafe(a, b), -1);            // never replaces an existing file
  EXPECT_EQ(MoveFileSafe(a, c), 0);
  EXPECT_FALSE(FileExists(a));
  EXPECT_TRUE(FileExists(c));
  EXPECT_EQ(DeleteFileSafe(c, false), 1);
  EXPECT_FALSE(FileExists(c));
}

TEST(FileHelpers, MoveAcrossFileSystemsCopiesAndDeletes) {
  // /dev/shm is a tmpfs on Linux; /tmp usually is not. Skip when both are one file system.
  TempDir dir;
  std::string shm = "/dev/shm/dhmove" + std::to_string(getpid());
  struct stat s1, s2;
  if (::stat("/dev/shm", &s2) != 0 || ::stat(dir.path().c_str(), &s1) != 0 || s1.st_dev == s2.st_dev)
    GTEST_SKIP() << "no second file system";
  test::WriteFileBytes(shm, "data");
  EXPECT_EQ(MoveFileSafe(shm, dir / "moved"), 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "moved"), "data");
  EXPECT_FALSE(FileExists(shm));
  test::WriteFileBytes(shm, "more");
  EXPECT_EQ(MoveFileSafe(shm, dir / "moved"), -1) << "never over a file, across file systems too";
  EXPECT_EQ(test::ReadFileBytes(dir / "moved"), "data");
  EXPECT_EQ(test::ReadFileBytes(shm), "more");
  ::unlink(shm.c_str());
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1) << "no copy left beside the destination";
}

// Runs MoveFileSafe in a child whose kernel answers the never-replace rename with
// renameError and, when linkError is set, hard links with linkError, as file systems
// without those operations do. Returns the move's result, or 99 when the child could not
// set that up.
int MoveWithoutKernelSupport(const std::string& from, const std::string& to, int renameError, int linkError) {
  std::vector<std::pair<long, int>> refused = {{SYS_renameat2, renameError}};
  if (linkError) refused.insert(refused.end(), {{SYS_link, linkError}, {SYS_linkat, linkError}});
  const int status = test::RunWithSystemCallsRefused(refused, [&] { return MoveFileSafe(from, to) == 0 ? 0 : 1; });
  return status == 1 ? -1 : status;
}

TEST(FileHelpers, MoveWithoutNeverReplaceRenameFallsBackAndStillNeverReplaces) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the system-call filter is written for x86-64";
#endif
  struct Case {
    const char* what;
    int renameError;
    int linkError;  // 0: hard links work
    bool destinationExists;
    int result;
  };
  const Case cases[] = {
      {"no RENAME_NOREPLACE, links work", EINVAL, 0, false, 0},
      {"old kernel without renameat2", ENOSYS, 0, false, 0},
      {"neither rename flag nor links", EINVAL, EPERM, false, 0},
      {"no RENAME_NOREPLACE, destination exists", EINVAL, 0, true, -1},
      {"no renameat2, destination exists", ENOSYS, 0, true, -1},
      {"no links either, destination exists", EINVAL, EPERM, true, -1},
      {"a real failure is not retried", EACCES, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string from = dir / "source.dat", to = dir / "target.dat";
    test::WriteFileBytes(from, "new data");
    if (c.destinationExists) test::WriteFileBytes(to, "old data");
    const int got = MoveWithoutKernelSupport(from, to, c.renameError, c.linkError);
    if (got == 99) GTEST_SKIP() << "system-call filters are not available here";
    EXPECT_EQ(got, c.result);
    if (c.result == 0) {
      EXPECT_FALSE(FileExists(from));
      EXPECT_EQ(test::ReadFileBytes(to), "new data");
    } else {
      EXPECT_EQ(test::ReadFileBytes(from), "new data");
      EXPECT_EQ(FileExists(to), c.destinationExists);
      if (c.destinationExists) EXPECT_EQ(test::ReadFileBytes(to), "old data");
    }
    // A copy is made under a hidden name and named only once whole: none is left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_TRUE(e.path() == from || e.path() == to) << "left behind: " << e.path();
  }
}

TEST(ParseIntInRangeTest, Table) {
  struct Case {
    const char* in;
    long out;
    const char* after;
  } cases[] = {
      {" -12 ", -12, "-12"}, {"+7", 7, "+7"}, {"0", 0, "0"}, {"12a", 101, nullptr}, {"1 2", 101, nullptr},
      {"", 101, nullptr},    {"+", 101, nullptr}, {"  ", 101, nullptr}, {"99999999999999999999", 101, nullptr},
  };
  for (auto& c : cases) {
    std::string t = c.in;
    EXPECT_EQ(ParseIntInRange(t, 100), c.out) << "'" << c.in << "'";
    if (c.after) EXPECT_EQ(t, c.after);
  }
}

TEST(FilePathTest, Modes) {
  CFilePath split("C:\\DATA\\file.bmp", 0);
  EXPECT_EQ(split.name, "file.bmp");
  EXPECT_EQ(split.folder, "C:\\DATA");
  EXPECT_EQ(split.full, "C:\\DATA\\file.bmp");
  CFilePath bare("file.bmp", 0);
  EXPECT_EQ(bare.name, "file.bmp");
  EXPECT_EQ(bare.folder, "");
  CFilePath asName("a\\b", 1);
  EXPECT_EQ(asName.name, "a\\b");
  CFilePath asFolder("a\\b", 2);
  EXPECT_EQ(asFolder.folder, "a\\b");
  EXPECT_EQ(asFolder.name, "");
}

TEST(FileFinderTest, FindsWithoutRegardToCaseAndCopiesNames) {
  TempDir dir;
  test::WriteFileBytes(dir / "A1234001.01H", "x");
  test::WriteFileBytes(dir / "a1234001.02h", "x");
  test::WriteFileBytes(dir / "B1234001.01H", "x");
  CFileFinder finder;
  ASSERT_TRUE(finder.FindFile(dir.path() + "\\a???????.??H"));
  std::vector<std::string> names;
  do names.push_back(finder.GetFileNameCopy(true));
  while (finder.FindNextFile());
  EXPECT_EQ(names, (std::vector<std::string>{"A1234001.01H", "A1234001.02H"}));
  EXPECT_FALSE(finder.FindFile(dir / "*.xyz"));
}

TEST(WatchedFileTest, TracksLastWriteTime) {
  TempDir dir;
  CWatchedFile none(nullptr, nullptr);
  EXPECT_EQ(none.GetLastWriteTime(), -1);
  CWatchedFile w("msg.sms", dir.path().c_str());
  EXPECT_EQ(w.lastWriteTime, -1);
  EXPECT_EQ(w.GetLastWriteTime(), -1);
  test::WriteFileBytes(dir / "msg.sms", "x");
  EXPECT_GT(w.GetLastWriteTime(), 0);
  w.SetPath("msg.sms", dir.path().c_str());
  EXPECT_EQ(w.lastWriteTime, w.GetLastWriteTime());
}

}  // namespace
}  // namespace dh
