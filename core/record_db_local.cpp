// The local copy of a database: readers that go through many records work on copies in
// "localdbs" under the program folder, refreshed only when the master files changed.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/named_record_io.h"
#include "core/record_db.h"
#include "core/textfile.h"
#include "platform/context.h"

namespace dh {

namespace {

struct FileStat {
  bool ok = false;
  int64_t size = 0;
  struct timespec mtime {};
};

FileStat StatPath(const std::string& stored) {
  FileStat s;
  struct stat st;
  if (::stat(ResolvePath(stored).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    s.ok = true;
    s.size = int64_t(st.st_size);
    s.mtime = st.st_mtim;
  }
  return s;
}

// Same size and the same last-write time to the nanosecond, so a change made within the
// second of the last copy is still noticed.
bool SameFile(const FileStat& a, const FileStat& b) {
  return a.ok && b.ok && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(ResolvePath(a).c_str(), &sa) != 0 || ::stat(ResolvePath(b).c_str(), &sb) != 0) return true;
  return sa.st_dev == sb.st_dev;
}

bool NamesEqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

const FoundFile* FindTwin(const std::vector<FoundFile>& files, const std::string& name) {
  for (const auto& f : files)
    if (NamesEqualNoCase(f.name, name)) return &f;
  return nullptr;
}

}  // namespace

std::string GetLocalDbFolderName() { return "localdbs"; }

std::vector<FoundFile> ListDbFiles(const std::string& folder, const std::string& stem) {
  std::vector<FoundFile> out;
  for (auto& f : FindFiles(JoinPath(folder, stem + ".*")))
    if (!f.isFolder) out.push_back(std::move(f));
  return out;
}

int MirrorDbToLocal(const std::string& folder, const std::string& stem, std::string& effective, bool force,
                    int* copied, const std::string& programFolderIn) {
  effective = folder;
  if (copied) *copied = 0;
  std::error_code ec;
  const std::string programFolder =
      std::filesystem::absolute(MapStoredPath(programFolderIn.empty() ? Ctx().programFolder : programFolderIn), ec)
          .lexically_normal()
          .string();
  if (ec) return 255;
  if (!force && SameFileSystem(folder, programFolder)) return 255;

  std::string local = JoinPath(programFolder, GetLocalDbFolderName());
  if (CreatePath(local) != 0) return 255;

  // A shared lock on the master index keeps writers out while the set is copied, so the
  // copies belong together.
  DbFile masterIndex;
  masterIndex.Open(JoinPath(folder, stem + ".idx"), false, DbFile::kShared);

  const std::vector<FoundFile> masters = ListDbFiles(folder, stem);
  if (masters.empty()) return 255;
  std::vector<FoundFile> locals = ListDbFiles(local, stem);
  bool failed = false;
  for (const FoundFile& m : masters) {
    const FoundFile* twin = FindTwin(locals, m.name);
    const std::string target = JoinPath(local, twin ? twin->name : m.name);
    if (twin && SameFile(StatPath(m.path), StatPath(target))) continue;
    // Copy beside the target and rename over it, so another reader of the local copy
    // never sees half a file.
    const std::string temp = JoinPath(local, ".copy-" + std::to_string(::getpid()) + "-" + m.name);
    if (CopyFileClearReadOnly(m.path, temp) != 0 ||
        ::rename(ResolvePath(temp).c_str(), ResolvePath(target).c_str()) != 0) {
      DeleteFileSafe(temp, true);
      failed = true;
      continue;
    }
    if (copied) ++*copied;
  }
  if (failed) return 255;

  locals = ListDbFiles(local, stem);
  for (const FoundFile& m : masters) {
    const FoundFile* twin = FindTwin(locals, m.name);
    if (!twin || !SameFile(StatPath(m.path), StatPath(twin->path))) return 255;
  }
  effective = local;
  return 0;
}

}  // namespace dh
