#include "archive/archive_mirror.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

#include "core/config.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/failure_record.h"
#include "core/retry_bound.h"
#include "core/textfile.h"
#include "platform/context.h"
#include "platform/paths.h"

namespace dh {
namespace {

std::string WithoutTrailingSeparators(std::string s) {
  while (s.size() > 1 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

// Opens a database in the destination, creating the folder and an empty database with
// the source's widths when there is none.
bool EnsureDestinationDb(CNamedRecordStore& store, const std::string& destination, int width1, int width2) {
  int version = 0, current = 0, w1 = 0, w2 = 0;
  store.ReadHeader(&version, &current, &w1, &w2);
  if (version >= 0) return true;
  std::string folder = destination;
  if (CreatePath(folder) != 0) return false;
  return store.Create(width1, width2) == kRecordOk;
}

bool SamePath(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec1, ec2;
  const fs::path pa = fs::weakly_canonical(fs::absolute(ResolvePath(a), ec1), ec1);
  const fs::path pb = fs::weakly_canonical(fs::absolute(ResolvePath(b), ec2), ec2);
  return !ec1 && !ec2 && pa == pb;
}

}  // namespace

bool IsMirroredFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const size_t dot = name.find('.');
  return dot != std::string::npos && dot + 1 < name.size();
}

int DeleteFolderFiles(const std::string& folder) {
  int result = 1;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*.*"))) {
    if (f.isFolder || !IsMirroredFileName(f.name)) continue;
    if (DeleteFileSafe(JoinPath(folder, f.name), true) != 1) result = 0;
  }
  return result;
}

int DeleteFolderTree(const std::string& folder) {
  if (!IsFolder(folder)) return 1;
  DeleteFolderFiles(folder);
  RemoveFolder(folder);
  if (IsFolder(folder)) {
    for (const FoundFile& f : FindFiles(JoinPath(folder, "*"))) {
      if (!f.isFolder || f.name.empty() || f.name[0] == '.') continue;
      const std::string sub = JoinPath(folder, f.name);
      DeleteFolderFiles(sub);
      RemoveFolder(sub);
    }
    RemoveFolder(folder);
  }
  return IsFolder(folder) ? 0 : 1;
}

CArchiveMaintenance::CArchiveMaintenance(const std::string& destination, const std::string& key)
    : destination_(destination) {
  const int16_t w1 = Config().GetIdPart1Width();
  const int16_t w2 = Config().GetIdPart2Width();
  zonePart_ = key.substr(0, size_t(std::max<int16_t>(w1, 0)));
  identityPart_ = key.size() <= size_t(std::max<int16_t>(w2, 0)) ? key : key.substr(key.size() - size_t(w2));
}

// A mirror run happens inside a call's collection, with no one to answer a question: a
// failure is recorded (the file-error log and the event log) and the run goes on; the
// next call's run tries again.
void CArchiveMaintenance::Report(const std::string& text) const { RecordFailure(text); }

void CArchiveMaintenance::Run() { RunFolders(Config().GetDataFolder(), destination_); }

bool CArchiveMaintenance::RunFolders(const std::string& source, const std::string& destination) {
  source_ = WithoutTrailingSeparators(source);
  destination_ = WithoutTrailingSeparators(destination);
  // The mirror must be a folder of its own: copying a folder into itself, or replacing
  // the data folder's own logger folders, would destroy the data it mirrors.
  if (destination_.empty() || source_.empty() || SamePath(destination_, source_) || PathIsUnder(destination_, source_) ||
      PathIsUnder(source_, destination_)) {
    Report("The mirror folder \"" + destination_ + "\" is the data folder \"" + source_ +
           "\" or lies inside it or around it; nothing was mirrored.");
    return false;
  }
  CRecordDb sourceLoggers;
  sourceLoggers.OpenLoggerDb(source_, useLocalCopy_);
  int version = 0, current = 0, width1 = 4, width2 = 3;
  sourceLoggers.ReadHeader(&version, &current, &width1, &width2);
  sourceLoggers.Close();

  CNamedRecordStore zones;
  OpenZoneDb(zones, destination_, false);
  CRecordDb loggers;
  loggers.OpenLoggerDb(destination_, false);
  const bool ready = EnsureDestinationDb(zones, destination_, width1, width2) &&
                     EnsureDestinationDb(loggers, destination_, width1, width2);
  zones.Close();
  loggers.Close();
  if (!ready) {
    Report("The mirror databases in \"" + destination_ + "\" could not be made; logger " + zonePart_ +
           identityPart_ + " was not mirrored.");
    return false;
  }
  bool done = false;
  if (CopyZoneRecord(zonePart_) == 1)
    done = RelocateLogger(zonePart_ + identityPart_);
  else
    Report("The zone record " + zonePart_ + " could not be written into the mirror \"" + destination_ + "\".");
  return done;
}

int CArchiveMaintenance::CopyZoneRecord(const std::string& zoneKey) {
  CNamedRecordStore sourceZones;
  OpenZoneDb(sourceZones, source_, useLocalCopy_);
  CNamedRecordStore destZones;
  OpenZoneDb(destZones, destination_, false);
  uint8_t record[kZoneRecordSize] = {};
  const bool have = ReadZoneRecord(sourceZones, zoneKey, record) == kRecordOk;
  std::string description(reinterpret_cast<const char*>(record + kZoneDescOffset), kZoneDescField);
  description = description.substr(0, description.find('\0'));
  OnItem(zoneKey, description);
  OnZoneStepLocal();
  // An installation whose loggers were entered without a zone record of their own (every
  // one made by this program: only a configuration reply writes zone records) still
  // mirrors: the mirror gets the zone's key with no description, as the data folder has it.
  if (!have) {
    std::fill(std::begin(record), std::end(record), uint8_t(0));
    zoneKey.copy(reinterpret_cast<char*>(record), std::min<size_t>(zoneKey.size(), kZoneDescOffset - 1));
  }
  int result = 1;
  uint8_t existing[kZoneRecordSize] = {};
  if (ReadZoneRecord(destZones, zoneKey, existing) != kRecordOk) {
    if (WriteZoneRecord(destZones, record, zoneKey, description, false) != kRecordOk) {
      result = 0;
    } else {
      std::string part = zoneKey;
      std::string folder = GetLoggerFolder(destination_, part);
      CreatePath(folder);
    }
  }
  sourceZones.Close();
  destZones.Close();
  return result;
}

int CArchiveMaintenance::ReplaceFolderFiles(const std::string& source, const std::string& target) {
  if (!PathIsUnder(target, destination_)) return 0;  // deletes stay inside the mirror
  int result = DeleteFolderFiles(target);
  std::string folder = target;
  if (CreatePath(folder) != 0) return 0;
  for (const FoundFile& f : FindFiles(JoinPath(source, "*.*"))) {
    if (f.isFolder || !IsMirroredFileName(f.name)) continue;
    if (CopyFileClearReadOnly(JoinPath(source, f.name), JoinPath(target, f.name)) != 0) result = 0;
  }
  return result;
}

bool CArchiveMaintenance::RelocateLogger(const std::string& key) {
  CRecordDb destLoggers;
  destLoggers.OpenLoggerDb(destination_, false);
  CRecordDb sourceLoggers;
  sourceLoggers.OpenLoggerDb(source_, useLocalCopy_);
  std::vector<uint8_t> record(kLoggerRecordSize, 0);
  const bool read = sourceLoggers.ReadLoggerRecord(key, record.data()) == kRecordOk;
  sourceLoggers.Close();
  if (!read) {
    destLoggers.Close();
    Report("Logger " + key + " could not be read from the data folder's database; it was not mirrored.");
    return false;
  }
  auto text = [&](size_t at, size_t width) {
    std::string s(reinterpret_cast<const char*>(&record[at]), width);
    return s.substr(0, s.find('\0'));
  };
  const std::string identity = text(lrec::kIdentity, 7);
  const std::string site = text(lrec::kSiteName, lrec::kSiteNameWidth);
  const std::string from = BuildLoggerPathPrefix(source_, nullptr, nullptr, &identity);
  const std::string to = BuildLoggerPathPrefix(destination_, nullptr, nullptr, &identity);
  OnItem(identity, site);
  OnLoggerStepLocal();
  if (destLoggers.WriteLoggerRecord(record.data(), identity, site, true) != kRecordOk) {
    destLoggers.Close();
    Report("Logger " + identity + " could not be written into the mirror's database; its folder was left as it was.");
    return false;
  }
  if (!PathIsUnder(to, destination_)) {
    destLoggers.Close();
    Report("The mirror folder of logger " + identity + " would lie outside \"" + destination_ + "\"; it was not copied.");
    return false;
  }
  if (!IsFolder(to)) {
    std::string folder = to;
    CreatePath(folder);
  }

  bool swapped = false, copied = false;
  const size_t at = to.size() >= 8 ? to.size() - 8 : std::string::npos;
  if (at != std::string::npos && to[at] == 'R') {
    std::string backup = to, fresh = to;
    backup[at] = 'B';
    fresh[at] = 'T';
    if (DeleteFolderTree(backup) == 1) {
      // The old folder is given up only for a complete copy.
      if (ReplaceFolderFiles(from, fresh) == 1) {
        const bool moved = !IsFolder(to) || MoveFileSafe(to, backup) == 0;
        if (moved) {
          if (MoveFileSafe(fresh, to) == 0 && IsFolder(to)) {
            swapped = true;
          } else if (IsFolder(backup) && !IsFolder(to)) {
            MoveFileSafe(backup, to);  // put the old folder back
          }
        }
        if (swapped) DeleteFolderTree(backup);
      }
    }
  }
  if (!swapped) {
    // Through a backup subfolder, which goes into the folder only when complete.
    const std::string backup = JoinPath(to, "backup");
    if (ReplaceFolderFiles(from, backup) == 1) copied = ReplaceFolderFiles(backup, to) == 1;
  }
  destLoggers.Close();
  if (!swapped && !copied) {
    Report("The folder of logger " + identity + " could not be copied into the mirror \"" + destination_ +
           "\"; the mirror keeps its previous copy.");
    return false;
  }
  return true;
}

bool MirrorLogger(const std::string& destination, const std::string& key) {
  // A mirror that cannot be written (a partner's folder gone read-only, a share held) is
  // not waited for longer than a tick in all: the run fails and the next one tries again.
  const ScopedRetryBound bound(kTickShareWaitMs);
  CArchiveMaintenance maintenance(destination, key);
  return maintenance.RunFolders(Config().GetDataFolder(), destination);
}

}  // namespace dh
