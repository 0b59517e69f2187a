// Message files that wait to be sent lie in folders named from an FTP host or a data-server
// address. Those names once took the address as written, a login ("user:password@") and all;
// later everything before the address's last '@', so that addresses differing only there
// shared a folder; now each address as configured has a folder of its own, with no login in
// its name (AddressFolderName). At start, before anything is sent, the files still waiting
// in a folder of an earlier name are moved into the folder of the new one, so none is
// stranded, none is sent to a server it was not meant for, and no password stays a name on
// the disk.
#pragma once

#include <string>

namespace dh {

class CFtpDatabase;

// Moves every file of from (hidden ones too; its folders stay) into to, each under
// its own name: a link, then, once to's entries are synced, the old name's removal, then a
// sync of from. A cut leaves a file under both names at worst, never under none; the next move
// finds the two equal and drops the old name. A name taken in to by another file gets a
// "-n" before its extension. from is removed once empty. True when no file stays behind.
bool MoveWaitingFiles(const std::string& from, const std::string& to);

// The move for the FTP site and the data-server address of every port slot, and for every
// site of the FTP database (when there is one), where an earlier name differs from the one
// now; then the removal of those folders. A folder that could not be emptied, or whose name
// holds a password and could not be removed, is reported once (by its address as shown,
// never by its name) and tried again at the next start.
//
// An earlier folder that addresses with folders apart now all were given holds files that
// nothing tells apart: they are moved, unsent, into "unsorted-messages/<eight hex digits>"
// in the program folder, and the operator is told which addresses they may be for and where
// each one's folder is. That this was done is kept in "unsorted-messages.txt" in the program
// folder, so it is done once: the earlier folder may be one of those addresses' own still.
void MoveFilesFromEarlierNamedFolders(const CFtpDatabase* database);

}  // namespace dh
