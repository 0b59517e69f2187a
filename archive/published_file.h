// Side files that other programs poll (the host system, web tools) must never be seen half
// written. They are written whole under a temporary name that no reader's pattern matches,
// synced, and only then given their real name.
#pragma once

#include <string>

namespace dh {

enum class PublishResult { kWritten, kNameTaken, kFailed };

// Puts the bytes into folder\name. With exclusive set the name is only taken when no file
// of that name (in any case) exists, and kNameTaken says so; otherwise an existing file of
// the name (in any case) is replaced in one step.
PublishResult PublishFile(const std::string& folder, const std::string& name, const std::string& bytes,
                          bool exclusive);

// Text for the files the suite shares: every LF becomes CR LF.
std::string WithCrLf(const std::string& text);

// A value for a double-quoted field of the host's key/value files: a quote is doubled and
// line ends become blanks, so every line keeps its fields for the host's reader.
std::string QuoteFieldValue(const std::string& text);

}  // namespace dh
