// The rows of the stores themselves: the channel archive append, the logger database, the
// record-store file, and the configuration and setup-file saves.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/record_file.h"
#include "core/setup_file.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/crash/archive_restart.h"
#include "tests/crash/crash_rows.h"
#include "tests/crash/store_env.h"

namespace dh::crash {
namespace {

// Between the two ends of what the cut may leave: what had returned, and that plus the
// operation in flight.
std::string OutsideReturned(int found, int returned, int total, const std::string& what) {
  // `found` may be `returned` or one more, because a cut can land after an operation reached the
  // disk but before it was counted. With 2 returned, 2 and 3 pass. With all 6 of 6 returned, only
  // 6 does, since nothing is left in flight.
  if (found >= returned && found <= std::min(returned + 1, total)) return "";
  std::ostringstream s;
  s << what << " as after " << found << " operations";
  if (found < 0) s.str(what + " unreadable");
  s << "; " << returned << " had returned";
  return s.str();
}

// ---- the channel archive append ---------------------------------------------------------------

constexpr int kAppends = 6;
// Larger than the 150 samples of room left in the first file, so the very first append is split:
// 150 samples end that file and 50 open the next. The other five appends land behind those 50.
constexpr int kAppendSamples = 200;
// The series starts 150 samples short of its first file's end, so the appends run into the
// second file.
constexpr int kBaseSamples = int(kMaxSamplePayload / 2) - 150;

// A sample's value depends only on its place in the series, so the check can recompute it without
// stored data. Values run from -15000 to 15010, within int16_t, and repeat after 30011 samples; a
// smaller shift from a lost or doubled sample therefore shows.
int16_t SampleValue(int i) { return int16_t(i % 30011 - 15000); }

std::vector<int16_t> Samples(int from, int n) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = SampleValue(from + i);
  return v;
}

const RegisterRow kArchive(CrashRow{
    "ArchiveAppend",
    "after the start, every file passes its check, with every append that returned and no sample lost or added",
    [](const std::string& folder) {
      // Declared first in each step, so it is destroyed last: the configuration it installs stays
      // set until the file or database objects below it are gone.
      StoreEnv env(folder);
      const std::vector<int16_t> v = Samples(0, kBaseSamples);
      CArchiveFile f;
      f.AppendSamples(folder, 'A', 'D', 1, 1, 4, v.data(), 2, kBaseSamples);
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      // Only the run starts the journal. The base series from the setup is written without one.
      StartArchiveAppendJournal(folder);
      for (int k = 0; k < kAppends; ++k) {
        // Each append continues the numbering where the one before ended: k = 2 starts at
        // kBaseSamples + 400.
        const std::vector<int16_t> v = Samples(kBaseSamples + k * kAppendSamples, kAppendSamples);
        CArchiveFile f;
        if (f.AppendSamples(folder, 'A', 'D', 1, 1, 4, v.data(), 2, kAppendSamples) != kAppendSamples) return 1;
        // Counted only once all 200 samples were accepted; a short append ends the run with 1
        // instead, so `state.returned` stands for whole appends.
        returned();
      }
      return 0;
    },
    [](const std::string& folder, const CutState& state) -> std::string {
      StoreEnv env(folder);
      // The restart has to come before any measuring, since the promise is about the series as the
      // start leaves it, not as the cut left it.
      const std::string restart = RestartAndCheckArchives(folder);
      if (!restart.empty()) return restart;
      const std::string path = FormatChannelFileName(folder, 'A', 'D', 1, 1);
      CArchiveFile f;
      // Starts negative, so a size that was never filled in is reported as unreadable instead of
      // being taken for an empty series.
      int64_t bytes = -1;
      if (f.GetKindSize(path, 4, &bytes) < 0 || bytes < 0) return "the series is unreadable";
      const int64_t count = bytes / 2;
      // One element more than needed, so the buffer has an address even when the series holds no
      // samples.
      std::vector<int16_t> got(size_t(count) + 1);
      const int read = f.ReadSamples(path, 4, got.data(), 2, 0, count, 0);
      if (read != count) return "the size says " + std::to_string(count) + " samples, " + std::to_string(read) + " read";
      for (int64_t i = 0; i < count; ++i)
        if (got[size_t(i)] != SampleValue(int(i))) return "sample " + std::to_string(i) + " is not the one appended";
      // Samples beyond the base must be a whole number of appends. An excess of 400 means two
      // appends; 430 means part of a third survived, and a negative excess means the base itself
      // lost samples.
      const int64_t extra = count - kBaseSamples;
      if (extra < 0 || extra % kAppendSamples != 0)
        return "the series holds " + std::to_string(count) + " samples: part of an append";
      return OutsideReturned(int(extra / kAppendSamples), state.returned, kAppends, "the series");
    }});

// ---- the logger database ----------------------------------------------------------------------

struct DbWrite {
  const char* key;
  int version;
  size_t siteLength;  // the description grows and shrinks with it
};
// An existing key rewritten, new keys, and rewrites of the new ones: without restarting,
// so the writer's memory of the index stays warm across the writes.
const DbWrite kDbWrites[] = {{"1234567", 1, 40}, {"1234568", 1, 5},  {"1234567", 2, 3},
                             {"1234569", 1, 50}, {"1234568", 2, 45}, {"1234567", 3, 20}};
constexpr int kDbWriteCount = int(std::size(kDbWrites));
constexpr size_t kVersionAt = 5000;

// The version is stored at kVersionAt and again, spread over the 64 bytes after it, as a pattern:
// version 2 gives 62, 63 and so on up to 125. A record whose number and pattern come from
// different writes cannot match what this function rebuilds.
std::vector<uint8_t> LoggerRecordOf(const std::string& key, int version) {
  std::vector<uint8_t> r(lrec::kSize, 0);
  std::copy(key.begin(), key.end(), r.begin() + lrec::kIdentity);
  PutI32(&r[kVersionAt], version);
  for (size_t i = 0; i < 64; ++i) r[kVersionAt + 4 + i] = uint8_t(version * 31 + i);
  return r;
}

// Key -> version after the first n writes (version 0 of the first key is there before).
std::map<std::string, int> DbAfter(int n) {
  // Later writes to a key replace earlier ones, so DbAfter(3) is 1234567 at version 2 and 1234568
  // at version 1, with 1234569 still absent.
  std::map<std::string, int> m{{"1234567", 0}};
  for (int i = 0; i < n; ++i) m[kDbWrites[i].key] = kDbWrites[i].version;
  return m;
}

// The description is one letter repeated, chosen by the version: the third write, version 2 with
// length 3, stores "ccc".
bool WriteDb(CRecordDb& db, const std::string& key, int version, size_t siteLength) {
  const std::vector<uint8_t> r = LoggerRecordOf(key, version);
  return db.WriteLoggerRecord(r.data(), key, std::string(siteLength, char('a' + version)), true) == kRecordOk;
}

const RegisterRow kLoggerDb(CrashRow{
    "LoggerDatabase",
    "every write that returned (durable on return), never a write rolled back or half made",
    [](const std::string& folder) {
      StoreEnv env(folder);
      InstallLoggerRecordUpgrader();
      CRecordDb db;
      db.OpenLoggerDb(folder, false);
      db.Create(4, 3);
      WriteDb(db, "1234567", 0, 10);
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      InstallLoggerRecordUpgrader();
      CRecordDb db;
      db.OpenLoggerDb(folder, false);
      for (const DbWrite& w : kDbWrites) {
        if (!WriteDb(db, w.key, w.version, w.siteLength)) return 1;
        returned();
      }
      return 0;
    },
    [](const std::string& folder, const CutState& state) -> std::string {
      StoreEnv env(folder);
      InstallLoggerRecordUpgrader();
      CRecordDb db;
      db.OpenLoggerDb(folder, false);
      std::map<std::string, int> found;
      for (const char* key : {"1234567", "1234568", "1234569"}) {
        std::vector<uint8_t> r(lrec::kSize + 64, 0);
        // A key that can't be read is left out here and judged by the comparison below: 1234569
        // may be absent only while at most three writes have returned.
        if (db.ReadLoggerRecord(key, r.data()) != kRecordOk) continue;
        const int version = GetI32(&r[kVersionAt]);
        // The database completes a record as it stores it; the marked bytes are ours alone.
        const std::vector<uint8_t> written = LoggerRecordOf(key, version);
        // 68 bytes are compared: the 4 of the version and the 64 of its pattern.
        if (!std::equal(written.begin() + kVersionAt, written.begin() + kVersionAt + 68, r.begin() + kVersionAt))
          return std::string("the record of ") + key + " is not one that was written";
        found[key] = version;
      }
      // All keys together must match one point in the sequence of writes. After three returned
      // writes, 1234567 at version 1 beside 1234568 at version 1 is the state after two, so it
      // fails although each record is intact.
      for (int n = state.returned; n <= std::min(state.returned + 1, kDbWriteCount); ++n)
        if (found == DbAfter(n)) return "";
      std::ostringstream s;
      s << "the records read {";
      for (const auto& [k, v] : found) s << k << ":" << v << " ";
      s << "} are not those after " << state.returned << " returned writes (or one more)";
      return s.str();
    },
    nullptr,
    false,
    // Each state opens the database afresh: fewer cuts keep the row quick.
    EngineLimits{50, 2}});

// ---- the record-store file --------------------------------------------------------------------

constexpr uint32_t kRecordLength = 40;
constexpr int kBaseRecords = 3;
// Appends, with a sync after the third and the sixth: the store promises what was synced,
// and never a record that was not appended.
const char kRecordOps[] = "aaasaaas";
constexpr int kRecordOpCount = int(sizeof kRecordOps - 1);

// The id overwrites the first four bytes of the pattern, so a reader can take the id from a record
// and rebuild the other 36 bytes to compare. For id 2, byte 4 is 30.
std::vector<uint8_t> RecordOf(uint32_t id) {
  std::vector<uint8_t> r(kRecordLength);
  for (uint32_t i = 0; i < kRecordLength; ++i) r[i] = uint8_t(id * 13 + i);
  PutU32(r.data(), id);
  return r;
}

const RegisterRow kRecordFile(CrashRow{
    "RecordStore",
    "the records appended before each returned sync, in order, and no record that was not appended",
    [](const std::string& folder) {
      StoreEnv env(folder);
      CRecordFile f("store.dat", folder.c_str());
      for (uint32_t id = 1; id <= kBaseRecords; ++id) f.AddOrReplace(RecordOf(id).data(), kRecordLength, true);
      // Makes the three base records durable, which is why the check starts its count of synced
      // records at kBaseRecords.
      f.Sync();
      f.Close();
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      CRecordFile f("store.dat", folder.c_str());
      uint32_t next = kBaseRecords + 1;
      for (const char op : std::string(kRecordOps)) {
        // An append must return 1 and a sync true. Only an append uses up an id, so the eight
        // operations write ids 4 to 9, while `returned` counts the syncs as well.
        if (op == 'a' ? f.AddOrReplace(RecordOf(next++).data(), kRecordLength, true) != 1 : !f.Sync()) return 1;
        returned();
      }
      return 0;
    },
    [](const std::string& folder, const CutState& state) -> std::string {
      StoreEnv env(folder);
      CRecordFile f("store.dat", folder.c_str());
      std::vector<uint8_t> body(kRecordLength);
      std::vector<uint32_t> ids;
      for (int64_t p = f.LoadAndReadFirst(body.data(), kRecordLength); p >= 0; p = f.ReadNext(body.data(), kRecordLength)) {
        if (body != RecordOf(GetU32(body.data()))) return "a record that was never appended";
        ids.push_back(GetU32(body.data()));
      }
      if (f.otherLength) return "a live record of another length: one that was never appended";
      f.Close();
      // Ids must run 1, 2, 3 without a gap, repeat or swap. Once that holds, the number of records
      // alone tells how far the store got.
      for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != i + 1) return "the records are not the ones appended, in order";
      // Records promised: those appended before the last sync that returned.
      int synced = kBaseRecords, appended = kBaseRecords;
      // Replays the returned operations. After five of them, "aaasa", 6 records are synced and 7
      // appended.
      for (int i = 0; i < state.returned; ++i) {
        if (kRecordOps[i] == 'a') ++appended;
        else synced = appended;
      }
      // An append in flight may add one record, a sync in flight none. After five operations the
      // next is an append, so 6 to 8 records pass; after three it is a sync, so 3 to 6 do.
      const int most = appended + (state.returned < kRecordOpCount && kRecordOps[state.returned] == 'a' ? 1 : 0);
      if (int(ids.size()) < synced || int(ids.size()) > most)
        return std::to_string(ids.size()) + " records; " + std::to_string(synced) + " were synced, at most " +
               std::to_string(most) + " appended";
      return "";
    }});

// ---- the configuration file -------------------------------------------------------------------

constexpr size_t kConfigField = 14854;  // the type of new loggers
constexpr int kSaves = 3;

const RegisterRow kConfigFile(CrashRow{
    "ConfigurationSave",
    "the last save that returned (durable on return), never a mixed or missing file",
    [](const std::string& folder) {
      StoreEnv env(folder);
      CConfig c(folder);
      c.SetDefaults();
      // The field holds 100 plus the number of the save, so this base file counts as save 0 and
      // the check gets the number back by subtracting 100.
      c.GetRecord().SetU8(kConfigField, 100);
      c.Serialize(true, folder);
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      CConfig c(folder);
      c.SetDefaults();
      for (int k = 1; k <= kSaves; ++k) {
        c.GetRecord().SetU8(kConfigField, uint8_t(100 + k));
        if (c.Serialize(true, folder) != 1) return 1;
        returned();
      }
      return 0;
    },
    [](const std::string& folder, const CutState& state) -> std::string {
      StoreEnv env(folder);
      CConfig c(folder);
      c.SetDefaults();
      // A file that can't be loaded fails here, before the field is looked at, so the defaults set
      // above are never taken for a saved value.
      if (c.Serialize(false, folder) != 1) return "the configuration file is missing or unreadable";
      return OutsideReturned(c.GetRecord().U8(kConfigField) - 100, state.returned, kSaves, "the configuration");
    }});

// ---- the logger setup file --------------------------------------------------------------------

constexpr char kSetupId[] = "1234567";
constexpr int kSetupType = 51;

ByteRecord SetupOf(int version) {
  ByteRecord s;
  InitLoggerSetupRecord(s);
  // Fills everything from kBlock5 to the end with bytes that depend on the version. The plain
  // version number goes over the first of them afterwards; the other way round, the loop would
  // overwrite it.
  for (size_t i = srec::kBlock5; i < srec::kSize; ++i) s.SetU8(i, uint8_t(version * 17 + i));
  s.SetU8(srec::kBlock5, uint8_t(version));
  return s;
}

const RegisterRow kSetupFile(CrashRow{
    "SetupFileSave",
    "the last save that returned (durable on return), never a mixed or missing file",
    [](const std::string& folder) {
      // The setup-file calls are given no folder, so this object, which makes `folder` both
      // program and data folder, must be in place around them.
      StoreEnv env(folder);
      ByteRecord s = SetupOf(0);
      WriteLoggerSetupFile(&s, kSetupId, kSetupType, nullptr);
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      for (int k = 1; k <= kSaves; ++k) {
        ByteRecord s = SetupOf(k);
        if (!WriteLoggerSetupFile(&s, kSetupId, kSetupType, nullptr)) return 1;
        returned();
      }
      return 0;
    },
    [](const std::string& folder, const CutState& state) -> std::string {
      StoreEnv env(folder);
      ByteRecord s;
      ReadLoggerSetupFile(s, kSetupId, nullptr, kSetupType);
      // The version byte is only a claim until the whole record matches the one rebuilt from it.
      // Bytes of save 1 behind a version byte of 2 are off by 17 and fail, and an intact record
      // must still be of an allowed save.
      const int version = s.U8(srec::kBlock5);
      if (s.bytes() != SetupOf(version).bytes()) return "the setup read is not one that was saved";
      return OutsideReturned(version, state.returned, kSaves, "the setup file");
    }});

}  // namespace
}  // namespace dh::crash
