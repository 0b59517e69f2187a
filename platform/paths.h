// Paths: stored Windows-form texts keep their form in files and are mapped only at the
// system call. "\" becomes "/"; "X:" resolves through the link devices/x: in the program
// folder and "\\server\share" through devices/server/share. Opening an existing file
// matches every part of its path without regard to case, as Windows did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dh {

// Folder plus name with one separator ("%s\%s" of the stored texts). The separator is the
// one the folder already uses, a backslash when it has none. An empty folder gives the name.
std::string JoinPath(const std::string& folder, const std::string& name);

// The stored path as a path for the system call (no case matching).
std::string MapStoredPath(const std::string& stored);

// The mapped path with every existing part matched without regard to case; parts that do
// not exist yet are kept as spelled, so a new file is created exactly as named.
std::string ResolvePath(const std::string& stored);

// Windows wildcard match ('*' any run, '?' one character), case-insensitive.
bool WildcardMatch(const std::string& pattern, const std::string& name);
// The same, with case when matchCase is set (names on an FTP site).
bool WildcardMatch(const std::string& pattern, const std::string& name, bool matchCase);

struct FoundFile {
  std::string name;  // as on disk
  std::string path;  // the folder as given (stored form) joined with the name
  bool isFolder = false;
  int64_t size = 0;
  int64_t lastWrite = 0;  // seconds since 1970
};

// Lists the entries of a folder whose names match a wildcard pattern, as FindFirstFile
// did for "folder\pattern". The path's last part is the pattern. Sorted by name.
std::vector<FoundFile> FindFiles(const std::string& patternPath);

// The same search for callers that want only names: no sizes or times, not sorted, one
// pass over the folder (searches that run for every append stay cheap in big folders).
struct FoundName {
  std::string name;
  bool isFolder = false;
};
std::vector<FoundName> FindNames(const std::string& patternPath);

// Splitting stored paths (either separator).
std::string FolderPart(const std::string& path);  // before the last separator, or ""
std::string NamePart(const std::string& path);    // after the last separator, or whole

// Stat helpers on stored paths.
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
std::optional<int64_t> LastWriteTime(const std::string& path);
std::optional<int64_t> FileSize(const std::string& path);
// A stamp that moves with every write of a file, not once a second: its change times to
// the nanosecond, its size and its inode (a file rewritten by rename gets a new one).
// -1 when the file is missing.
int64_t FileChangeStamp(const std::string& path);

// What identifies a folder's list of names at one moment: the folder (device and inode)
// and the time its entries last changed, in nanoseconds. Nothing when it cannot be seen.
struct FolderStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changedNs = 0;
  bool operator==(const FolderStamp&) const = default;
};
std::optional<FolderStamp> GetFolderStamp(const std::string& folder);

// Where a stored path leads on the disk, as one text for every way of spelling it: absolute,
// each existing part matched without regard to case, no "." or ".." parts, no doubled or
// trailing '/', and links resolved as far as the path exists. Two paths give one text when
// they name one file or folder (the part that does not exist yet kept as spelled).
std::string PlaceOf(const std::string& stored);

// True when the path lies inside the folder (after mapping, "..", and symlinks of the
// existing part), for checking paths to delete.
bool PathIsUnder(const std::string& path, const std::string& folder);

}  // namespace dh
