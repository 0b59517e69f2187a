#include "platform/shown_address.h"

#include <cctype>

namespace dh {

// The length of a leading "scheme://" (a letter, then letters, digits, '+', '-' or '.'),
// 0 when there is none: the "://" in "user:a://b@host" ends no scheme.
size_t AddressSchemeLength(const std::string& address) {
  if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return 0;
  size_t i = 1;
  while (i < address.size() &&
         (std::isalnum(static_cast<unsigned char>(address[i])) || address[i] == '+' || address[i] == '-' || address[i] == '.'))
    ++i;
  return address.compare(i, 3, "://") == 0 ? i + 3 : 0;
}

std::string WithoutUserInfo(const std::string& address) {
  const size_t from = AddressSchemeLength(address);
  const size_t at = address.rfind('@');
  if (at == std::string::npos || at < from) return address;
  return address.substr(0, from) + address.substr(at + 1);
}

}  // namespace dh
