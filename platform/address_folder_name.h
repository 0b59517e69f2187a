// The name on the disk of a folder kept for an address the operator configured: a data
// server's address, an FTP site's host. Not the text shown to people (WithoutUserInfo):
// a name here must tell every configured address and user name apart, and no login may be
// in it.
#pragma once

#include <string>

namespace dh {

// One name per configured address, of letters, digits, '_' and at most one '-'.
//
// An address without an '@' after its "scheme://" (or from the start, where there is none)
// keeps the name it always had: every character but an ASCII letter or digit becomes '_'
// ("https://data.example/api" is "https___data_example_api").
//
// An address with an '@' is read as a login up to its last '@' and the address shown after
// it (WithoutUserInfo). The name is the shown address's ('_' for the rest, as above), '-'
// and eight hex digits of a 64-bit FNV-1a digest of the login's user name, what stands
// before its first ':': "https://alice:pw@data.example/api" is "https___data_example_api-"
// and the digest of "alice". So two user names on one address have folders apart, a
// changed password keeps its folder, and nothing readable of a login is in a name. An '@'
// of a path or query ("https://a.example/in?to=ops@site.example") reads the same: what
// stands before it is taken as the user name, so such addresses are apart too.
std::string AddressFolderName(const std::string& address);

// The name the version before gave an address that an '@' is left in once its login, up
// to the '@' that ends its authority, is dropped: the shown address's, '-' and the digest
// of the whole address, password and all. Empty for any other address: its name then was
// the one WithoutUserInfo gives. Kept only to find the files still waiting under it.
std::string AddressFolderNameWithPasswordDigest(const std::string& address);

// Eight lower-case hex digits of the text's 64-bit FNV-1a digest (its high half): a short
// name that tells texts apart and reads nothing of them.
std::string ShortDigest(const std::string& text);

// The address's characters that are not ASCII letters or digits as '_'.
std::string FolderNameCharacters(const std::string& text);

}  // namespace dh
