// Locks on the shared stores: a peer that hangs holding one is waited out for as long as
// the retrying open waits, then the operation fails and the file is named; a file system
// that keeps no locks is used without them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/named_record_store.h"
#include "core/record_file.h"
#include "core/textfile.h"
#include "platform/context.h"
#include "tests/core/named_record_test_util.h"

namespace dh {
namespace {

// Runs fn in a child process: its exit code, or -1 when it was still running after
// `seconds` (an endless wait).
int RunInChild(const std::function<int()>& fn, int seconds) {
  const pid_t pid = fork();
  // _exit keeps the child from returning into the test runner and from flushing output buffers
  // copied from the parent. Only the exit code gets back; changes fn makes in memory are lost.
  if (pid == 0) _exit(fn());
  // One poll every 10 ms makes 100 per second, so a limit of 20 allows 2000 polls.
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    // A child ended by a signal gives 100, apart from the codes 0 to 3 used by the caller below
    // and from the -1 for a timeout.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  // Collects the killed child so that no zombie process is left.
  waitpid(pid, nullptr, 0);
  return -1;
}

class FileLocksTest : public ::testing::Test {
 protected:
  // Leaves one record in each store, since the tests open these files without creating them and
  // expect the first byte of store.dat to be 1. The key AAAA001 fits the widths 4 and 3 given to
  // Create. EXPECT is used because ASSERT cannot return from a constructor.
  FileLocksTest() : scope_(ctx_) {
    ctx_.programFolder = dir_.path();
    db_ = dir_ / "db";
    std::filesystem::create_directories(db_);
    CNamedRecordStore s(db_, "loggerdb");
    EXPECT_EQ(s.Create(4, 3), kRecordOk);
    const auto body = test::Body(40, 1);
    EXPECT_EQ(s.Write(body.data(), body.size(), "AAAA001", "site", true, true), kRecordOk);
    CRecordFile records("store.dat", dir_.path().c_str(), nullptr);
    const uint8_t rec[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(records.AddOrReplace(rec, sizeof rec, 1), 1);
  }

  test::TempDir dir_;
  VirtualContext ctx_;
  // Declared after ctx_, so it is built once the context exists and undone before the context
  // goes.
  ScopedContext scope_;
  std::string db_;
};

TEST_F(FileLocksTest, APeerHoldingALockIsWaitedOutThenTheOperationFails) {
  struct Case {
    const char* what;
    const char* file;  // held by the peer
    // A shared lock already stops a writer, so the write case uses LOCK_SH. Readers can share with
    // that one and are blocked only by LOCK_EX.
    int peerLock;
    std::function<bool(const std::string& db, const std::string& dir)> failsAsItShould;
  } cases[] = {
      {"keyed read", "db/loggerdb.idx", LOCK_EX,
       [](const std::string& db, const std::string&) {
         CNamedRecordStore s(db, "loggerdb");
         std::vector<uint8_t> body;
         return s.Read("AAAA001", body) == kRecordFailed;
       }},
      {"write", "db/loggerdb.idx", LOCK_SH,
       [](const std::string& db, const std::string&) {
         CNamedRecordStore s(db, "loggerdb");
         const auto body = test::Body(40, 2);
         return s.Write(body.data(), body.size(), "BBBB002", "", true, true) == kRecordFailed;
       }},
      {"iteration", "db/loggerdb.idx", LOCK_EX,
       [](const std::string& db, const std::string&) {
         CNamedRecordStore s(db, "loggerdb");
         std::vector<uint8_t> buf(100);
         return s.LoadAll(buf.data(), buf.size()) == kIterNoIndex;
       }},
      {"record file update", "store.dat", LOCK_EX,
       [](const std::string&, const std::string& dir) {
         CRecordFile f("store.dat", dir.c_str(), nullptr);
         const uint8_t rec[8] = {9};
         return f.AddOrReplace(rec, sizeof rec, 1) == 0;
       }},
      // A sequential read goes on without its memory copy.
      {"record file sequential read", "store.dat", LOCK_EX,
       [](const std::string&, const std::string& dir) {
         CRecordFile f("store.dat", dir.c_str(), nullptr);
         uint8_t rec[8];
         return f.LoadAndReadFirst(rec, sizeof rec) == 0 && rec[0] == 1;
       }},
  };
  for (const Case& c : cases) {
    const std::string held = dir_ / c.file;
    // A flock lock belongs to this open of the file. The child inherits the descriptor, but the
    // store opens the file anew and therefore conflicts with it.
    const int fd = open(held.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_EQ(flock(fd, c.peerLock), 0) << c.what;
    // Removed so that the entry looked for at the end of the pass can only come from this case.
    std::filesystem::remove(dir_ / kFileErrorLog);
    const std::string db = db_, dir = dir_.path();
    const int code = RunInChild(
        [&] {
          // A fresh context starts with no waits and no reports, so the totals below belong to
          // this operation alone. Its waits are only counted: 59 * 500 is 29500 ms, more than the
          // 20 real seconds the child is given.
          VirtualContext child;
          child.programFolder = dir;
          ScopedContext scope(child);
          if (!c.failsAsItShould(db, dir)) return 1;
          // 60 attempts with a 500 ms wait between them, as the retrying open.
          if (child.sleptMs != 59 * 500) return 2;
          return child.reports.size() == 1 && child.reports[0].second.find(held) != std::string::npos ? 0 : 3;
        },
        20);
    // The child is gone by now, so this closes the last descriptor and drops the lock before the
    // next case.
    close(fd);
    // 1 means the operation gave the wrong result, 2 a wrong total wait, and 3 a report that was
    // missing, repeated or did not name the file.
    EXPECT_EQ(code, 0) << c.what << (code == -1 ? ": waited without end" : "");
    const std::string log = test::ReadFileBytes(dir_ / kFileErrorLog);
    EXPECT_NE(log.find(held + " (tries:60 cause:12)"), std::string::npos) << c.what << ": " << log;
  }
}

// Takes the place of flock and fails every request with ENOLCK, the error for locks that are not
// available.
int NoLocks(int, int) {
  errno = ENOLCK;
  return -1;
}

TEST_F(FileLocksTest, AFileSystemWithoutLocksIsUsedWithoutThem) {
  SetFlockForTesting(NoLocks);
  CNamedRecordStore s(db_, "loggerdb");
  const auto body = test::Body(60, 3);
  EXPECT_EQ(s.Write(body.data(), body.size(), "BBBB002", "", true, true), kRecordOk);
  std::vector<uint8_t> back;
  EXPECT_EQ(s.Read("BBBB002", back), kRecordOk);
  EXPECT_EQ(back, body);
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(s.LoadAll(buf.data(), buf.size()), kIterRecord);
  CRecordFile f("store.dat", dir_.path().c_str(), nullptr);
  const uint8_t rec[8] = {7};
  EXPECT_EQ(f.AddOrReplace(rec, sizeof rec, 1), 1);
  uint8_t first[8];
  EXPECT_EQ(f.LoadAndReadFirst(first, sizeof first), 0);
  CTextFile exclusive;
  EXPECT_TRUE(exclusive.OpenWithRetry(dir_ / "store.dat", OpenFlag::kReadWrite | OpenFlag::kShareDenyWrite));
  // The replacement applies to the whole process, so the real call is put back before the checks.
  SetFlockForTesting(nullptr);
  // Missing locks must not be mistaken for a busy one: retrying would show up here as waits of 500
  // ms.
  EXPECT_EQ(ctx_.sleptMs, 0);
  ASSERT_EQ(ctx_.reports.size(), 1u);  // said once, not for every file
  EXPECT_NE(ctx_.reports[0].second.find("no file locks"), std::string::npos);
}

}  // namespace
}  // namespace dh
