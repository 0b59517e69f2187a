// The logger database of 1,000, 10,000 and 50,000 logger records beside plain reads of
// the same bytes: reading every record in order, finding 1,000 by key, writing one, and
// building the database record by record (every write goes through the rollback journal and
// waits for the disk, as in the program: TMPDIR chooses the disk). Each measure runs the
// database work (timed)
// and its plain counterpart; "ratio" is database time over plain time and "goal" the
// most it may be. The writes' plain counterpart writes the same bytes with the same syncs
// (PlainSyncedWrites): its ratio is what the store costs beyond waiting for the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/named_record_format.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace {

constexpr int kLookups = 1000;

std::string Key(int i) { return "L" + std::to_string(100000 + i); }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(benchmark::State& state, double db, double plain, double goal) {
  state.counters["plain_ms"] = benchmark::Counter(plain * 1e3 / double(state.iterations()));
  state.counters["ratio"] = plain > 0 ? db / plain : 0;
  if (goal > 0) state.counters["goal"] = goal;
}

// Where a record lies, for the plain reads.
struct Place {
  std::string path;
  int64_t position;
  size_t bytes;  // record header and body
};

// The same bytes as a database write, written plainly with the same syncs: the journal
// written and synced, the record, its description entry and its index entry written (in
// place, or appended when `append`) and each file synced, then the journal voided and
// synced. What the store costs beyond the disk waits any durable write must take.
class PlainSyncedWrites {
 public:
  PlainSyncedWrites() {
    std::string t = (std::filesystem::temp_directory_path() / "dhplainXXXXXX").string();
    dir_ = ::mkdtemp(t.data()) ? t : "";
    for (int i = 0; i < 4; ++i)
      fd_[i] = ::open((dir_ + "/f" + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
  ~PlainSyncedWrites() {
    for (int fd : fd_) ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Write(const std::vector<uint8_t>& record, bool append) {
    const size_t n = dh::kRecordHeaderSize + record.size();
    if (buffer_.size() < n + 64) buffer_.assign(n + 64, 1);
    const uint8_t zero[4] = {};
    // The journal holds the bytes written over (in place) or a few lengths (appended).
    benchmark::DoNotOptimize(::pwrite(fd_[0], buffer_.data(), append ? 64 : n + 64, 0));
    ::fdatasync(fd_[0]);
    const off_t at = append ? off_t(count_) : 0;
    benchmark::DoNotOptimize(::pwrite(fd_[1], buffer_.data(), n, at * off_t(n)));
    benchmark::DoNotOptimize(::pwrite(fd_[2], buffer_.data(), dh::kDescEntrySize, at * dh::kDescEntrySize));
    benchmark::DoNotOptimize(::pwrite(fd_[3], buffer_.data(), dh::kIndexEntrySize, at * dh::kIndexEntrySize));
    for (int i = 1; i < 4; ++i) ::fdatasync(fd_[i]);
    benchmark::DoNotOptimize(::pwrite(fd_[0], zero, sizeof zero, 0));
    ::fdatasync(fd_[0]);
    ++count_;
  }

 private:
  std::string dir_;
  int fd_[4] = {-1, -1, -1, -1};
  std::vector<uint8_t> buffer_;
  int64_t count_ = 0;
};

// A database in a temporary folder, removed with it at the end of the run.
struct Db {
  std::string dir;
  double buildSeconds = 0;
  double plainBuildSeconds = 0;  // the same appends with the same syncs, plainly
  std::vector<Place> places;  // by record number
  ~Db() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::vector<uint8_t> RecordBody(int i) {
  std::vector<uint8_t> body(dh::kLoggerRecordSize);
  for (size_t b = 0; b < body.size(); b += 64) body[b] = uint8_t(i + int(b));
  return body;
}

// Built record by record on first use (the build is itself a measure).
const Db& Database(int records) {
  static std::map<int, std::unique_ptr<Db>> built;
  auto& db = built[records];
  if (db) return *db;
  db = std::make_unique<Db>();
  std::string t = (std::filesystem::temp_directory_path() / "dhbenchXXXXXX").string();
  db->dir = ::mkdtemp(t.data()) ? t : "";
  dh::CNamedRecordStore s(db->dir, dh::kLoggerDbStem);
  s.Create(4, 3);
  s.SetStampOnWrite(false);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < records; ++i) {
    const auto body = RecordBody(i);
    s.Write(body.data(), body.size(), Key(i), "site " + std::to_string(i), true, true);
  }
  db->buildSeconds = Seconds(std::chrono::steady_clock::now() - t0);
  {
    PlainSyncedWrites plain;
    const auto p0 = std::chrono::steady_clock::now();
    for (int i = 0; i < records; ++i) plain.Write(RecordBody(i), true);
    db->plainBuildSeconds = Seconds(std::chrono::steady_clock::now() - p0);
  }
  // The places of the records, from the index.
  std::string index;
  dh::ReadWholeFile(s.IndexPath(), dh::kMaxDbFileBytes, index);
  const auto* p = reinterpret_cast<const uint8_t*>(index.data());
  for (size_t at = dh::kDbHeaderSize; at + dh::kIndexEntrySize <= index.size(); at += dh::kIndexEntrySize) {
    dh::IndexEntry e;
    dh::ParseIndexEntry(p + at, dh::kIndexEntrySize, e);
    if (e.deleted) continue;
    db->places.push_back({s.DataPath(e.fileNumber), e.position, dh::kRecordHeaderSize + size_t(e.bodyLength)});
  }
  return *db;
}

// The plain read of the same files: each read whole into one buffer.
double PlainReadAll(const std::string& dir, std::vector<uint8_t>& buffer) {
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& f : dh::ListDbFiles(dir, dh::kLoggerDbStem)) {
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const off_t n = ::lseek(fd, 0, SEEK_END);
    if (n > 0 && size_t(n) > buffer.size()) buffer.resize(size_t(n));
    if (n > 0) benchmark::DoNotOptimize(::pread(fd, buffer.data(), size_t(n), 0));
    ::close(fd);
  }
  return Seconds(std::chrono::steady_clock::now() - t0);
}

// One untimed pass first: files in the page cache and, as in a program that reads its
// database every hour, the copies' memory already mapped.
int ReadAllPass(const std::string& dir, std::vector<uint8_t>& buf) {
  dh::CNamedRecordStore s(dir, dh::kLoggerDbStem);
  int count = 0;
  for (int r = s.LoadAll(buf.data(), buf.size()); r == dh::kIterRecord; r = s.ReadNextCached(buf.data(), buf.size()))
    ++count;
  return count;
}

void BM_ReadAllRecords(benchmark::State& state) {
  const int records = int(state.range(0));
  const Db& db = Database(records);
  std::vector<uint8_t> buf(dh::kLoggerRecordSize), plainBuffer;
  ReadAllPass(db.dir, buf);
  PlainReadAll(db.dir, plainBuffer);
  double dbTime = 0, plain = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int count = ReadAllPass(db.dir, buf);
    benchmark::DoNotOptimize(buf.data());
    const double t = Seconds(std::chrono::steady_clock::now() - t0);
    if (count != records) state.SkipWithError("records missing");
    dbTime += t;
    plain += PlainReadAll(db.dir, plainBuffer);
    state.SetIterationTime(t);
  }
  state.SetItemsProcessed(state.iterations() * records);
  Report(state, dbTime, plain, records == 10000 ? 2 : 0);
}
BENCHMARK(BM_ReadAllRecords)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Find1000ByKey(benchmark::State& state) {
  const int records = int(state.range(0));
  const Db& db = Database(records);
  std::vector<uint8_t> buf(dh::kLoggerRecordSize + dh::kRecordHeaderSize), all(dh::kLoggerRecordSize), plainBuffer;
  ReadAllPass(db.dir, all);  // the files in the page cache
  PlainReadAll(db.dir, plainBuffer);
  double dbTime = 0, plain = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    dh::CNamedRecordStore s(db.dir, dh::kLoggerDbStem);
    for (int i = 0; i < kLookups; ++i) {
      if (s.Read(Key((i * 9973) % records), buf.data(), buf.size()) != dh::kRecordOk) {
        state.SkipWithError("record not found");
        break;
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    // The plain read of just those records: open, one read, close.
    for (int i = 0; i < kLookups; ++i) {
      const Place& p = db.places[size_t((i * 9973) % records)];
      const int fd = ::open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
      benchmark::DoNotOptimize(::pread(fd, buf.data(), p.bytes, p.position));
      ::close(fd);
    }
    const auto t2 = std::chrono::steady_clock::now();
    dbTime += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  Report(state, dbTime, plain, 4);
}
BENCHMARK(BM_Find1000ByKey)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Replacing one record of the database (a body of the same length, so it stays as big).
void BM_WriteOneRecord(benchmark::State& state) {
  const int records = int(state.range(0));
  const Db& db = Database(records);
  dh::CNamedRecordStore s(db.dir, dh::kLoggerDbStem);
  s.SetStampOnWrite(false);
  PlainSyncedWrites plainWrites;
  int i = 0;
  double dbTime = 0, plain = 0;
  for (auto _ : state) {
    const int n = (i++ * 7919) % records;
    const auto body = RecordBody(n);
    const auto t0 = std::chrono::steady_clock::now();
    if (s.Write(body.data(), body.size(), Key(n), "site " + std::to_string(n), true, true) != dh::kRecordOk)
      state.SkipWithError("write failed");
    const auto t1 = std::chrono::steady_clock::now();
    plainWrites.Write(body, false);
    const auto t2 = std::chrono::steady_clock::now();
    dbTime += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  state.SetItemsProcessed(state.iterations());
  Report(state, dbTime, plain, 0);
}
BENCHMARK(BM_WriteOneRecord)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Building record by record: the time of the build, and at 50,000 records its ratio to
// the build of 10,000 (5 when the build is linear).
void BM_BuildRecordByRecord(benchmark::State& state) {
  const int records = int(state.range(0));
  const Db& db = Database(records);
  const double t = db.buildSeconds;
  for (auto _ : state) state.SetIterationTime(t);
  // Over the same appends made plainly with the same syncs.
  state.counters["plain_ms"] = db.plainBuildSeconds * 1e3;
  state.counters["sync_ratio"] = db.plainBuildSeconds > 0 ? t / db.plainBuildSeconds : 0;
  if (records == 50000) {
    const double base = Database(10000).buildSeconds;
    state.counters["ratio"] = base > 0 ? t / base : 0;
    state.counters["goal"] = 5;
  }
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_BuildRecordByRecord)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
