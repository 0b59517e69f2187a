/*
 * Converts between Windows-1252 bytes and Unicode text one character at a time, through one shared
 * table for 0x80 to 0x9F and unchanged elsewhere.
 */
#include "dialogs/ui/cp1252.h"

namespace dh {

namespace {

// 0x80..0x9F; the rest of Windows-1252 equals Latin-1.
constexpr wchar_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

wxString FromCp1252(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out += (c >= 0x80 && c <= 0x9F) ? kHigh[c - 0x80] : wchar_t(c);
  return wxString(out);
}

std::string ToCp1252(const wxString& text) {
  std::string out;
  for (wxUniChar u : text) {
    const auto v = static_cast<unsigned long>(u.GetValue());
    if (v < 0x80 || (v >= 0xA0 && v <= 0xFF)) {
      out += char(v);
      continue;
    }
    // A table hit gives the byte back: 0x20AC stands at index 0, so it becomes 0x80. With no match
    // '?' stays, as for 0x0080, whose slot holds 0x20AC.
    char c = '?';
    for (int i = 0; i < 32; ++i)
      if (static_cast<unsigned long>(kHigh[i]) == v) c = char(0x80 + i);
    out += c;
  }
  return out;
}

}  // namespace dh
