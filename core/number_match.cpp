/*
 * Compares telephone numbers by equal endings, with the length either given or taken from the
 * configuration.
 */
#include "core/number_match.h"

#include "core/config.h"

namespace dh {

int PhoneDigitsCompared() { return Config().GetRecord().I8(FieldPos(55)); }

bool NumbersMatch(const std::string& a, const std::string& b, int n) {
  if (n <= 0) return a == b;
  // With n = 4, "0301234" matches "1234" but not "34", which stays whole.
  auto tail = [n](const std::string& s) { return s.size() <= size_t(n) ? s : s.substr(s.size() - size_t(n)); };
  return tail(a) == tail(b);
}

bool NumbersMatch(const std::string& a, const std::string& b) { return NumbersMatch(a, b, PhoneDigitsCompared()); }

}  // namespace dh
