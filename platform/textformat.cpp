#include "platform/textformat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace dh {

namespace {

struct Spec {
  size_t begin, end;  // the conversion's text, '%' to conversion character inclusive
  std::string flags;  // flags, width and precision as written
  char conv;
};

// Splits a format into conversions; false when it holds one we do not allow.
bool ParseFormat(const std::string& f, std::vector<Spec>& specs) {
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    Spec s;
    s.begin = i++;
    if (i < f.size() && f[i] == '%') continue;
    while (i < f.size() && std::strchr("-+ #0", f[i])) s.flags += f[i++];
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') s.flags += f[i++];
    if (i < f.size() && f[i] == '.') {
      s.flags += f[i++];
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') s.flags += f[i++];
    }
    while (i < f.size() && std::strchr("hlLqjzt", f[i])) ++i;  // length modifiers: we choose our own
    if (i >= f.size()) return false;
    s.conv = f[i];
    s.end = i;
    if (!std::strchr("diuxXocfFeEgGs", s.conv)) return false;  // no %n, %p, '*' or unknown
    specs.push_back(s);
  }
  return true;
}

FormatArg::Kind KindOf(char conv) {
  if (std::strchr("diuxXoc", conv)) return FormatArg::Int;
  if (conv == 's') return FormatArg::Str;
  return FormatArg::Double;
}

bool Matches(FormatArg::Kind want, FormatArg::Kind have) {
  if (want == FormatArg::Int) return have == FormatArg::Int || have == FormatArg::UInt;
  return want == have;
}

std::string VStrPrintf(const char* fmt, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string out;
  if (n > 0) {
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(size_t(n));
  }
  va_end(ap2);
  return out;
}

}  // namespace

bool CheckFormat(const std::string& fmt, const std::vector<FormatArg::Kind>& kinds) {
  std::vector<Spec> specs;
  if (!ParseFormat(fmt, specs) || specs.size() > kinds.size()) return false;
  for (size_t i = 0; i < specs.size(); ++i)
    if (!Matches(KindOf(specs[i].conv), kinds[i])) return false;
  return true;
}

std::string FormatChecked(const std::string& fmt, const std::vector<FormatArg>& args, bool* ok) {
  std::vector<FormatArg::Kind> kinds;
  for (auto& a : args) kinds.push_back(a.kind);
  std::vector<Spec> specs;
  bool good = CheckFormat(fmt, kinds) && ParseFormat(fmt, specs);
  if (ok) *ok = good;
  if (!good) return fmt;
  std::string out;
  size_t at = 0;
  for (size_t k = 0; k < specs.size(); ++k) {
    const Spec& s = specs[k];
    // Literal text before the conversion, with "%%" made single.
    for (size_t i = at; i < s.begin; ++i) {
      out += fmt[i];
      if (fmt[i] == '%' && i + 1 < s.begin && fmt[i + 1] == '%') ++i;
    }
    const FormatArg& a = args[k];
    std::string one = "%" + s.flags;
    switch (KindOf(s.conv)) {
      case FormatArg::Int:
        if (s.conv == 'c') {
          out += StrPrintf((one + "c").c_str(), int(a.kind == FormatArg::Int ? a.i : int64_t(a.u)));
        } else if (a.kind == FormatArg::Int) {
          out += StrPrintf((one + "ll" + s.conv).c_str(), static_cast<long long>(a.i));
        } else {
          out += StrPrintf((one + "ll" + s.conv).c_str(), static_cast<unsigned long long>(a.u));
        }
        break;
      case FormatArg::Double:
        out += StrPrintf((one + s.conv).c_str(), a.d);
        break;
      default:
        out += StrPrintf((one + "s").c_str(), a.s.c_str());
        break;
    }
    at = s.end + 1;
  }
  for (size_t i = at; i < fmt.size(); ++i) {
    out += fmt[i];
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == '%') ++i;
  }
  return out;
}

std::string StrPrintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = VStrPrintf(fmt, ap);
  va_end(ap);
  return out;
}

}  // namespace dh
