// What a power cut can leave of a store's files. A store's operations run in a driver
// process under strace, which records every write, truncate, rename, unlink and sync at
// the system-call boundary (whatever path in the program made them); the driver notes on
// its standard output each operation that returned. From the recording and the folder's
// contents before it, the engine builds the states a cut at any moment may leave on disk:
// each file as of its last sync plus some of the writes after it (in order, as any subset
// of page-sized pieces, or with a size grown ahead of its data, whose new bytes read as
// zeros), and each folder as of its last sync plus some prefix of its later creations,
// renames and unlinks. Each state is handed to the store's own check.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dh::crash {

// The line the driver prints after each operation of the store that returned.
constexpr char kReturnedMark[] = "@@crash-returned\n";

// One recorded change, in the order the program made it.
struct Op {
  enum Kind { kWrite, kTruncate, kCreate, kUnlink, kRename, kMkdir, kRmdir, kLink, kSyncFile, kSyncFolder, kSyncAll, kReturned };
  Kind kind = kWrite;
  int inode = -1;       // the file written, truncated, created or synced
  int64_t offset = 0;   // kWrite
  std::string data;     // kWrite
  int64_t size = 0;     // kTruncate
  std::string path;     // folder operations, relative to the recorded folder ("" is the folder)
  std::string path2;    // kRename and kLink: the new name
  std::string Describe() const;
};

struct Recording {
  // The files and folders before the first operation (all of it durable).
  std::map<std::string, std::string> baseFiles;  // relative path -> bytes
  std::vector<std::string> baseFolders;          // relative paths
  std::map<std::string, int> baseInodes;         // relative path -> inode
  int inodeCount = 0;
  std::vector<Op> ops;
  std::string error;  // a recording the engine cannot model
};

// Parses strace's output (-y -xx) of a run that worked in `root`; cwd resolves relative
// names. base is filled by SnapshotFolder before the run.
void ParseTrace(const std::string& traceText, const std::string& root, const std::string& cwd, Recording& rec);
void SnapshotFolder(const std::string& root, Recording& rec);

// One state a cut may leave, written out into a folder.
struct CutState {
  size_t cut = 0;      // operations made before the cut
  int returned = 0;    // store operations that had returned by then
  std::string how;     // how the files and folders were chosen, for a failure message
};

struct EngineLimits {
  size_t maxCuts = 80;         // cut points sampled (all when there are fewer)
  int randomPerCut = 2;        // random states besides the least and the most durable
  uint32_t seed = 20260115;
};

// Builds the states and calls check(folder, state) for each, in a fresh folder under
// scratch; check returns "" when the store's promise holds, else what is wrong. Returns
// the failures (at most maxFailures described) and counts the states checked.
std::vector<std::string> CheckCutStates(const Recording& rec, const std::string& scratch, const EngineLimits& limits,
                                        const std::function<std::string(const std::string&, const CutState&)>& check,
                                        int* statesChecked, size_t maxFailures = 8);

// Runs `command` (an argument vector) under strace, the store working in root, and
// returns the recording (error set when strace could not run or the run failed).
Recording RecordRun(const std::vector<std::string>& command, const std::string& root, const std::string& traceFile);

}  // namespace dh::crash
