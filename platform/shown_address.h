// Addresses as they may be shown: in panels, the instance status file, dialogs, the event
// log and error files. The configuration keeps an address as the operator wrote it, a
// login ("user:password@") included; everything others read gets it without.
#pragma once

#include <string>

namespace dh {

// The address without the login written into it: "http://user:secret@host:81/api" becomes
// "http://host:81/api", "user@ftp.example" becomes "ftp.example". The login ends at the last
// '@' before the host, with a scheme or without, whatever the password holds: an unencoded
// '/', '?', '#', '@' or "://" in it hides nothing after it ("user:1234/5678@host/api" shows
// "host/api"). An address without a login is returned as it stands, an '@' in its query or
// fragment included ("http://host:8080/api?mail=a@b"). Where a name, a ':' and digits are
// followed by a path with an '@' in it ("http://host:81/a@b/c"), the address reads as a login
// just as well, and is shown without it ("http://b/c"): the shown text may lose some of an
// odd address rather than show what may be a password.
std::string WithoutUserInfo(const std::string& address);

}  // namespace dh
