// Message files that wait to be sent lie in folders named from an FTP host or a data-server
// address. Those names once took the address as written, a login ("user:password@") and all;
// later everything before the address's last '@', so that addresses differing only there
// shared a folder; then a digest of the whole address, password and all, where an '@' was
// left; now each address and user name has a folder of its own, whatever its password
// (AddressFolderName). At start, before anything is sent, the files still waiting in a
// folder of an earlier name are moved into the folder of the name now, so none is stranded,
// none is sent to a server or under a login it was not meant for, and no password stays a
// name on the disk.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace dh {

class CFtpDatabase;

// Moves every file of from (hidden ones too; its folders stay), or only those named in only,
// into to, each under its own name: a link, or where links are refused a copy synced under a
// temporary name and then named; then, once to's entries are synced, the old name's removal,
// then a sync of from. A cut leaves a file under both names at worst, never under none, and
// never a part of one under a name of its own; the next move finds the two equal and drops
// the old name. A name taken in to by another file gets a "-n" before its extension. from is
// removed once empty. True when no file stays behind.
bool MoveWaitingFiles(const std::string& from, const std::string& to, const std::set<std::string>* only = nullptr);

// The move for the FTP site and the data-server address of every port slot, and for every
// site of the FTP database (when there is one), from the folders of earlier names.
//
// Which folders move where is judged once, at the first start that finds no record of it,
// from the configuration then, and kept in "earlier-message-folders.txt" in the program
// folder (written whole and synced before anything moves): each folder that holds files,
// by a digest of its path, with the files it held then and where they go. Each is moved
// and taken off the record; one that could not be moved is reported and tried again at the
// next start, with the same files. Addresses configured later are never judged: an earlier
// name of theirs may be another address's folder, whose files are its own.
//
// A folder of the program's own (the data folder, say, whose name a host's earlier name may
// be, as paths are matched without regard to case, or a folder a port reads) is no address's
// earlier folder: nothing is taken from it and it is never removed.
//
// A folder one address alone was given moves into that address's folder. An earlier folder
// that addresses with folders apart now all were given holds files that nothing tells apart:
// they are moved, unsent, into "unsorted-messages/<eight hex digits>" in the program folder,
// and the operator is told which addresses they may be for and where each one's folder is.
//
// Then, at every start, earlier folders emptied are removed; one whose name holds a password
// and that stays is reported (by its address as shown, never by its name). And a folder an
// address's folder could be (in the program folder and named as one, or a site's folder in
// one) that no configured address has as its own and that holds message files waiting to be
// sent is said with its count of files, so the operator can move them where they are sent.
// Never a folder of the program's own: the data folder (or the mirror's) and the folders the
// ports read (the import folder the configuration gives a port, the inboxes of its FTP
// downloads), whatever is in them, wherever they lie and however they are reached; what is
// set aside and the like.
void MoveFilesFromEarlierNamedFolders(const CFtpDatabase* database);

// Tests: called before each change the move makes on the disk, where a test ends the move as
// a kill would; nullptr: none.
void SetEarlierFolderMoveStepForTesting(std::function<void()> step);
// Tests: the link a move makes, to stand in for a file system that refuses links; nullptr:
// the system's.
using MoveLinkFunction = int (*)(const char* from, const char* to);
void SetMoveLinkForTesting(MoveLinkFunction link);

}  // namespace dh
