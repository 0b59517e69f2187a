// Writers killed at random moments, and writers that run out of file space, must leave
// every key reading back either the body it had before the interrupted operation or the
// one that operation was writing (a deletion counts as "no body").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "core/named_record_store.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/core/named_record_test_util.h"

namespace dh {
namespace {

// Keys 0 to 9 go through every kind of change again and again; the keys after them are
// new keys, each written once at 100 bytes and then grown to 400, one after another in
// between the changes of the first ten.
constexpr int kChurnKeys = 10;
constexpr int kKeys = kChurnKeys + 1200;
constexpr int32_t kNone = -1;

std::string KeyOf(int k) { return "KEY" + std::to_string(1000 + k); }
bool IsFresh(int k) { return k >= kChurnKeys; }

// Version v of key k: a deletion every seventh version, otherwise a body whose length
// runs through the same, growing and shrinking steps as v goes up.
bool IsDeletion(int k, int32_t v) { return !IsFresh(k) && v > 0 && (v + k) % 7 == 0; }
size_t LengthOf(int k, int32_t v) {
  if (IsFresh(k)) return v == 1 ? 100 : 400;
  static const size_t kLengths[] = {256, 256, 1024, 64, 1024, 700, 700};
  return kLengths[size_t(v + k) % 7];
}
// The body names its key and version, then a pattern of both.
std::vector<uint8_t> BodyOf(int k, int32_t v) {
  std::vector<uint8_t> b = test::Body(LengthOf(k, v), uint8_t(k * 31 + v));
  PutI32(b.data(), k);
  PutI32(b.data() + 4, v);
  return b;
}
// Version 0 is "never written"; a deletion is no body either.
bool HasBody(int k, int32_t v) { return v > 0 && !IsDeletion(k, v); }

// What the writer has done, in memory shared with the parent so it survives the kill.
struct Progress {
  int32_t committed[kKeys];  // last version whose operation returned success
  int32_t pending[kKeys];    // version being written, kNone when idle
  volatile int32_t ops;      // operations begun by the current writer
  int32_t nextFresh;         // the new key being written
};

class NamedRecordCrashTest : public ::testing::Test {
 protected:
  NamedRecordCrashTest() : scope_(ctx_) {
    db_ = dir_ / "db";
    std::filesystem::create_directories(db_);
    ctx_.programFolder = dir_.path();
    CNamedRecordStore s(db_, "loggerdb");
    EXPECT_EQ(s.Create(4, 3), kRecordOk);
    void* p = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    progress_ = static_cast<Progress*>(p);
    for (int k = 0; k < kKeys; ++k) {
      progress_->committed[k] = 0;
      progress_->pending[k] = kNone;
    }
    progress_->nextFresh = kChurnKeys;
  }
  ~NamedRecordCrashTest() override { munmap(progress_, sizeof(Progress)); }

  // The writer: walks the keys in a shuffled order, taking each to its next version,
  // until it is killed or has done `maxOps` operations.
  [[noreturn]] void RunWriter(unsigned seed, int maxOps) {
    CNamedRecordStore s(db_, "loggerdb");
    s.SetStampOnWrite(false);
    std::mt19937 rng(seed);
    std::vector<int> order(kChurnKeys);
    for (int k = 0; k < kChurnKeys; ++k) order[size_t(k)] = k;
    for (int ops = 0; ops < maxOps;) {
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<int> steps;
      for (int k : order) {
        steps.push_back(k);
        // A step of the new key after each change of an old one.
        if (progress_->committed[progress_->nextFresh] >= 2 && progress_->nextFresh + 1 < kKeys)
          ++progress_->nextFresh;
        if (progress_->committed[progress_->nextFresh] < 2) steps.push_back(progress_->nextFresh);
      }
      for (int k : steps) {
        if (IsFresh(k) && progress_->committed[k] >= 2) continue;
        const int32_t v = progress_->committed[k] + 1;
        progress_->pending[k] = v;
        progress_->ops = progress_->ops + 1;
        bool ok;
        if (IsDeletion(k, v)) {
          ok = s.Delete(KeyOf(k)) == kRecordOk || !HasBody(k, progress_->committed[k]);
        } else {
          const auto body = BodyOf(k, v);
          ok = s.Write(body.data(), body.size(), KeyOf(k), "site", true, true) == kRecordOk;
        }
        if (ok) {
          progress_->committed[k] = v;
          progress_->pending[k] = kNone;
        }
        if (++ops >= maxOps) break;
      }
    }
    _exit(0);
  }

  // Every key reads back its committed version or its pending one, by key and by
  // iteration (once at most); the observed version becomes the committed one.
  void CheckAndSettle(const std::string& round) {
    CNamedRecordStore s(db_, "loggerdb");
    const int known = std::min(kKeys, progress_->nextFresh + 1);
    for (int k = 0; k < known; ++k) {
      const int32_t c = progress_->committed[k], p = progress_->pending[k];
      std::vector<uint8_t> got;
      const bool read = s.Read(KeyOf(k), got) == kRecordOk;
      int32_t seen = kNone;
      if (!read) {
        if (!HasBody(k, c)) seen = c;
        else if (p != kNone && !HasBody(k, p)) seen = p;
      } else if (got.size() >= 8) {
        const int32_t v = GetI32(got.data() + 4);
        if ((v == c || v == p) && HasBody(k, v) && got == BodyOf(k, v)) seen = v;
      }
      ASSERT_NE(seen, kNone) << round << " key " << KeyOf(k) << " committed " << c << " pending " << p
                             << (read ? " read a body of another version" : " unreadable");
      progress_->committed[k] = seen;
      progress_->pending[k] = kNone;
    }
    std::vector<uint8_t> buf(4096);
    std::string key;
    std::set<std::string> keys;
    size_t n = 0;
    for (int r = s.LoadAll(buf.data(), buf.size(), &n, &key); r == kIterRecord;
         r = s.ReadNextCached(buf.data(), buf.size(), &n, &key)) {
      ASSERT_TRUE(keys.insert(key).second) << round << " key listed twice: " << key;
      const int k = GetI32(buf.data());
      ASSERT_TRUE(k >= 0 && k < known && key == KeyOf(k)) << round << " " << key;
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + long(n)), BodyOf(k, progress_->committed[k]))
          << round << " " << key;
    }
    for (int k = 0; k < known; ++k)
      EXPECT_EQ(keys.count(KeyOf(k)) == 1, HasBody(k, progress_->committed[k])) << round << " " << KeyOf(k);
  }

  test::TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
  std::string db_;
  Progress* progress_ = nullptr;
};

TEST_F(NamedRecordCrashTest, KilledWritersLeaveOldOrNewRecords) {
  constexpr int kRounds = 300;
  std::mt19937 rng(20240611);
  for (int round = 0; round < kRounds; ++round) {
    progress_->ops = 0;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) RunWriter(unsigned(round), 1 << 30);
    // Once the writer is under way, kill it somewhere in its next few dozen operations.
    for (int waited = 0; progress_->ops < 2 && waited < 10000; ++waited) usleep(500);
    const timespec ts{0, long(rng() % 2500) * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    CheckAndSettle("round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

TEST_F(NamedRecordCrashTest, WritesThatRunOutOfSpaceLeaveOldOrNewRecords) {
  constexpr int kRounds = 60;
  std::mt19937 rng(7);
  for (int round = 0; round < kRounds; ++round) {
    // Let the files grow by a few hundred bytes at most: appends fail part-way.
    uintmax_t largest = 0;
    for (const auto& e : std::filesystem::directory_iterator(db_))
      largest = std::max<uintmax_t>(largest, e.file_size());
    const rlim_t limit = rlim_t(largest + rng() % 1500);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
      RunWriter(unsigned(round) + 1000, 25);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round;
    CheckAndSettle("round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// A key grown past its slot, then a new key that takes the slot the grown key left, the
// second write killed at a random moment of its course, with the real clocks. The next
// process reads every key first: a write that returned success stays written. Each round's
// new key is the next round's grown key, so the one retired short slot passes from key to
// key and each new key reuses exactly the place its predecessor left.
namespace reuse {

constexpr int kRounds = 300;
constexpr int kChainKeys = kRounds + 2;
constexpr size_t kShort = 100, kLong = 400;

std::string KeyOf(int k) { return "R" + std::to_string(100000 + k); }
// Version 1 is the short body, version 2 the long one; both name their key and version.
std::vector<uint8_t> BodyOf(int k, int32_t v) {
  std::vector<uint8_t> b = test::Body(v == 1 ? kShort : kLong, uint8_t(k * 13 + v));
  PutI32(b.data(), k);
  PutI32(b.data() + 4, v);
  return b;
}

int64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Shared with the processes, so it outlives them.
struct Chain {
  int32_t committed[kChainKeys];  // last version whose write returned success (0 none)
  int32_t pending;                // the key of the reuse write under way, -1 none
  int64_t startNs, growNs;        // when it began; how long the grow before it took
  char failure[256];              // what a reading process found wrong
};

class ReuseKillTest : public ::testing::Test {
 protected:
  ReuseKillTest() {
    // In memory where the system has a memory file system: a kill leaves the same files
    // either way, and the rounds take no disk waits.
    std::string t = (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm") : dir_.path()) +
                    "/dhreuseXXXXXX";
    db_ = ::mkdtemp(t.data()) ? t : dir_ / "db";
    std::filesystem::create_directories(db_);
    {
      SystemContext real;
      ScopedContext scope(real);
      CNamedRecordStore s(db_, "loggerdb");
      EXPECT_EQ(s.Create(4, 3), kRecordOk);
    }
    void* p = mmap(nullptr, sizeof(Chain), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    chain_ = static_cast<Chain*>(p);
    std::memset(chain_, 0, sizeof(Chain));
  }
  ~ReuseKillTest() override {
    munmap(chain_, sizeof(Chain));
    std::error_code ec;
    std::filesystem::remove_all(db_, ec);
  }

  bool Put(CNamedRecordStore& s, int k, int32_t v) {
    const auto body = BodyOf(k, v);
    if (s.Write(body.data(), body.size(), KeyOf(k), "site", true, true) != kRecordOk) return false;
    chain_->committed[k] = v;
    return true;
  }

  // Every key up to `last` reads back its committed version, or the pending one; what it
  // reads becomes the committed version.
  bool Check(CNamedRecordStore& s, int last) {
    for (int k = 0; k <= last; ++k) {
      const int32_t c = chain_->committed[k];
      std::vector<uint8_t> got;
      int32_t seen = -1;
      if (s.Read(KeyOf(k), got) != kRecordOk) seen = 0;
      else if (got.size() >= 8 && got == BodyOf(k, GetI32(got.data() + 4))) seen = GetI32(got.data() + 4);
      if (seen != c && !(k == chain_->pending && seen == 1)) {
        std::snprintf(chain_->failure, sizeof chain_->failure, "key %s committed %d%s, read %s", KeyOf(k).c_str(), c,
                      k == chain_->pending ? " (short body pending)" : "",
                      seen < 0 ? "another body" : seen == 0 ? "nothing" : seen == 1 ? "the short body" : "the long body");
        return false;
      }
      chain_->committed[k] = seen;
    }
    chain_->pending = -1;
    return true;
  }

  // A process that opens the database afresh: it reads every key written so far as the
  // last kill left them, then (unless `last` only) grows key k (first writing it short
  // when the kill left it unwritten) and writes k + 1 short in the slot k left.
  [[noreturn]] void RunProcess(int k, int started, bool last) {
    SystemContext real;
    ScopedContext scope(real);
    CNamedRecordStore s(db_, "loggerdb");
    s.SetStampOnWrite(false);
    if (!Check(s, k)) _exit(1);
    if (last) _exit(0);
    if (chain_->committed[k] != 1 && !Put(s, k, 1)) _exit(2);
    const int64_t t0 = MonotonicNs();
    if (!Put(s, k, 2)) _exit(2);
    chain_->growNs = MonotonicNs() - t0;
    chain_->pending = k + 1;
    chain_->startNs = MonotonicNs();
    const char go = 1;
    if (write(started, &go, 1) != 1) _exit(2);
    _exit(Put(s, k + 1, 1) ? 0 : 2);
  }

  test::TempDir dir_;
  std::string db_;
  Chain* chain_ = nullptr;
};

TEST_F(ReuseKillTest, KillDuringReuseKeepsTheGrownRecord) {
  std::mt19937 rng(20261214);
  int midWrite = 0;
  for (int round = 0; round <= kRounds; ++round) {
    const bool last = round == kRounds;
    int started[2];
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    const pid_t writer = fork();
    ASSERT_GE(pid_t(writer), 0);
    if (writer == 0) RunProcess(round, started[1], last);
    close(started[1]);
    // The writer says when the reuse begins; one that ends before closes the pipe.
    char go = 0;
    const bool began = read(started[0], &go, 1) == 1;
    close(started[0]);
    int status = 0;
    if (!began) {
      ASSERT_EQ(waitpid(writer, &status, 0), writer);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 1) << "round " << round << ": " << chain_->failure;
      ASSERT_TRUE(last && WEXITSTATUS(status) == 0) << "round " << round << ": a write failed";
      break;
    }
    // A moment anywhere in the reuse write, taken to last as long as the grow before it.
    const int64_t at = chain_->startNs + int64_t(rng() % uint64_t(std::max<int64_t>(chain_->growNs, 1)));
    const timespec when{time_t(at / 1000000000), long(at % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
    kill(writer, SIGKILL);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "round " << round << ": a write failed";
    midWrite += WIFSIGNALED(status);
  }
  // Enough kills must land inside the write, or the test shows little (a loaded machine
  // wakes the killer late now and then).
  EXPECT_GE(midWrite, kRounds / 10);
  RecordProperty("killed_mid_write", midWrite);
}

}  // namespace reuse

// One writer process that runs on through a long chain of writes, its memory of the index
// warm from the first: key k is written short, grown (its short slot retired and the record
// appended), then key k + 1 is written short into the slot k left, and so on. The writer is
// killed at a random moment and a fresh process reads back every key the round touched: a
// write the writer had reported done before the kill is never undone by the write it was
// killed in, whatever that write took from the writer's memory.
namespace chain {

constexpr int kRounds = 300;
constexpr int kMaxWarmWrites = 24;
constexpr size_t kShort = 100, kLong = 400;

std::string KeyOf(int k) { return "C" + std::to_string(100000 + k); }
// Step 2k writes key k short (version 1), step 2k + 1 grows it (version 2).
int KeyOfStep(int64_t step) { return int(step / 2); }
int32_t VersionOfStep(int64_t step) { return int32_t(step % 2) + 1; }
std::vector<uint8_t> BodyOf(int k, int32_t v) {
  std::vector<uint8_t> b = test::Body(v == 1 ? kShort : kLong, uint8_t(k * 13 + v));
  PutI32(b.data(), k);
  PutI32(b.data() + 4, v);
  return b;
}
// The version key k holds once `steps` steps are done.
int32_t VersionAfter(int k, int64_t steps) { return int32_t(std::clamp<int64_t>(steps - 2 * int64_t(k), 0, 2)); }

// Shared with the processes, so it outlives them.
struct Shared {
  volatile int64_t done;  // steps whose write returned success, counted by the writer
  int64_t settled;        // steps the files hold, as the last reading process found
  char failure[256];      // what a reading process found wrong
};

class LongRunningWriterKillTest : public ::testing::Test {
 protected:
  LongRunningWriterKillTest() {
    // In memory where the system has a memory file system: a kill leaves the same files
    // either way, and the writer gets through many writes in each round.
    std::string t = (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm") : dir_.path()) +
                    "/dhchainXXXXXX";
    db_ = ::mkdtemp(t.data()) ? t : dir_ / "db";
    std::filesystem::create_directories(db_);
    {
      SystemContext real;
      ScopedContext scope(real);
      CNamedRecordStore s(db_, "loggerdb");
      EXPECT_EQ(s.Create(4, 3), kRecordOk);
    }
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    shared_ = static_cast<Shared*>(p);
    std::memset(shared_, 0, sizeof(Shared));
  }
  ~LongRunningWriterKillTest() override {
    munmap(shared_, sizeof(Shared));
    std::error_code ec;
    std::filesystem::remove_all(db_, ec);
  }

  // Takes the chain on from where the files stand until it is killed.
  [[noreturn]] void RunWriter(int started) {
    SystemContext real;
    ScopedContext scope(real);
    CNamedRecordStore s(db_, "loggerdb");
    s.SetStampOnWrite(false);
    const char go = 1;
    if (write(started, &go, 1) != 1) _exit(2);
    for (int64_t step = shared_->settled;; ++step) {
      const int k = KeyOfStep(step);
      const auto body = BodyOf(k, VersionOfStep(step));
      if (s.Write(body.data(), body.size(), KeyOf(k), "site", true, true) != kRecordOk) _exit(3);
      shared_->done = step + 1;
    }
  }

  // In a process that never opened the database: every key the round could have touched
  // reads back the version the reported steps gave it, the key of the step in flight that
  // version or the next. Settles the chain where the files stand.
  [[noreturn]] void RunReader(int64_t from) {
    SystemContext real;
    ScopedContext scope(real);
    CNamedRecordStore s(db_, "loggerdb");
    const int64_t done = shared_->done;
    int64_t settled = done;
    for (int k = std::max(0, KeyOfStep(from) - 1); k <= KeyOfStep(done) + 1; ++k) {
      const int32_t want = VersionAfter(k, done), next = VersionAfter(k, done + 1);
      std::vector<uint8_t> got;
      int32_t seen = -1;
      if (s.Read(KeyOf(k), got) != kRecordOk) seen = 0;
      else if (got.size() >= 8 && GetI32(got.data()) == k && got == BodyOf(k, GetI32(got.data() + 4)))
        seen = GetI32(got.data() + 4);
      if (seen != want && seen != next) {
        std::snprintf(shared_->failure, sizeof shared_->failure, "key %s after %lld steps: version %d wanted, %s",
                      KeyOf(k).c_str(), static_cast<long long>(done), want,
                      seen < 0 ? "another body read" : ("version " + std::to_string(seen) + " read").c_str());
        _exit(1);
      }
      if (seen == next && next != want) settled = done + 1;
    }
    shared_->settled = settled;
    _exit(0);
  }

  test::TempDir dir_;
  std::string db_;
  Shared* shared_ = nullptr;
};

int64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

TEST_F(LongRunningWriterKillTest, KillNeverUndoesAReportedWrite) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < kRounds; ++round) {
    const int64_t from = shared_->settled;
    shared_->done = from;
    int started[2];
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) RunWriter(started[1]);
    close(started[1]);
    char go = 0;
    ASSERT_EQ(read(started[0], &go, 1), 1) << "round " << round;
    close(started[0]);
    // The writer's memory warms over a random number of writes; then the kill comes at a
    // random moment within about two more, however fast this machine writes.
    const int64_t warm = from + 2 + int64_t(rng() % kMaxWarmWrites);
    int64_t firstNs = 0;
    for (int waited = 0; shared_->done < warm && waited < 200000; ++waited) {
      if (!firstNs && shared_->done > from) firstNs = MonotonicNs();
      usleep(50);
    }
    const int64_t perWrite = firstNs ? (MonotonicNs() - firstNs) / (shared_->done - from) : 1000000;
    const int64_t at = MonotonicNs() + int64_t(rng() % uint64_t(std::max<int64_t>(2 * perWrite, 1)));
    const timespec when{time_t(at / 1000000000), long(at % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer stopped, status " << status;
    ASSERT_GE(shared_->done, warm) << "round " << round << ": the writer made no progress";
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) RunReader(from);
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": " << shared_->failure;
  }
  RecordProperty("steps", std::to_string(shared_->settled));
}

}  // namespace chain

}  // namespace
}  // namespace dh
