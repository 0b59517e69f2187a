#include "platform/shown_address.h"

#include <algorithm>
#include <cctype>

namespace dh {

std::string WithoutUserInfo(const std::string& address) {
  // A "://" counts as the scheme's end only before anything of the rest: one in a query
  // must not hide the login in front of it.
  const size_t scheme = address.find("://");
  const size_t from = scheme != std::string::npos && scheme < address.find_first_of("/?#@") ? scheme + 3 : 0;
  const size_t authorityEnd = std::min(address.find_first_of("/?#", from), address.size());
  size_t at = address.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at != std::string::npos && at < from) at = std::string::npos;
  if (at == std::string::npos) {
    // No login where the address's reader looks for one. A password with a '/' the
    // operator did not encode ends the host early, leaving a "port" that is no number
    // ("user:pa" of "user:pa/ss@host"): then the login reaches to the last '@' before
    // the query. An '@' in the path of a sound address stays.
    const std::string authority = address.substr(from, authorityEnd - from);
    const size_t colon = authority.rfind(':');
    const bool portIsNumber =
        colon == std::string::npos || std::all_of(authority.begin() + long(colon) + 1, authority.end(),
                                                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (portIsNumber) return address;
    const size_t query = std::min(address.find_first_of("?#", from), address.size());
    at = address.rfind('@', query == 0 ? 0 : query - 1);
    if (at == std::string::npos || at < authorityEnd) return address;
  }
  return address.substr(0, from) + address.substr(at + 1);
}

}  // namespace dh
