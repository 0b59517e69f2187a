// The configuration file "tarvik.cfg": an archive container with one tag-64 block per
// field. Saving never leaves a half-written file: it starts from a copy of the old file
// (so blocks this program does not know survive), writes the copy and renames it over
// the old one, then syncs the folder so a power cut cannot bring the old one back. A file
// that fails its check is kept aside as "tarvik.cfg.bad" (later ones as "tarvik.cfg.bad2",
// "tarvik.cfg.bad3", ...).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/textfile.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/folder_sync.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

constexpr int kTextBadConfigFile = 1255;
constexpr int kTextConfigNotSaved = 1256;

// Field ids in the order the file is written.
std::vector<uint8_t> SaveOrder() {
  std::vector<uint8_t> ids = {0,  1,  2,  18, 19, 20, 21, 23, 22, 26, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 42,
                              43, 44, 46, 47, 50, 49, 51, 52, 53, 54, 55, 56, 57, 58, 59, 61, 62, 63, 64, 65, 66,
                              67, 68};
  for (int id = 69; id <= 132; ++id)
    if (FindConfigField(id)) ids.push_back(uint8_t(id));
  return ids;
}

// Older files kept some export folders as 129-byte texts under other ids; each is read
// into the first 129 bytes of its export slot.
struct LegacyFolder {
  uint8_t id;
  int slot;
};
constexpr LegacyFolder kLegacyAfter2[] = {{11, 0}, {12, 2}, {13, 4}, {14, 5}, {15, 7},
                                          {16, 6}, {24, 18}, {25, 19}, {41, 9}, {45, 13}};
constexpr LegacyFolder kLegacy48 = {48, 14};
constexpr LegacyFolder kLegacy60 = {60, 16};
constexpr uint32_t kLegacyFolderSize = 129;

BlockDescriptor Desc(uint8_t id, uint8_t* buffer, uint32_t size, uint32_t count = 1) {
  BlockDescriptor d;
  d.tag = kConfigTag;
  d.sub = id;
  d.buffer = buffer;
  d.size = size;
  d.count = count;
  return d;
}

enum class ReadStatus { Ok, Missing, Unreadable };

ReadStatus ReadFileBytes(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  CTextFile f;
  if (!f.OpenWithRetry(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary))
    return f.LastCause() == kCauseFileNotFound || f.LastCause() == kCauseBadPath ? ReadStatus::Missing
                                                                                  : ReadStatus::Unreadable;
  return ReadWholeFile(f, kMaxContainerBytes, out) == kCauseNone ? ReadStatus::Ok : ReadStatus::Unreadable;
}

// Renames in place of the stored path, the way the file layer maps it.
bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(ResolvePath(from).c_str(), ResolvePath(to).c_str()) == 0;
}

// Whether name is one of the temporaries a save of `base` makes: "<base>.tmpXXXXXX", or
// that name with ".tmpXXXXXX" once more (the copy is itself rewritten through a temporary).
bool IsSaveTemporary(const std::string& name, const std::string& base) {
  std::string rest = name;
  for (int level = 0; level < 2; ++level) {
    constexpr size_t kTail = 10;  // ".tmp" and the six characters mkstemp puts there
    if (rest.size() < kTail || rest.compare(rest.size() - kTail, 4, ".tmp") != 0) return false;
    for (size_t i = rest.size() - 6; i < rest.size(); ++i)
      if (!std::isalnum(static_cast<unsigned char>(rest[i]))) return false;
    rest.resize(rest.size() - kTail);
    if (rest == base) return true;
  }
  return false;
}

// Saves of the file hold a shared lock on its folder from the making of their temporary
// to the rename; the temporaries left by saves that were killed are removed under an
// exclusive one, so a save in progress in another program never loses its copy. A folder
// whose lock is held by a save is tidied at a later save.
class SaveFolderLock {
 public:
  explicit SaveFolderLock(const std::string& target) {
    const size_t slash = target.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    base_ = slash == std::string::npos ? target : target.substr(slash + 1);
    fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~SaveFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SaveFolderLock(const SaveFolderLock&) = delete;
  SaveFolderLock& operator=(const SaveFolderLock&) = delete;

  void RemoveLeftovers() {
    if (fd_ < 0 || FlockFile(fd_, LOCK_EX | LOCK_NB) != 0) return;
    std::vector<std::string> stale;
    if (DIR* d = ::opendir(folder_.c_str())) {
      while (const dirent* e = ::readdir(d))
        if (IsSaveTemporary(e->d_name, base_)) stale.push_back(e->d_name);
      ::closedir(d);
    }
    for (const std::string& name : stale) ::unlinkat(fd_, name.c_str(), 0);
    if (!stale.empty()) SyncFolder(folder_);
    FlockFile(fd_, LOCK_UN);
  }
  // Held until this object goes.
  void HoldForSave() {
    if (fd_ >= 0) FlockFile(fd_, LOCK_SH);
  }

 private:
  std::string folder_, base_;
  int fd_ = -1;
};

// A temporary file beside path under a name nobody else holds (made exclusively), so two
// programs saving at once never delete or rename each other's copy. Empty on failure.
std::string MakeTempBeside(const std::string& path) {
  const std::string target = ResolvePath(path);
  std::string temp = target + ".tmpXXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::string();
  // The renamed copy keeps the permissions of the file it replaces.
  struct stat st;
  ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  ::close(fd);
  return temp;
}

// Most damaged copies kept beside the configuration file.
constexpr int kMaxBadCopies = 100;

// Keeps a copy of a damaged configuration file under the first free numbered name, or
// names the copy already kept when one holds the same bytes. Empty when none could be made.
std::string KeepBadCopy(const std::string& path, const std::vector<uint8_t>& bytes) {
  for (int n = 1; n <= kMaxBadCopies; ++n) {
    const std::string bad = path + kBadConfigSuffix + (n == 1 ? std::string() : std::to_string(n));
    if (FileExists(bad)) {
      std::string kept;
      if (ReadWholeFile(bad, kMaxContainerBytes, kept) == kCauseNone && kept.size() == bytes.size() &&
          std::memcmp(kept.data(), bytes.data(), bytes.size()) == 0)
        return bad;
      continue;
    }
    return CopyFileClearReadOnly(path, bad) == 0 ? bad : std::string();
  }
  return std::string();
}

// Writes a descriptor list into a copy of the file at path and renames the copy over it.
bool WriteFieldsAtomically(const std::string& path, const std::vector<BlockDescriptor>& list) {
  SaveFolderLock folder(ResolvePath(path));
  folder.RemoveLeftovers();
  folder.HoldForSave();
  const std::string temp = MakeTempBeside(path);
  if (temp.empty()) return false;
  std::vector<uint8_t> old;
  switch (ReadFileBytes(path, old)) {
    case ReadStatus::Missing:
      break;
    case ReadStatus::Unreadable:
      DeleteFileSafe(temp, true);
      return false;  // replacing it would lose what it holds
    case ReadStatus::Ok:
      if (CArchiveFile::VerifyBytes(old.data(), old.size()) == kVerifyOk) {
        if (CopyFileClearReadOnly(path, temp) != 0) {
          DeleteFileSafe(temp, true);
          return false;
        }
      } else if (!old.empty()) {
        KeepBadCopy(path, old);  // start afresh, keep it aside
      }
      break;
  }
  CArchiveFile archive;
  bool ok = archive.WriteBlockList(temp, list, true) == 1;
  if (ok) {
    File f;
    ok = f.Open(temp, OpenFlag::kReadWrite | OpenFlag::kShareDenyNone | OpenFlag::kBinary) && f.Sync();
    f.Close();
  }
  if (ok) ok = RenameOver(temp, path);
  if (!ok) {
    DeleteFileSafe(temp, true);
    return false;
  }
  // Until the folder is synced a power cut may bring the old file back; the new file is in
  // place all the same.
  SyncFolderOfReplaced(path);
  return true;
}

}  // namespace

std::string CConfig::ConfigFilePath(const std::string& folder) const {
  const std::string& dir = folder.empty() ? programFolder_ : folder;
  return dir.empty() ? std::string(kConfigFileName) : JoinPath(dir, kConfigFileName);
}

int CConfig::Serialize(bool save, const std::string& folder) {
  const std::string path = ConfigFilePath(folder);
  if (save) {
    if (SaveFile(path) != 0) {
      // A save that did not reach the file is not reported back as a good one.
      Ctx().Report(ReportLevel::Error, FormatText(Txt(kTextConfigNotSaved), path));
      return 0;
    }
    loaded_ = 1;  // the file now holds what is in memory
    return loaded_;
  }
  loaded_ = LoadFile(path) == 0 ? 1 : 0;
  return loaded_;
}

int CConfig::LoadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  const ReadStatus status = ReadFileBytes(path, bytes);
  if (status != ReadStatus::Ok) return -1;
  if (LoadFromBytes(bytes.data(), bytes.size()) == 0) return 0;
  if (!bytes.empty()) {
    // Keep the damaged file for inspection: the defaults now in force would be written
    // over it by the next save.
    const std::string bad = KeepBadCopy(path, bytes);
    Ctx().Report(ReportLevel::Error, FormatText(Txt(kTextBadConfigFile), path, bad));
  }
  return -1;
}

int CConfig::LoadFromBytes(const uint8_t* data, size_t n) {
  ConfigRecord& r = record_;
  std::vector<uint8_t> ids;
  std::vector<BlockDescriptor> list;
  auto addField = [&](uint8_t id) {
    const ConfigField* f = FindConfigField(id);
    list.push_back(Desc(id, r.data() + f->pos, f->size, f->count));
    ids.push_back(id);
  };
  auto addLegacy = [&](const LegacyFolder& l) {
    list.push_back(Desc(l.id, r.data() + ExportSlotPos(l.slot), kLegacyFolderSize));
    ids.push_back(l.id);
  };
  for (uint8_t id : SaveOrder()) {
    addField(id);
    if (id == 2)
      for (const LegacyFolder& l : kLegacyAfter2) addLegacy(l);
    if (id == 47) addLegacy(kLegacy48);
    if (id == 59) addLegacy(kLegacy60);
  }
  if (CArchiveFile::ReadBlockListFromMemory(data, n, list) != 0) return -1;

  std::vector<uint8_t> found(256, 0);
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].found > 0) found[ids[i]] = 1;

  int result = 0;
  if (!found[36] && !found[37] && !found[38]) {
    // A file older than the port tables: ports 1 to 4 under their old ids.
    if (ReadLegacyPortsFromBytes(data, n) != 0) result = -1;
    for (int n = 0; n < 4; ++n) {
      const size_t modem = cfg::kModemTable + cfg::kModemEntrySize * size_t(n);
      r.SetU8(modem + 39, 0);
      if (r.U8(modem + 40) != 0) r.SetU8(modem + 40, 1);
      if (r.U8(modem + 41) != 1) r.SetU8(modem + 41, 0);
    }
  }
  FillForward(found);
  r.SetU8(cfg::kDateOrder, uint8_t(GetDateOrderFromLocale()));
  if (!found[109]) {
    r.SetU32(FieldPos(109), r.U16(FieldPos(63) + 452));
    r.SetU32(FieldPos(109) + 4, r.U8(FieldPos(63) + 454));
  }
  if (!found[111]) r.SetText(FieldPos(111), 260, JoinPath(GetDataFolder(), "Maps"));
  return result;
}

void CConfig::FillForward(const std::vector<uint8_t>& found) {
  ConfigRecord& r = record_;
  auto copy = [&](int to, int from) {
    if (!found[size_t(to)]) r.CopyIn(FieldPos(to), r.data() + FieldPos(from), FieldSize(to));
  };
  copy(52, 1);
  copy(53, 2);
  copy(54, 46);
  copy(82, 69);  // slot 1 from slot 0
  copy(83, 70);  // slot 3 from slot 2
  copy(84, 72);  // slot 8 from slot 5
  copy(85, 77);  // slot 10 from slot 9
  copy(86, 70);  // slot 15 from slot 2
}

int CConfig::ReadLegacyPorts(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (ReadFileBytes(path, bytes) != ReadStatus::Ok) return -1;
  return ReadLegacyPortsFromBytes(bytes.data(), bytes.size());
}

int CConfig::ReadLegacyPortsFromBytes(const uint8_t* data, size_t n) {
  ConfigRecord& r = record_;
  std::vector<BlockDescriptor> list;
  for (int n = 0; n < 4; ++n) {
    list.push_back(Desc(uint8_t(3 + n), r.data() + cfg::kPortTable + 3 * size_t(n), 3));
    list.push_back(Desc(uint8_t(7 + n), r.data() + cfg::kModemTable + cfg::kModemEntrySize * size_t(n),
                        uint32_t(cfg::kModemEntrySize)));
    list.push_back(Desc(uint8_t(27 + n), r.data() + cfg::kPortTable2 + 3 * size_t(n), 3));
  }
  return CArchiveFile::ReadBlockListFromMemory(data, n, list) == 0 ? 0 : -1;
}

int CConfig::SaveFile(const std::string& path) {
  // Every field goes out as it lies in the record, the FTP site entries (field 105) with
  // their passwords included: the FTP ports log on with what the file holds after a restart.
  std::vector<BlockDescriptor> list;
  for (uint8_t id : SaveOrder()) {
    const ConfigField* f = FindConfigField(id);
    list.push_back(Desc(id, record_.data() + f->pos, f->size, f->count));
  }
  return WriteFieldsAtomically(path, list) ? 0 : -1;
}

void CConfig::SaveLogonPath(const std::string& path, const std::string& folder) {
  const std::string logon = path.empty() ? programFolder_ : path;
  if (logon == record_.Text(cfg::kLogonPath, FieldSize(40))) return;
  record_.SetText(cfg::kLogonPath, FieldSize(40), logon);
  const std::vector<BlockDescriptor> list = {Desc(40, record_.data() + cfg::kLogonPath, uint32_t(FieldSize(40)))};
  if (!WriteFieldsAtomically(ConfigFilePath(folder), list))
    Ctx().Report(ReportLevel::Error, FormatText(Txt(kTextConfigNotSaved), ConfigFilePath(folder)));
}

}  // namespace dh
