#include "dialogs/list_compare.h"

#include "core/textfile.h"
#include "platform/textformat.h"

namespace dh {

namespace {
int Directed(int result, int direction) { return direction == 2 ? -result : result; }
int FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
}  // namespace

int CompareLoggerIds(const char* a, const char* b, int direction) {
  if (!a || !b) return 0;
  for (size_t i = 0; a[i]; ++i) {
    if (a[i] == b[i]) continue;
    int result;
    if (a[i] == '_')
      result = -1;
    else if (b[i] == '_')
      result = 1;
    else
      result = int8_t(a[i]) > int8_t(b[i]) ? 1 : -1;
    return Directed(result, direction);
  }
  return 0;
}

int CompareTextNoCase(const char* a, const char* b, int direction) {
  if (!a || !b) return 0;
  size_t i = 0;
  while (a[i] && FoldAscii(a[i]) == FoldAscii(b[i])) ++i;
  const int d = FoldAscii(a[i]) - FoldAscii(b[i]);
  return Directed(d > 0 ? 1 : d < 0 ? -1 : 0, direction);
}

int CompareInts(int64_t a, int64_t b, int direction) { return Directed(a > b ? 1 : a < b ? -1 : 0, direction); }

namespace {
// One character of the key; the end (and a zero byte) reads as 0, which no character gives.
int16_t KeyUnit(char c) { return c == '_' ? int16_t(-129) : int16_t(int8_t(c)); }
}  // namespace

LoggerIdKey LoggerIdSortKey(const std::string& id) {
  LoggerIdKey key;
  key.reserve(id.size() + 1);
  for (char c : id) {
    if (c == '\0') break;
    key.push_back(KeyUnit(c));
  }
  key.push_back(0);  // the end reads as byte 0, as the comparison sees it
  return key;
}

int CompareLoggerIdKeys(std::string_view a, std::string_view b) {
  for (size_t i = 0;; ++i) {
    const int16_t ka = i < a.size() ? KeyUnit(a[i]) : 0;
    const int16_t kb = i < b.size() ? KeyUnit(b[i]) : 0;
    if (ka != kb) return ka < kb ? -1 : 1;
    if (ka == 0) return 0;
  }
}

NumberCheck CheckNumberText(const std::string& text, long maximum, long minimum, bool zeroAllowed, int& value,
                            const std::string& message, const std::string* label) {
  const std::string typed = text.substr(0, kNumberEditMaxLength);
  std::string parsed = typed;
  const long number = ParseIntInRange(parsed, maximum);
  NumberCheck check;
  if (number >= minimum && number <= maximum && (number != 0 || zeroAllowed)) {
    value = int(number);
    check.accepted = true;
    return check;
  }
  // Only the message is a format; the label is shown as it stands (it may hold a '%').
  const std::string formatted = FormatText(message, typed, minimum, maximum);
  check.errorText = label ? *label + "\n\n" + formatted : formatted;
  return check;
}

}  // namespace dh
