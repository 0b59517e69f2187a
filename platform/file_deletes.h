// The files a job is done with (message files whose messages are in stores on the disk,
// copies delivered to a site) deleted beside the window thread: thousands of deletes of
// files that are on the disk hold a thread for seconds.
//
// The batch is made ready on the window thread (the folder resolved once, each name checked
// to lie in it), the deletes go on a worker that reads no program state, and the job goes
// on from their outcome.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/beside_work.h"

namespace dh {

// Files of one folder to delete.
struct FolderDeletes {
  std::string folder;        // as the program names it
  std::string systemFolder;  // the same, resolved
  // Names as the folder lists them: deleted through the folder opened once, each by its own
  // name; one that is a link by then is left.
  std::vector<std::string> names;
  // Any other name, checked to lie under the folder: its system path.
  std::vector<std::string> paths;
  std::vector<std::string> pathNames;  // their names, for the outcome
  // Names that do not lie under the folder: never deleted.
  std::vector<std::string> refused;
};

struct DeletesDone {
  size_t deleted = 0;               // gone, also those that were gone already
  std::vector<std::string> failed;  // names that are still there (refused ones included)
  std::string firstError;           // why the first of them was not deleted
  size_t untried = 0;               // a stop came first: left for the next run
};

// The window thread.
FolderDeletes PrepareFolderDeletes(const std::string& folder, const std::vector<std::string>& names);
// Beside the window thread; ends early, leaving the rest, once stop is raised.
DeletesDone DeleteInFolder(const FolderDeletes& deletes, const BesideStop& stop);

// Both, the deletes on work; done gets their outcome on the window thread, from its loop.
// When the work cannot start (the job's work is out), nothing is deleted and every name
// counts as failed.
void DeleteFilesBeside(BesideWork& work, const std::string& folder, const std::vector<std::string>& names,
                       std::function<void(DeletesDone&)> done);

// A warning of the files that could not be deleted (one for the batch), naming where they
// are as the caller shows it (never a folder whose name may hold a login); nothing when
// every file went.
void ReportFailedDeletes(const std::string& where, const DeletesDone& done);

// Tests: called beside the window thread with each name just before its delete; what it
// does to the file (put something undeletable in its place) the delete then meets.
void SetFileDeleteObserverForTesting(std::function<void(const std::string& name)> observer);

}  // namespace dh
