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

}  // namespace dh
