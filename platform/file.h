// Files in place of the framework's CFile/CStdioFile: open flags with the same values,
// errno mapped to the framework's file-exception cause codes, share modes as flock locks,
// and text mode that writes LF as CR LF and reads CR LF as LF.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dh {

// The framework's file-exception causes.
enum FileCause : int {
  kCauseNone = 0,
  kCauseGeneric = 1,
  kCauseFileNotFound = 2,
  kCauseBadPath = 3,
  kCauseTooManyOpenFiles = 4,
  kCauseAccessDenied = 5,
  kCauseInvalidFile = 6,
  kCauseRemoveCurrentDir = 7,
  kCauseDirectoryFull = 8,
  kCauseBadSeek = 9,
  kCauseHardIO = 10,
  kCauseSharingViolation = 11,
  kCauseLockViolation = 12,
  kCauseDiskFull = 13,
  kCauseEndOfFile = 14,
};

int CauseFromErrno(int err);

// Open flags, with the framework's values so stored or ported callers read the same.
namespace OpenFlag {
constexpr unsigned kRead = 0x0000;
constexpr unsigned kWrite = 0x0001;
constexpr unsigned kReadWrite = 0x0002;
constexpr unsigned kShareCompat = 0x0000;     // treated as exclusive
constexpr unsigned kShareExclusive = 0x0010;
constexpr unsigned kShareDenyWrite = 0x0020;
constexpr unsigned kShareDenyRead = 0x0030;
constexpr unsigned kShareDenyNone = 0x0040;
constexpr unsigned kNoInherit = 0x0080;
constexpr unsigned kCreate = 0x1000;
constexpr unsigned kNoTruncate = 0x2000;
constexpr unsigned kText = 0x4000;
constexpr unsigned kBinary = 0x8000;
constexpr unsigned kShareMask = 0x0070;
}  // namespace OpenFlag

// One open file. Not copyable; closes on destruction.
class File {
 public:
  File() = default;
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // One open attempt. The path may be a stored Windows-form path; it is mapped and
  // matched without regard to case (platform/paths.h). On failure *cause is set.
  bool Open(const std::string& path, unsigned flags, int* cause = nullptr);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }   // as given to Open
  const std::string& SystemPath() const { return systemPath_; }

  // Binary reads and writes; in text mode they translate line ends.
  // Read returns the bytes placed (0 at end or on error).
  size_t Read(void* buf, size_t n);
  bool Write(const void* buf, size_t n);
  bool WriteString(const std::string& s) { return Write(s.data(), s.size()); }
  // Text reading: the next line without its end; false at end of file.
  bool ReadLine(std::string& line);

  // Positions are byte offsets in the file as stored.
  int64_t Seek(int64_t offset, int whence);  // SEEK_SET/CUR/END; -1 on failure
  int64_t Tell() const;
  int64_t Length() const;
  // The length the file had when it was opened (-1 unknown), without asking again.
  int64_t SizeAtOpen() const { return sizeAtOpen_; }
  bool SetLength(int64_t length);
  bool Flush();
  bool Sync();

  bool IsText() const { return text_; }

 private:
  bool FlushWrite();
  void DropReadBuffer();

  int fd_ = -1;
  bool text_ = false;
  std::string path_;
  std::string systemPath_;
  // Buffered stream state: reads are buffered for line reading; writes go straight through.
  std::string rbuf_;
  size_t rpos_ = 0;
  int64_t pos_ = 0;  // logical position of the next byte to read or write
  int64_t sizeAtOpen_ = -1;
};

// Advisory locks (flock) go through one door. A file system that keeps no locks is used
// without them: LocksUnsupported tells its errors apart, and NoteFileWithoutLocks says so
// once through the report sink.
int FlockFile(int fd, int op);  // ::flock with interruptions resumed; 0 or -1 with errno
bool LocksUnsupported(int err);
void NoteFileWithoutLocks(const std::string& path);
// Tests stand in for a file system without locks; nullptr restores flock. Also lets the
// next file without locks be reported again.
using FlockFunction = int (*)(int fd, int op);
void SetFlockForTesting(FlockFunction f);

// Whether the file open as `open` (its fstat) still has the name `systemPath`: not taken
// off every name, nor replaced under that one (by a rename over it or a new file). A writer
// that waited for a lock looks before it writes.
bool NamesOpenFile(const std::string& systemPath, const struct stat& open);

// Gives `from` the name `to`, never over a file there: 0, or an error number (EEXIST when
// the name is taken). Where the file system has no never-replace rename, a hard link is
// made and `from` removed; where it refuses links too, the name is looked at first, then
// renamed.
int RenameNoReplace(const std::string& from, const std::string& to);

// fdatasync and fsync (of a file or a folder) as the archive's writers make them, counted:
// tests read how many syncs a store cost.
int SyncFileData(int fd);
int SyncFileWhole(int fd);
int64_t SyncsMade();

// Reads exactly n bytes from the file's position; false when it ends first or fails.
bool ReadFully(File& f, void* buf, size_t n);

// Positional transfers of exactly n bytes on a descriptor, resumed after interruptions;
// false on an error or when the file ends first. The descriptor's offset does not move.
bool ReadFullyAt(int fd, int64_t pos, void* buf, size_t n);
bool WriteFullyAt(int fd, int64_t pos, const void* buf, size_t n);

// The one whole-file reader: the bytes of an open file from its start, as many as the
// file held when the read began. A file longer than maxBytes is refused before any
// memory is taken for it, and a file that ends early (it shrank meanwhile) counts as
// not read. Results are cause codes: kCauseNone; kCauseInvalidFile longer than maxBytes;
// kCauseEndOfFile ended early; kCauseHardIO a read failed; kCauseGeneric no memory.
// The placing form asks `place` for room for the whole length (nullptr: none to be had).
int ReadWholeFile(const File& f, size_t maxBytes, const std::function<uint8_t*(size_t)>& place,
                  size_t* length);
int ReadWholeFile(const File& f, size_t maxBytes, std::vector<uint8_t>& out);
// The same right after opening: the length seen at open saves asking for it again.
int ReadWholeFileJustOpened(const File& f, size_t maxBytes, std::vector<uint8_t>& out);
int ReadWholeFileJustOpened(const File& f, size_t maxBytes, const std::function<uint8_t*(size_t)>& place,
                            size_t* length);
// Opens the path once (shared, binary) and reads it whole; an open that fails gives its cause.
int ReadWholeFile(const std::string& path, size_t maxBytes, std::string& out);
// Writes to a temporary file beside the target, syncs it and renames it over the target,
// so a crash leaves either the old file or the new one. True once the new file is in
// place; when only the folder's sync after the rename failed, that is recorded as a
// warning (once per folder, through the failure recorder) and the result is still true.
bool ReplaceFileAtomic(const std::string& path, const void* data, size_t n);
inline bool ReplaceFileAtomic(const std::string& path, const std::string& bytes) {
  return ReplaceFileAtomic(path, bytes.data(), bytes.size());
}
// ReplaceFileAtomic in its two steps, for a writer that replaces several files in one
// folder and syncs the folder once after the last: the new file written, synced and renamed
// over the old one (a power cut may still bring the old one back); then the folder synced,
// a failure said as ReplaceFileAtomic says it.
bool ReplaceFileLeavingFolderUnsynced(const std::string& path, const void* data, size_t n);
void SyncFolderOfReplaced(const std::string& path);
// Removes the temporary files ReplaceFileAtomic makes for the path ("<name>.tmpXXXXXX")
// that a kill left behind; the number removed. With minAgeSeconds, only those last changed
// at least that long before the target itself (none when the target is missing): a write
// under way in another process keeps its temporary.
int RemoveStaleTemporaries(const std::string& path, int64_t minAgeSeconds = 0);

}  // namespace dh
