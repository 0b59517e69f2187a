#include "messages/message_sources.h"

#include <strings.h>

#include "platform/paths.h"

namespace dh {
namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::char_traits<char>::length(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0) return 29;  // two-digit years: 2000 to 2099
  return days[month - 1];
}

}  // namespace

std::optional<MessageFileName> ReadMessageFileName(const std::string& name) {
  const size_t us = name.find('_');
  if (us == std::string::npos || name.size() - us - 1 < 15) return std::nullopt;
  MessageFileName out;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    const char hi = name[us + 1 + 2 * size_t(i)], lo = name[us + 2 + 2 * size_t(i)];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return std::nullopt;
    v[i] = (hi - '0') * 10 + (lo - '0');
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > DaysInMonth(v[0], v[1]) || v[3] > 23 || v[4] > 59 || v[5] > 59)
    return std::nullopt;
  for (int i = 0; i < 6; ++i) out.time[size_t(i)] = uint8_t(v[i]);
  out.gprs = StartsWithNoCase(name, "FTP2") || StartsWithNoCase(name, "SECFTP2");
  return out;
}

bool IsFileTooLarge(const std::string& path) {
  const auto size = FileSize(path);
  return size && *size > kMaxMessageFileBytes;
}

}  // namespace dh
