// The retrying file layer: every file the program opens goes through CTextFile's
// retrying open, which waits out files another program holds for a moment and leaves a
// line in "FileErrors.txt" for every open that finally failed for a reason other than a
// missing file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "platform/file.h"
#include "platform/paths.h"

namespace dh {

class CTextFile : public File {
 public:
  CTextFile() = default;
  ~CTextFile() override = default;

  // The retrying open: up to 60 attempts 500 ms apart for sharing, lock, access and
  // transient causes, 6 for a bad path, one for a missing file. True when open.
  virtual bool OpenWithRetry(const std::string& path, unsigned flags);
  bool Open(const std::string& path, unsigned flags) { return OpenWithRetry(path, flags); }
  // Safe to call repeatedly.
  void Close() { File::Close(); }
  // A text ending in CR LF is written without the CR (text mode turns LF back into the pair).
  virtual bool WriteLine(const std::string& text);

  // What the last OpenWithRetry did, for callers that report it.
  int LastCause() const { return lastCause_; }
  int Attempts() const { return attempts_; }

 private:
  int lastCause_ = 0;
  int attempts_ = 0;
};

// Takes a flock on an open file, waiting out another holder the way the retrying open
// waits out a held file: up to 60 attempts 500 ms apart, then a line in the file-error
// log (cause 12, lock violation) and a report. On a file system that keeps no locks the
// file is used without one (reported once). The comms side passes reportFailure false:
// it asks no one, the line in the file-error log is the record.
enum class LockOutcome { kLocked, kNoLocks, kFailed };
LockOutcome LockWithRetry(const File& f, bool exclusive, bool reportFailure = true);

// Name of the file-error log, in the program folder.
constexpr const char* kFileErrorLog = "FileErrors.txt";

// Appends a line to the file-error log: the local date and time, the program's path and
// the text. For failures the program records and goes on from, with no one to ask.
void RecordFileError(const std::string& text);

// Iterates over the files matching a wildcard path, handing out copies of found names.
class CFileFinder {
 public:
  // Starts a search; false when nothing matches.
  bool FindFile(const std::string& patternPath);
  // Moves to the next match; false when there is none (the current one stays valid).
  bool FindNextFile();
  bool Found() const { return index_ < items_.size(); }
  // The current file's name, upper-cased when asked; valid until the next call.
  const char* GetFileNameCopy(bool upperCase);
  std::string GetFilePath() const;
  bool IsDirectory() const;
  // The current file's last-write time in seconds (low 32 bits kept).
  int32_t GetLastWriteTime() const;
  int64_t GetLength() const;

 private:
  std::vector<FoundFile> items_;
  size_t index_ = 0;
  std::string copy_;
};

// A file's path and its last-write time as last seen.
class CWatchedFile {
 public:
  CWatchedFile() = default;
  CWatchedFile(const char* name, const char* folder);
  virtual ~CWatchedFile() = default;

  void SetPath(const std::string& name, const char* folder);
  int32_t GetLastWriteTime() const;  // -1 when no path or no file

  std::string path;
  int32_t lastWriteTime = -1;
  int32_t word1 = 0;  // kept for the owner
  int32_t word2 = 0;

 protected:
  bool hasPath_ = false;
};

// A path split into folder and name at its last backslash (either separator accepted).
class CFilePath {
 public:
  CFilePath() = default;
  // mode 0 split, 1 the text is a name, 2 the text is a folder.
  CFilePath(const std::string& text, int mode);
  virtual ~CFilePath() = default;

  static std::string GetNamePart(const std::string& text);
  static std::string GetFolderPart(const std::string& text);

  std::string name;
  std::string folder;
  std::string full;
};

// Creates a folder and its missing parents. 0 exists or created, 253 a folder could not
// be created, 255 the path is not acceptable (a last part with a dot, a relative path).
// On success for an absolute path the buffer receives the folder's full path without a
// trailing separator. The process's current folder is never changed.
int CreatePath(std::string& path);
void RemoveFolder(const std::string& path);
bool ClearReadOnly(const std::string& path);
// 1 deleted (or, with checkFirst, already absent), 0 the delete failed.
int DeleteFileSafe(const std::string& path, bool checkFirst);
// 0 copied, 255 failed. Copies over an existing destination and clears read-only.
int CopyFileClearReadOnly(const std::string& source, const std::string& destination);
bool FileExists(const std::string& path);
// 0 moved or no source, -1 failed. A move across file systems copies and deletes.
int MoveFileSafe(const std::string& source, const std::string& destination);
// The number in the text or maximum + 1; the text is trimmed in place as the number read.
long ParseIntInRange(std::string& text, long maximum);

}  // namespace dh
