// Checks on outside texts before they reach a path or a modem.
#pragma once

#include <string>

namespace dh {

// True when the text can stand as one part of a path: not empty, not "." or "..",
// no '/', '\', ':' , no control characters and no "..".
bool IsSafePathPart(const std::string& name);
// The outside-name sanitiser: '/', '\', ':' and control characters become '_', every ".."
// becomes "__"; an empty result becomes "_".
std::string SanitizePathPart(const std::string& name);

// True when every character may be dialled: digits, A-D, '*', '#', '+', ',', '!', '@',
// 'W', 'P', 'T' (either case), space, '-', '(', ')' and '.'. Never CR, LF, ';' or 'AT'
// command text. An empty text is not a number.
bool IsDialString(const std::string& number);

}  // namespace dh
