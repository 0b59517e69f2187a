// Mirroring one logger into a second data folder: its zone record and logger record go
// into the mirror's databases, and its folder is replaced by a copy of the data folder's.
// The copy is built beside the old folder under a temporary name and swapped in by
// renaming, so the mirror never holds half a folder in the logger's place.
#pragma once

#include <string>

namespace dh {

class CArchiveMaintenance {
 public:
  // destination: the mirror folder; key: the logger's key (zone part then identity part).
  CArchiveMaintenance(const std::string& destination, const std::string& key);
  virtual ~CArchiveMaintenance() = default;

  // Notification points for a window that shows progress; nothing here.
  virtual void OnItem(const std::string& key, const std::string& name) {}
  virtual void OnItemCount(int count) {}
  virtual void OnZoneStep() {}
  virtual void OnLoggerStep() {}
  virtual void OnZoneStepLocal() {}
  virtual void OnLoggerStepLocal() {}

  // From the configured data folder into the destination.
  void Run();
  // Returns true when the logger's records and folder were brought over; failures are
  // also reported through the report sink.
  bool RunFolders(const std::string& source, const std::string& destination);
  // 1 when the destination holds the zone record afterwards.
  int CopyZoneRecord(const std::string& zoneKey);
  // True when the record was written and the folder replaced.
  bool RelocateLogger(const std::string& key);
  // 1 when the target's old files were all deleted and every copy succeeded.
  int ReplaceFolderFiles(const std::string& source, const std::string& target);

  const std::string& ZonePart() const { return zonePart_; }
  const std::string& IdentityPart() const { return identityPart_; }

 private:
  void Report(const std::string& text) const;

  std::string destination_;
  std::string source_;
  std::string zonePart_;
  std::string identityPart_;
  bool useLocalCopy_ = true;
};

// Names that count as files in a logger folder: a '.' followed by at least one more
// character, and not beginning with '.'.
bool IsMirroredFileName(const std::string& name);
// 1 when every file of the folder was deleted.
int DeleteFolderFiles(const std::string& folder);
// 1 when the folder is gone afterwards (or was never there). Deeper than one level of
// subfolders is not visited.
int DeleteFolderTree(const std::string& folder);

// Builds, runs and drops a maintenance object: what the record save and the channel call.
bool MirrorLogger(const std::string& destination, const std::string& key);

}  // namespace dh
