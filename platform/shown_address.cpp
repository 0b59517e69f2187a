#include "platform/shown_address.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace dh {
namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The length of a leading "scheme://" (a letter, then letters, digits, '+', '-' or '.'),
// 0 when there is none: the "://" in "user:a://b@host" ends no scheme.
size_t SchemeLength(const std::string& address) {
  if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return 0;
  size_t i = 1;
  while (i < address.size() &&
         (std::isalnum(static_cast<unsigned char>(address[i])) || address[i] == '+' || address[i] == '-' || address[i] == '.'))
    ++i;
  return address.compare(i, 3, "://") == 0 ? i + 3 : 0;
}

// A host name with a port of digits or none ("host", "host:8080"): what stands before the
// path of an address without a login.
bool IsHostAndPort(std::string_view authority) {
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return true;
  return std::all_of(authority.begin() + long(colon) + 1, authority.end(), IsDigit);
}

}  // namespace

std::string WithoutUserInfo(const std::string& address) {
  const size_t from = SchemeLength(address);
  const size_t authorityEnd = std::min(address.find_first_of("/?#", from), address.size());
  // Where a reader of the address finds the login: the last '@' before the host's end.
  if (authorityEnd > from) {
    const size_t at = address.rfind('@', authorityEnd - 1);
    if (at != std::string::npos && at >= from) return address.substr(0, from) + address.substr(at + 1);
  }
  // None there. A password holding a '/', '?' or '#' the operator did not encode ends what
  // a reader takes for the host early ("user:pa" of "user:pa/ss@host"): a login begins
  // with a name and a ':' before any of them (a bracketed address is a host, not a name).
  const std::string_view authority(address.data() + from, authorityEnd - from);
  if (authority.empty() || authority[0] == '[' || authority.find(':') == std::string_view::npos) return address;
  // The login then reaches to the last '@' before the '/', '?' or '#' that follows its
  // first '@': that is where the host ends. When what stands before the first of those
  // reads as a host and a numeric port ("host:8080" of "host:8080/api?mail=a@b", but also
  // "user:1234" of "user:1234/5678@host"), an '@' after a '?' or '#' that follows a path
  // belongs to the query or fragment and ends no login.
  size_t limit = address.size();
  if (IsHostAndPort(authority)) {
    const size_t path = address.find('/', authorityEnd);
    if (path != std::string::npos) limit = std::min(address.find_first_of("?#", path), address.size());
  }
  const size_t first = address.find('@', authorityEnd);
  if (first == std::string::npos || first >= limit) return address;
  const size_t hostEnd = std::min(address.find_first_of("/?#", first), address.size());
  const size_t at = address.rfind('@', hostEnd - 1);
  return address.substr(0, from) + address.substr(at + 1);
}

}  // namespace dh
