/*
 * Turns addresses into folder names by replacing characters and, where an '@' calls for it, adding
 * a digest; one builder splits at the last '@' anywhere, the other looks first for the authority's
 * last '@'.
 */
#include "platform/address_folder_name.h"

#include <cstdint>
#include <algorithm>
#include <cstdio>

#include "platform/shown_address.h"

namespace dh {
namespace {

uint64_t Fnv1a64(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Without the cast, a byte of 0x80 or above in a signed char would sign-extend and disturb the
    // hash's high bits, changing names.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

std::string ShortDigest(const std::string& text) {
  char digest[16];
  std::snprintf(digest, sizeof digest, "%08x", static_cast<unsigned>(Fnv1a64(text) >> 32));
  return digest;
}

std::string FolderNameCharacters(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (!alnum) c = '_';
  }
  return out;
}

std::string AddressFolderName(const std::string& address) {
  const size_t from = AddressSchemeLength(address);
  const size_t at = address.rfind('@');
  if (at == std::string::npos || at < from) return FolderNameCharacters(address);
  const std::string login = address.substr(from, at - from);
  return FolderNameCharacters(WithoutUserInfo(address)) + "-" + ShortDigest(login.substr(0, login.find(':')));
}

std::string AddressFolderNameWithPasswordDigest(const std::string& address) {
  const size_t from = AddressSchemeLength(address);
  const size_t authorityEnd = std::min(address.find_first_of("/?#", from), address.size());
  size_t hostFrom = from;
  // With an empty authority at position 0, authorityEnd - 1 would wrap and rfind would search the
  // whole address.
  if (authorityEnd > from) {
    const size_t at = address.rfind('@', authorityEnd - 1);
    if (at != std::string::npos && at >= from) hostFrom = at + 1;
  }
  if (address.find('@', hostFrom) == std::string::npos) return {};
  return FolderNameCharacters(WithoutUserInfo(address)) + "-" + ShortDigest(address);
}

}  // namespace dh
