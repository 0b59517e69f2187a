// A writer that appends to one channel series as downloads do, 200 samples a call, and
// lives across many appends, is killed at random moments; after every kill a process
// started afresh reads the series with the program's own readers. No kill may leave the
// series unreadable or take a sample that an append had already stored.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "core/archive_file.h"
#include "tests/core/archive_test_util.h"

namespace dh {
namespace {

constexpr int kKills = 200;
constexpr int64_t kPerAppend = 200;
constexpr uint8_t kKind = 4;
// The series starts a little short of its first file's end, so the writers also cross
// into new files of the series.
constexpr int64_t kStartSamples = 32000 - 3 * kPerAppend - 50;

int16_t SampleAt(int64_t i) { return int16_t(i * 13 + 5); }

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What a completed append reports to the test.
struct Progress {
  int64_t stored = 0;  // samples in the series once the append returned
  int64_t tookNs = 0;  // how long the append took
};

// What the reader found.
struct Found {
  int64_t all = -1;      // samples ReadAllBlocksOfKind gave (-1 nothing)
  int64_t loaded = -1;   // samples ReadSamples gave
  int64_t counted = -1;  // samples GetKindSize counted
  int64_t wrongAt = -1;  // the first sample that is not the one written there
};

class AppendKillTest : public test::ArchiveTest {
 protected:
  // A kill leaves what the page cache holds, wherever the files live: a memory-backed
  // folder, where there is one, keeps the 200 rounds from waiting on a busy disk's syncs.
  AppendKillTest() {
    std::string t = "/dev/shm/dhkillXXXXXX";
    if (::mkdtemp(t.data())) shm_ = t;
    folder_ = shm_.empty() ? dir_.path() : shm_;
  }
  ~AppendKillTest() override {
    std::error_code ec;
    if (!shm_.empty()) std::filesystem::remove_all(shm_, ec);
  }
  std::string First() const { return FormatChannelFileName(folder_, 'A', 'D', 1, 1234); }

  // Appends until killed, from wherever the series stands.
  [[noreturn]] void RunWriter(int reportFd) {
    CArchiveFile a;
    int64_t bytes = 0;
    a.GetKindSize(First(), kKind, &bytes);
    int64_t stored = bytes / 2;
    std::vector<int16_t> v(static_cast<size_t>(kPerAppend));
    for (;;) {
      for (int64_t i = 0; i < kPerAppend; ++i) v[size_t(i)] = SampleAt(stored + i);
      const int64_t t0 = MonotonicNs();
      if (a.AppendSamples(folder_, 'A', 'D', 1, 1234, kKind, v.data(), 2, kPerAppend) != kPerAppend) _exit(2);
      stored += kPerAppend;
      const Progress p{stored, MonotonicNs() - t0};
      if (write(reportFd, &p, sizeof p) != ssize_t(sizeof p)) _exit(3);
    }
  }

  // A fresh process reads the series and says what it found.
  Found ReadInFreshProcess() {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipeFd[0]);
      CArchiveFile a;
      Found f;
      std::vector<uint8_t> all;
      if (a.ReadAllBlocksOfKind(First(), kKind, all) == 1) f.all = int64_t(all.size() / 2);
      std::vector<int16_t> loaded(size_t(std::max<int64_t>(f.all, 0) + kPerAppend), 0);
      f.loaded = a.ReadSamples(First(), kKind, loaded.data(), 2, 0, int64_t(loaded.size()), 0);
      int64_t bytes = -1;
      if (a.GetKindSize(First(), kKind, &bytes) >= 0) f.counted = bytes / 2;
      for (int64_t i = 0; i < std::max<int64_t>(f.all, 0) && f.wrongAt < 0; ++i) {
        int16_t s = 0;
        std::memcpy(&s, &all[size_t(i) * 2], 2);
        if (s != SampleAt(i) || (i < f.loaded && loaded[size_t(i)] != s)) f.wrongAt = i;
      }
      _exit(write(pipeFd[1], &f, sizeof f) == ssize_t(sizeof f) ? 0 : 1);
    }
    close(pipeFd[1]);
    Found f;
    if (pid < 0 || read(pipeFd[0], &f, sizeof f) != ssize_t(sizeof f)) f = Found{};
    close(pipeFd[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return f;
  }

  std::string shm_, folder_;
};

TEST_F(AppendKillTest, KilledWritersNeverCostAStoredSample) {
  {
    std::vector<int16_t> start(static_cast<size_t>(kStartSamples));
    for (int64_t i = 0; i < kStartSamples; ++i) start[size_t(i)] = SampleAt(i);
    ASSERT_EQ(CArchiveFile().AppendSamples(folder_, 'A', 'D', 1, 1234, kKind, start.data(), 2, kStartSamples),
              kStartSamples);
  }
  std::mt19937 rng(20261215);
  int64_t stored = kStartSamples;  // what completed appends have stored
  int midAppend = 0;               // kills that found an append under way
  for (int round = 0; round < kKills; ++round) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(report[0]);
      RunWriter(report[1]);
    }
    close(report[1]);
    // The writer lives through a few appends, so its memory is warm at the kill, and is
    // killed at a moment anywhere in an append of the usual length.
    const int appends = 1 + int(rng() % 3);
    Progress p;
    for (int i = 0; i < appends; ++i) {
      ASSERT_EQ(read(report[0], &p, sizeof p), ssize_t(sizeof p)) << "kill " << round << ": the writer stopped";
      stored = p.stored;
    }
    const int64_t at = MonotonicNs() + int64_t(rng() % uint64_t(std::max<int64_t>(p.tookNs * 3 / 2, 1)));
    const timespec when{time_t(at / 1000000000), long(at % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "kill " << round << ": an append failed";
    while (read(report[0], &p, sizeof p) == ssize_t(sizeof p)) stored = p.stored;
    close(report[0]);

    const Found f = ReadInFreshProcess();
    ASSERT_GE(f.all, stored) << "kill " << round << ": the series lost stored samples or cannot be read";
    ASSERT_LE(f.all, stored + kPerAppend) << "kill " << round;
    ASSERT_EQ(f.wrongAt, -1) << "kill " << round;
    ASSERT_EQ(f.loaded, f.all) << "kill " << round;
    ASSERT_EQ(f.counted, f.all) << "kill " << round;
    midAppend += f.all > stored;
  }
  RecordProperty("kills_after_samples_were_stored_unreported", midAppend);
}

}  // namespace
}  // namespace dh
