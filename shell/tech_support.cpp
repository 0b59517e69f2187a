#include "shell/tech_support.h"

#include <algorithm>

#include "platform/file.h"

namespace dh {

namespace {
// A larger file is not read at all: only its first 2,000 bytes could be shown.
constexpr size_t kSupportFileMax = 1u << 20;
constexpr size_t kPieceMax = 254;
}  // namespace

std::string ReadSupportText(const std::string& path) {
  std::string bytes;
  if (ReadWholeFile(path, kSupportFileMax, bytes) != kCauseNone) {
    // A longer file: its start is enough.
    File f;
    if (!f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary)) return "";
    bytes.assign(kSupportTextMax * 2, '\0');
    bytes.resize(f.Read(bytes.data(), bytes.size()));
  }
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = bytes.find('\n', i);
    if (end == std::string::npos) end = bytes.size();
    // A line longer than a read is taken in pieces, each ending the line it makes.
    for (size_t p = i; p < end || p == i; p += kPieceMax) {
      std::string piece = bytes.substr(p, std::min(kPieceMax, end - p));
      std::string kept;
      for (char c : piece)
        if (c != '\r' && c != '\n') kept += c;
      if (out.size() + kept.size() + 2 >= kSupportTextMax) return out;
      out += kept + "\r\n";
      if (p + kPieceMax >= end) break;
    }
    i = end + 1;
  }
  return out;
}

SupportLinks SupportLinkTargets(const std::string& webAddress, const std::string& helpAddress,
                                const std::string& salesAddress) {
  return {webAddress, "mailto:" + helpAddress, "mailto:" + salesAddress};
}

}  // namespace dh
