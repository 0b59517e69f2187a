// The name on the disk of a folder kept for an address the operator configured: a data
// server's address, an FTP site's host. Not the text shown to people (WithoutUserInfo):
// a name here must tell every configured address apart, and no login may be in it.
#pragma once

#include <string>

namespace dh {

// One name per configured address, of letters, digits, '_' and at most one '-'.
//
// The address's authority (after a "scheme://", or from the start where there is none, up
// to the first '/', '?' or '#') loses everything up to its last '@', the login; every
// character but an ASCII letter or digit becomes '_'. That is the name when no '@' is left
// after it: "https://user:pw@data.example/api" and "https://data.example/api" are both
// "https___data_example_api", so a folder stays where it is when a login is added or its
// password changed, and an address without an '@' keeps the name it always had.
//
// An '@' left over stands in the path or query ("https://a.example/in?to=ops@site.example")
// or in a password that holds an unencoded '/', '?' or '#' ("user:12/x@host"): nothing can
// tell which, so the name is the shown address's ('_' for the rest, as above) and '-' and
// eight hex digits of a 64-bit FNV-1a digest of the whole address as configured:
// "https___site_example-1f0c2a9e". Addresses that differ before their last '@' get names
// of their own, and nothing readable of a password is in one. Such a name changes with the
// password.
std::string AddressFolderName(const std::string& address);

// Eight lower-case hex digits of the text's 64-bit FNV-1a digest (its high half): a short
// name that tells texts apart and reads nothing of them.
std::string ShortDigest(const std::string& text);

// The address's characters that are not ASCII letters or digits as '_'.
std::string FolderNameCharacters(const std::string& text);

}  // namespace dh
