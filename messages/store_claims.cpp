#include "messages/store_claims.h"

#include <set>

#include "platform/paths.h"

namespace dh {

namespace {

std::set<std::string>& Claims() {
  // Never destroyed: work that holds a claim may still be let go of while the process
  // exits (a posted outcome nobody ran), after the statics have gone.
  static auto* claims = new std::set<std::string>;
  return *claims;
}

// One key per store or folder whatever name the caller used for it: where it is on the disk
// (a link to it, another case, '//', '/./' or a trailing separator name the same place).
std::string KeyOf(StoreClaim::Kind kind, const std::string& path) {
  return (kind == StoreClaim::Kind::kWalk ? "walk:" : "aside:") + PlaceOf(path);
}

}  // namespace

std::shared_ptr<StoreClaim> StoreClaim::Take(Kind kind, const std::string& path) {
  std::string key = KeyOf(kind, path);
  if (!Claims().insert(key).second) return nullptr;
  return std::shared_ptr<StoreClaim>(new StoreClaim(std::move(key)));
}

StoreClaim::~StoreClaim() { Claims().erase(key_); }

}  // namespace dh
