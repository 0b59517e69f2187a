// The independent SMS codec (python-gammu) as a batch oracle: one python process answers
// every request of a test.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace dh::test {

// Runs the requests (one per line, see data/pdu_oracle.py) and returns one answer each.
inline std::vector<std::string> AskPduOracle(const std::vector<std::string>& requests) {
  TempDir dir;
  std::string in;
  for (const auto& r : requests) in += r + "\n";
  WriteFileBytes(dir / "requests.txt", in);
  const std::string out = RunCommand("/usr/bin/python3 " DH_SOURCE_DIR "/tests/messages/data/pdu_oracle.py < " +
                                     dir / "requests.txt");
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(out.substr(start, nl - start));
  return lines;
}

inline std::vector<std::string> SplitBar(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t bar; (bar = s.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(s.substr(start, bar - start));
  parts.push_back(s.substr(start));
  return parts;
}

inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace dh::test
