// Making a folder's entries durable. A file made, renamed into place or removed is only
// kept through a power cut once its folder is synced: until then the cut may bring back
// the old name, the file replaced, or a file removed. ReplaceFileAtomic syncs the folder
// after its rename, so the file it writes is there for good once it returns true, unless
// it recorded that the folder could not be synced.
#pragma once

#include <string>

namespace dh {

// False when the folder could not be opened or synced.
bool SyncFolder(const std::string& folder);
// The folder that holds a system path ("." for a bare name).
bool SyncFolderOf(const std::string& systemPath);

// A folder that cannot be synced (some network shares answer EINVAL) leaves what the sync
// was to make durable in place all the same: only a power cut before the system writes the
// folder out may undo it. That is a warning, not a failed write, and it is said once per
// folder however often it happens and whatever wrote there (a file replaced whole, a store
// of archive files, a journal): `what` ends the sentence "The folder F could not be synced
// after ...". False when the folder was not synced.
bool SyncFolderOrSay(const std::string& folder, const std::string& what);
// The folder that holds a system path, the same way.
bool SyncFolderOfOrSay(const std::string& systemPath, const std::string& what);
// The same warning for a sync made elsewhere that failed with `error`.
void SayFolderNotSynced(const std::string& folder, const std::string& what, int error);
// Where the warning goes: by default to the failure recorder (platform/unattended.h); the
// core layer points it at the file-error and event logs.
void SetFolderWarningWriter(void (*writer)(const std::string& text));

}  // namespace dh
