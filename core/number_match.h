// Telephone numbers compared by their last digits, as the configuration asks: a national
// and an international form of one number are the same number.
#pragma once

#include <string>

namespace dh {

// The configured count of trailing characters compared (a signed byte).
int PhoneDigitsCompared();

// True when the last n characters of both agree (a shorter number whole); n of 0 or less
// compares the whole numbers.
bool NumbersMatch(const std::string& a, const std::string& b, int n);
// The same with the configured count.
bool NumbersMatch(const std::string& a, const std::string& b);

}  // namespace dh
