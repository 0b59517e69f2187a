// Addresses as they may be shown: in panels, the instance status file, dialogs, the event
// log and error files. The configuration keeps an address as the operator wrote it, a
// login ("user:password@") included; everything others read gets it without.
#pragma once

#include <string>

namespace dh {

// The address without the login written into it: "http://user:secret@host:81/api" becomes
// "http://host:81/api", "user@ftp.example" becomes "ftp.example". The login is found where
// an address's reader finds it (before the host's end), and also reaches past a '/' an
// operator left unencoded in a password ("user:pa/ss@host"). An address without a login
// is returned as it stands, an '@' in its path or query included.
std::string WithoutUserInfo(const std::string& address);

}  // namespace dh
