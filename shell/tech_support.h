// The technical support box's free text and its links.
#pragma once

#include <string>

namespace dh {

// The support text is gathered into at most this many bytes.
constexpr size_t kSupportTextMax = 2000;

// The support text of "techsprt.txt" at path: every line (read 254 characters at a time) without
// its CR and LF, followed by CR LF; cut after the last whole piece that keeps the text below
// kSupportTextMax bytes. A missing file gives an empty text.
std::string ReadSupportText(const std::string& path);

struct SupportLinks {
  std::string web, help, sales;  // the targets the three links open
};
// The web address as it is, the help and sales addresses as "mailto:" targets.
SupportLinks SupportLinkTargets(const std::string& webAddress, const std::string& helpAddress,
                                const std::string& salesAddress);

}  // namespace dh
