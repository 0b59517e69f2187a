/*
 * Keeps meter readings in numbered pairs of header and data files in the logger's folder. A write
 * replaces the whole series: Rewrite stages the new files in a sub-folder, syncs them, sets a
 * commit mark and lets RollForward move them into place. Before the mark the old series stands;
 * after it the new one is to be completed. Searches, reads and writes therefore run Recover first,
 * which finishes or drops what an interrupted rewrite left.
 */
#include "archive/meter_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// The mark's presence in the staging folder is what commits a rewrite. It is written under the
// temporary name, which recovery does not look for, and renamed when complete.
constexpr char kCommitMark[] = "commit";
constexpr char kCommitMarkTemp[] = "commit.tmp";
// A series never holds more than 999 files of one 64,000-byte block.
constexpr int64_t kMaxSeriesBytes = 999LL * 64000;
constexpr size_t kMaxMarkBytes = 64 * 1024;

std::function<void(int)>& StepHook() {
  static std::function<void(int)> hook;
  return hook;
}

// Counts the file operations of one rewrite for the step hook.
class Steps {
 public:
  Steps() = default;
  void Done() {
    ++n_;
    if (StepHook()) StepHook()(n_);
  }

 private:
  int n_ = 0;
};

std::string HeaderName(int n) { return StrPrintf("V%04d001.01H", n); }
std::string FirstDataName(int n) { return StrPrintf("V%04d001.01D", n); }
std::string StagingName(int n) { return StrPrintf("V%04d.new", n); }

// A longer name would be cut to fit the header field, and a search for the full name would then
// not match it.
bool NameFits(const std::string& meterName) { return meterName.size() <= kMeterNameMax; }

// For a folder the sync makes its entries last, that is, files created in it or renamed into it;
// syncing a file alone does not cover its entry.
bool SyncPath(const std::string& path, bool folder) {
  const int fd = ::open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool RenameInto(const std::string& from, const std::string& to) {
  return ::rename(ResolvePath(from).c_str(), ResolvePath(to).c_str()) == 0;
}

// A file that is already gone counts as deleted, so a repeated recovery can pass this point again.
bool Unlink(const std::string& path) { return ::unlink(ResolvePath(path).c_str()) == 0 || errno == ENOENT; }

// Removes a staging folder with whatever it holds.
bool RemoveStaging(const std::string& staging, Steps* steps) {
  for (const FoundFile& f : FindFiles(JoinPath(staging, "*"))) {
    if (!f.isFolder) Unlink(f.path);
  }
  const bool ok = ::rmdir(ResolvePath(staging).c_str()) == 0 || errno == ENOENT;
  if (steps) steps->Done();
  return ok;
}

// The names a committed rewrite moves into place, as its mark lists them.
bool ReadMark(const std::string& staging, int n, std::vector<std::string>* names) {
  std::string text;
  const std::string mark = JoinPath(staging, kCommitMark);
  const std::optional<int64_t> size = FileSize(mark);
  if (!size || *size > int64_t(kMaxMarkBytes) || ReadWholeFile(mark, kMaxMarkBytes, text) != kCauseNone) return false;
  // With n 7, V0007001.01D passes and V0008001.01D rejects the whole mark. A damaged mark thus
  // cannot move files of another archive or reach outside the folder.
  const std::string pattern = StrPrintf("V%04d???.01?", n);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty()) continue;
    if (!IsSafePathPart(name) || !WildcardMatch(pattern, name)) return false;
    names->push_back(name);
  }
  return true;
}

// Moves the staged files of a committed rewrite into place and deletes the data files of
// the old series that the new one does not replace. Safe to run again after a crash.
bool RollForward(const std::string& folder, const std::string& staging, int n, Steps* steps) {
  std::vector<std::string> names;
  if (!ReadMark(staging, n, &names)) return false;
  for (const std::string& name : names) {
    const std::string from = JoinPath(staging, name);
    if (!PathExists(from)) continue;  // moved before a crash
    if (!RenameInto(from, JoinPath(folder, name))) return false;
    if (steps) steps->Done();
  }
  // The pattern leaves the extension's digits open, so V0007001.00D goes once V0007001.01D is in
  // place. For an empty series the mark lists the header alone, and the old data files are
  // deleted.
  for (const FoundFile& f : FindFiles(JoinPath(folder, StrPrintf("V%04d???.??D", n)))) {
    if (f.isFolder) continue;
    const bool kept = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& s) { return ::strcasecmp(s.c_str(), f.name.c_str()) == 0; });
    if (kept) continue;
    if (!Unlink(f.path)) return false;
    if (steps) steps->Done();
  }
  // The renames must be on disk before the mark goes. The other way round, a crash could leave
  // files in staging without a mark, and recovery would drop them.
  if (!SyncPath(folder, true)) return false;
  if (!Unlink(JoinPath(staging, kCommitMark))) return false;
  if (steps) steps->Done();
  return true;
}

// The archive number of a staging folder "V<nnnn>.new".
bool StagingNumber(const std::string& name, int* n) {
  // The search pattern's ? matches other characters too, so the digits are checked here; V0007.new
  // gives 7.
  if (name.size() != 9) return false;
  for (size_t i = 1; i < 5; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  *n = std::stoi(name.substr(1, 4));
  return true;
}

// Completes or drops every rewrite a crash left in the folder. False when a committed one
// could not be completed (the folder then holds a mix that must not be read).
bool Recover(const std::string& folder) {
  bool ok = true;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "V????.new"))) {
    if (!f.isFolder) continue;
    int n = 0;
    if (!StagingNumber(f.name, &n)) continue;
    // With a mark the moves are finished; without one nothing has left the staging folder, so
    // dropping it leaves the old series intact. After a failed move the folder and its mark stay
    // for the next attempt.
    if (PathExists(JoinPath(f.path, kCommitMark)) && !RollForward(folder, f.path, n, nullptr)) {
      ok = false;
      continue;
    }
    RemoveStaging(f.path, nullptr);
  }
  return ok;
}

struct FoundArchive {
  std::string header;
  int format = 0;
};

bool FindIn(const std::string& folder, const std::string& meterName, FoundArchive* out) {
  // Matches headers ending in 00H as well as 01H. The first one with the name wins, and one
  // without a name block is passed over.
  for (const FoundFile& f : FindFiles(JoinPath(folder, "V????001.0?H"))) {
    if (f.isFolder) continue;
    uint8_t name[kMeterNameField] = {};
    uint8_t format = 0;
    std::vector<BlockDescriptor> list = {{kMeterTag, kMeterNameSub, name, kMeterNameField, 1, 0},
                                         {kMeterTag, kMeterFormatSub, &format, 1, 1, 0}};
    CArchiveFile file;
    if (file.ReadBlockList(f.path, list) != 0 || list[0].found == 0) continue;
    if (FieldText(name, kMeterNameField) != meterName) continue;
    out->header = f.path;
    // 0 stands for a header without a format block; its values are read as 32-bit integers, like
    // those of other formats than 1.
    out->format = list[1].found ? format : 0;
    return true;
  }
  return false;
}

std::string DataPathOf(const std::string& header) {
  std::string p = header;
  if (!p.empty()) p.back() = 'D';
  return p;
}

// Record layout: time in bytes 0 to 3, then the double's bits in two words, low word first.
// ReadMeterArchive puts them together in the same order, so both have to change together.
std::vector<uint8_t> EncodeRecords(const std::vector<MeterRecord>& records) {
  std::vector<uint8_t> bytes(records.size() * kMeterRecordSize);
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t* p = &bytes[i * kMeterRecordSize];
    PutI32(p, records[i].time);
    uint64_t bits;
    std::memcpy(&bits, &records[i].value, 8);
    PutU32(p + 4, uint32_t(bits));
    PutU32(p + 8, uint32_t(bits >> 32));
  }
  return bytes;
}

// Stages the new header and data beside the archive, commits and moves them into place.
int Rewrite(const std::string& folder, int n, const std::string& meterName, const std::vector<MeterRecord>& records) {
  Steps steps;
  const std::string staging = JoinPath(folder, StagingName(n));
  // What is still here carries no mark, because the caller ran Recover; it has to go or mkdir
  // fails.
  if (PathExists(staging)) RemoveStaging(staging, nullptr);
  if (::mkdir(ResolvePath(staging).c_str(), 0755) != 0) return 0;
  steps.Done();

  auto fail = [&] {
    RemoveStaging(staging, nullptr);
    return 0;
  };
  CArchiveFile file;
  const std::string header = JoinPath(folder, HeaderName(n));
  const std::string stagedHeader = JoinPath(staging, HeaderName(n));
  const uint8_t formatOne = 1;
  if (FileExists(header)) {
    // The old header's blocks stay; only the format changes.
    if (CopyFileClearReadOnly(header, stagedHeader) != 0) return fail();
  } else {
    uint8_t name[kMeterNameField] = {};
    std::memcpy(name, meterName.data(), std::min(meterName.size(), kMeterNameMax));
    if (file.WriteBlock(stagedHeader, kMeterTag, kMeterNameSub, name, kMeterNameField, 1, true) != 1) return fail();
  }
  // The records are encoded with double values whatever the old format was, so the header must say
  // 1.
  if (file.WriteBlock(stagedHeader, kMeterTag, kMeterFormatSub, &formatOne, 1, 1, true) != 1) return fail();
  steps.Done();

  const std::vector<uint8_t> bytes = EncodeRecords(records);
  if (!bytes.empty() &&
      file.WriteSampleBlocks(JoinPath(staging, FirstDataName(n)), kMeterKind, bytes.data(), 1, int64_t(bytes.size()), 0) != 1)
    return fail();
  steps.Done();

  // Data files first, so that the header arrives last.
  std::vector<std::string> names;
  for (const FoundFile& f : FindFiles(JoinPath(staging, StrPrintf("V%04d???.01D", n)))) names.push_back(f.name);
  names.push_back(HeaderName(n));
  // Contents and then the folder are synced before the mark exists, as a mark on disk must not
  // vouch for files that are not.
  for (const std::string& name : names) {
    if (!SyncPath(JoinPath(staging, name), false)) return fail();
  }
  if (!SyncPath(staging, true)) return fail();
  steps.Done();

  std::string mark;
  for (const std::string& name : names) mark += name + "\n";
  const std::string markTemp = JoinPath(staging, kCommitMarkTemp);
  {
    // Writing and syncing under the temporary name first means the mark appears complete or not at
    // all. The block ends m's life before the rename.
    File m;
    if (!m.Open(markTemp, OpenFlag::kCreate | OpenFlag::kReadWrite | OpenFlag::kBinary) || !m.WriteString(mark) ||
        !m.Sync())
      return fail();
  }
  if (!RenameInto(markTemp, JoinPath(staging, kCommitMark)) || !SyncPath(staging, true)) return fail();
  steps.Done();

  // Committed: from here on a crash is completed by the next access.
  if (!RollForward(folder, staging, n, &steps)) return 0;
  RemoveStaging(staging, &steps);
  return 1;
}

}  // namespace

std::string FormatMeterChannelName(int index) { return StrPrintf("MeterCh%d", index + 1); }

int FindMeterArchive(const std::string& identity, const std::string& meterName, std::string* path, int* format) {
  if (!NameFits(meterName)) return 0;
  const std::string folder = GetLoggerPathPrefix(identity);
  if (folder.empty() || !Recover(folder)) return 0;
  FoundArchive found;
  if (!FindIn(folder, meterName, &found)) return 0;
  if (path) *path = found.header;
  if (format) *format = found.format;
  return 1;
}

int NextMeterArchiveName(const std::string& identity, std::string* path) {
  if (path) path->clear();
  const std::string folder = GetLoggerPathPrefix(identity);
  if (folder.empty() || !Recover(folder)) return -1;
  // Takes the lowest free number without reserving it, so a second call returns the same one until
  // that header has been written.
  for (int n = 1; n <= kMaxMeterArchive; ++n) {
    const std::string header = JoinPath(folder, HeaderName(n));
    if (PathExists(header)) continue;
    if (path) *path = header;
    return n;
  }
  return -1;
}

// Returns the record count, 0 when no archive or data file is found, and -1 for a damaged or
// unreadable series. path stays empty without an archive, which makes WriteMeterArchive search by
// name or pick a new number.
int ReadMeterArchive(const std::string& identity, const std::string& meterName, std::vector<MeterRecord>* records,
                     std::string* path, int* format) {
  records->clear();
  if (format) *format = 1;
  if (path) path->clear();
  std::string header;
  int fmt = 0;
  if (!FindMeterArchive(identity, meterName, &header, &fmt)) return 0;
  if (path) *path = header;
  if (format) *format = fmt;

  CArchiveFile file;
  const std::string data = DataPathOf(header);
  int64_t size = 0;
  if (file.GetKindSize(data, kMeterKind, &size) < 0) {
    // No data file is an empty series; one that is there but cannot be read is not, or
    // the next write would put one reading in place of all it holds.
    return PathExists(data) ? -1 : 0;
  }
  if (size > kMaxSeriesBytes) return -1;  // more than a series can hold: damage
  const size_t recordSize = fmt == 1 ? kMeterRecordSize : kOldMeterRecordSize;
  // With 12-byte records, 30 bytes give 30 / 12 * 12 = 24, that is two records.
  const int64_t whole = size / int64_t(recordSize) * int64_t(recordSize);  // a torn tail is left out
  std::vector<uint8_t> bytes(static_cast<size_t>(whole));
  if (whole > 0 && file.ReadSamples(data, kMeterKind, bytes.data(), 1, 0, whole, 0) != whole) return -1;

  const size_t count = size_t(whole) / recordSize;
  records->resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &bytes[i * recordSize];
    MeterRecord& r = (*records)[i];
    r.time = GetI32(p);
    if (fmt == 1) {
      const uint64_t bits = uint64_t(GetU32(p + 4)) | (uint64_t(GetU32(p + 8)) << 32);
      std::memcpy(&r.value, &bits, 8);
    } else {
      r.value = double(GetI32(p + 4));
    }
  }
  std::stable_sort(records->begin(), records->end(),
                   [](const MeterRecord& a, const MeterRecord& b) { return a.time < b.time; });
  return int(count);
}

int WriteMeterArchive(const std::string& identity, const std::string& meterName,
                      const std::vector<MeterRecord>& records, std::string* path, int format) {
  if (!NameFits(meterName)) return 0;
  std::string folder;
  int n = -1;
  // A bare name such as V0001001.01H has 12 characters, so a path longer than 13 has room for a
  // folder and its separator.
  if (path && path->size() > 13) {
    path->back() = 'H';
    n = ParseLoggerNumber(*path);
    folder = FolderPart(*path);
  }
  // An unusable path leads to a search by meter name and, if that finds nothing, to the next free
  // number.
  if (n < 0 || n > kMaxMeterArchive || folder.empty()) {
    folder = GetLoggerPathPrefix(identity);
    if (folder.empty() || !Recover(folder)) return 0;
    FoundArchive found;
    if (FindIn(folder, meterName, &found)) {
      n = ParseLoggerNumber(found.header);
    } else {
      n = NextMeterArchiveName(identity, nullptr);
    }
    if (n < 0) return 0;
  } else if (!Recover(folder)) {
    return 0;
  }
  const int written = Rewrite(folder, n, meterName, records);
  if (written && path) *path = JoinPath(folder, HeaderName(n));
  return written;
}

int AddMeterReading(const std::string& identity, const std::string& meterName, int32_t time, double value) {
  std::vector<MeterRecord> records;
  std::string path;
  int format = 1;
  // A failed read ends here, since the write below replaces the whole series. The new reading goes
  // at the end whatever its time; the sort in ReadMeterArchive puts it in order.
  if (ReadMeterArchive(identity, meterName, &records, &path, &format) < 0) return 0;
  records.push_back({time, value});
  return WriteMeterArchive(identity, meterName, records, &path, format);
}

void SetMeterRewriteStepHook(std::function<void(int step)> hook) { StepHook() = std::move(hook); }

}  // namespace dh
