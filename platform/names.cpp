/*
 * Byte-wise checks that keep no state: one refuses a path part, one repairs it, and one tests dial
 * text against a fixed list. Bytes from 0x80 up count as ordinary in path parts, so UTF-8 names
 * pass.
 */
#include "platform/names.h"

#include <cstring>

namespace dh {

namespace {
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
}  // namespace

bool IsSafePathPart(const std::string& name) {
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c == ':' || IsControl(c)) return false;
  return true;
}

std::string SanitizePathPart(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == '/' || u == '\\' || u == ':' || IsControl(u)) c = '_';
  }
  // Searching again from the same spot is enough, since "__" holds no dot: "..." becomes "__.".
  for (size_t i = out.find(".."); i != std::string::npos; i = out.find("..", i)) out.replace(i, 2, "__");
  if (out.empty() || out == ".") out = "_";
  return out;
}

bool IsDialString(const std::string& number) {
  if (number.empty()) return false;
  static const char kAllowed[] = "0123456789ABCDabcd*#+,!@WwPpTt -().";
  // strchr also finds the terminator of kAllowed, so a zero byte must be refused first.
  for (char c : number)
    if (c == '\0' || !std::strchr(kAllowed, c)) return false;
  return true;
}

}  // namespace dh
