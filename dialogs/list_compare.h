// The comparisons behind every sortable report list of the operator windows, and the
// check of a number typed into an edit box. Direction 2 is descending (the result is
// negated); any other value ascending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dh {

// Byte by byte over the length of a: at the first difference '_' is lowest (it pads
// logger identities), otherwise the bytes compare as signed 8-bit values. A text that is
// the beginning of the other compares equal to it; a missing text (null) equal to anything.
int CompareLoggerIds(const char* a, const char* b, int direction);
inline int CompareLoggerIds(const std::string& a, const std::string& b, int direction) {
  return CompareLoggerIds(a.c_str(), b.c_str(), direction);
}
// Case-insensitive over ASCII letters; a missing text (null) compares equal to anything.
int CompareTextNoCase(const char* a, const char* b, int direction);
inline int CompareTextNoCase(const std::string& a, const std::string& b, int direction) {
  return CompareTextNoCase(a.c_str(), b.c_str(), direction);
}
int CompareInts(int64_t a, int64_t b, int direction);

// CompareLoggerIds is no strict weak order (a beginning is equal to the longer text, which
// differs from its other continuations), and a list view sorting with it can come apart.
// Lists sort a copy of this key instead: '_' lowest, then the signed byte values, the
// text's end counting as byte 0. Wherever CompareLoggerIds says a < b, key(a) < key(b).
using LoggerIdKey = std::vector<int16_t>;
LoggerIdKey LoggerIdSortKey(const std::string& id);
// The order of the two identities' keys (-1, 0, 1), without building them.
int CompareLoggerIdKeys(std::string_view a, std::string_view b);

// The outcome of checking a typed number.
struct NumberCheck {
  bool accepted = false;
  std::string errorText;  // the text for the error box when refused
};
// Reads at most the first 29 characters of the text as a number (blanks around it, an
// optional sign). Accepted when minimum <= number <= maximum and it is not 0 unless zero
// is allowed: value becomes the number. Refused: value stays and errorText is the label
// (when given, kept as it stands), two line ends and the message formatted with the typed
// text, the minimum and the maximum.
NumberCheck CheckNumberText(const std::string& text, long maximum, long minimum, bool zeroAllowed, int& value,
                            const std::string& message, const std::string* label);
constexpr size_t kNumberEditMaxLength = 29;

}  // namespace dh
