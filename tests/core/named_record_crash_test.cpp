// Writers killed at random moments, and writers that run out of file space, must leave
// every key reading back either the body it had before the interrupted operation or the
// one that operation was writing (a deletion counts as "no body").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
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

}  // namespace
}  // namespace dh
