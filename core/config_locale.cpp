// The date order of the user's short date format: 30 October 2011 formatted with the
// locale's date format (D_FMT), and the places of its month, day and year.
#include <clocale>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

#include "core/config.h"

namespace dh {

int DateOrderFromSample(const std::string& text) {
  // A part that is missing counts as standing before all others.
  auto at = [&text](const char* part) {
    const size_t p = text.find(part);
    return p == std::string::npos ? -1L : long(p);
  };
  const long month = at("10");
  const long day = at("30");
  const long fourDigitYear = at("2011");
  long year = at("11");
  if (year < 0) year = fourDigitYear;
  const bool fourDigits = fourDigitYear >= 0;
  if (month < day) {
    if (day < year) return fourDigits ? kDateMdy4 : kDateMdy2;
    return fourDigits ? kDateYmd4 : kDateYmd2;
  }
  return fourDigits ? kDateDmy4 : kDateDmy2;
}

int CConfig::GetDateOrderFromLocale() {
  // The locale in force when the program has set one, else the user's from the environment.
  const char* current = setlocale(LC_TIME, nullptr);
  const bool plain = !current || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0;
  locale_t loc = newlocale(LC_TIME_MASK, plain ? "" : current, locale_t(0));
  if (!loc) loc = newlocale(LC_TIME_MASK, "C", locale_t(0));
  std::string text;
  if (loc) {
    struct tm tm {};
    tm.tm_year = 2011 - 1900;
    tm.tm_mon = 9;
    tm.tm_mday = 30;
    tm.tm_wday = 0;
    tm.tm_yday = 302;
    char buf[50] = {};
    const size_t n = strftime_l(buf, sizeof buf, nl_langinfo_l(D_FMT, loc), &tm, loc);
    text.assign(buf, n);
    freelocale(loc);
  }
  return DateOrderFromSample(text);
}

}  // namespace dh
