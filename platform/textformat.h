// The checked formatter for numbered texts used as printf formats. The format's
// conversions are checked against the arguments given; a format that asks for anything
// else (a missing argument, a wrong type, %n, '*' widths) is not used as a format.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace dh {

struct FormatArg {
  enum Kind { Int, UInt, Double, Str } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string s;

  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : kind(Int), i(v) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
  FormatArg(T v) : kind(UInt), u(v) {}
  FormatArg(double v) : kind(Double), d(v) {}
  FormatArg(float v) : kind(Double), d(v) {}
  FormatArg(const char* v) : kind(Str), s(v ? v : "") {}
  FormatArg(const std::string& v) : kind(Str), s(v) {}
};

// Checks the format against the argument kinds: integers for d i u x X o c,
// floating point for f F e E g G, texts for s; "%%" needs none. Flags, width and
// precision are allowed as digits; length modifiers are ignored.
bool CheckFormat(const std::string& fmt, const std::vector<FormatArg::Kind>& kinds);

// Formats when the check passes. When it fails, *ok is false and the result is the
// format text itself with its conversions left unexpanded, so nothing is read that the
// caller did not pass.
std::string FormatChecked(const std::string& fmt, const std::vector<FormatArg>& args, bool* ok = nullptr);

template <typename... A>
std::string FormatText(const std::string& fmt, const A&... args) {
  return FormatChecked(fmt, std::vector<FormatArg>{FormatArg(args)...});
}

// printf into a std::string for formats written in the code (not outside texts).
std::string StrPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dh
