// Addresses as they may be shown: in panels, the instance status file, dialogs, the event
// log and error files. The configuration keeps an address as the operator wrote it, a
// login ("user:password@") included; everything others read gets it without.
#pragma once

#include <cstddef>
#include <string>

namespace dh {

// The address without the login written into it: "http://user:secret@host:81/api" becomes
// "http://host:81/api", "user@ftp.example" becomes "ftp.example". Nothing between the
// "scheme://" (or the start, where there is none) and the address's last '@' is shown, so
// whatever a password holds unencoded ('/', '?', '#', '@', "://") hides nothing of it:
// "https://user:12/x?y@host.example/api" shows "https://host.example/api". An address with
// an '@' of its own in the path or query reads no differently and loses that much too
// ("http://host/api?mail=a@b" shows "http://b"): the shown text may lose some of an odd
// address rather than show what may be a password. An address without an '@' after its
// scheme is returned as it stands.
std::string WithoutUserInfo(const std::string& address);

// The length of the address's leading "scheme://", 0 when it has none.
size_t AddressSchemeLength(const std::string& address);

}  // namespace dh
