/*
 * Converts logger identities between their stored spellings, and moments between program seconds
 * and the 6-byte packed time. SplitId turns an identity text into two parts, which JoinParts,
 * MakeIdRecord and PartsToNumber turn into stored forms; ResolveIdSpelling goes back from a stored
 * record by asking a probe which reading is known. A codec holds just its two widths, set at
 * construction through UsableIdWidths, and the index arithmetic on the parts relies on that check.
 * The time functions are static and work through the two calendar helpers.
 */
#include "core/logger_id.h"

#include <cstdio>

#include "core/config.h"

namespace dh {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char CharAt(const std::string& s, int pos) {
  return (pos >= 0 && size_t(pos) < s.size()) ? s[size_t(pos)] : '\0';
}

// Days from 1970-01-01 to a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counting years from March puts the leap day last, so the month formula needs no leap-year
  // case: April is month 1 and (153 * 1 + 2) / 5 gives the 31 days before it.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take the leap days out, so that the last day of a 4-, 100- or 400-year cycle
  // stays in its own year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

// PartsFromCodes and MakeIdRecord index at width - 2 unchecked, so a width below 2 would reach
// before the start of a part.
bool AreValidIdWidths(const IdWidths& w) {
  return w.first >= 2 && w.second >= 2 && 1 + w.first + w.second <= int(kIdRecordLength);
}

// Both widths are replaced together: 5 and 3 would need 9 characters, so the result is 4 and 3.
IdWidths UsableIdWidths(const IdWidths& w) { return AreValidIdWidths(w) ? w : IdWidths{}; }

IdWidths ConfiguredIdWidths() {
  return UsableIdWidths(IdWidths{Config().GetIdPart1Width(), Config().GetIdPart2Width()});
}

std::string ZoneFolderOfPart(const std::string& firstPart, int width1) {
  if (width1 < 0) width1 = 0;
  // Cutting first keeps the subtraction below from wrapping. With width 4, "AB" becomes "__AB" and
  // the folder "R__AB___".
  const std::string part = firstPart.substr(0, size_t(width1));
  std::string name = std::string(size_t(width1) - part.size(), kIdPad) + part;
  name.resize(kIdRecordLength - 1, kIdPad);
  return "R" + name;
}

int ConfiguredIdSpelling() { return Config().GetRecord().U8(cfg::kIdSpelling); }

CLoggerIdCodec::CLoggerIdCodec() : CLoggerIdCodec(ConfiguredIdWidths()) {}

CLoggerIdCodec::CLoggerIdCodec(IdWidths widths) {
  widths = UsableIdWidths(widths);
  w1_ = widths.first;
  w2_ = widths.second;
}

// Pads on the right, whereas SplitId pads the whole identity on the left: "AB" in width 4 gives
// "AB__". A longer part is cut.
std::string CLoggerIdCodec::PadPart(const std::string& part, int width) const {
  std::string out(size_t(width), kIdPad);
  for (int i = 0; i < width && size_t(i) < part.size() && part[size_t(i)] != '\0'; ++i) out[size_t(i)] = part[size_t(i)];
  return out;
}

void CLoggerIdCodec::SplitId(const std::string& identity, std::string& part1, std::string& part2) const {
  // Identities stop at a NUL like the C texts they come from.
  std::string id = identity.substr(0, identity.find('\0'));
  std::string eight;
  if (id.size() >= kIdRecordLength) {
    eight = id.substr(0, kIdRecordLength);
  } else {
    eight = std::string(kIdRecordLength - id.size(), kIdPad) + id;
  }
  // With widths 4 and 3, "AB12034" is aligned to "_AB12034" and gives "AB12" and "034"; "1203"
  // gives "___1" and "203".
  part1 = eight.substr(1, size_t(w1_));
  part2 = eight.substr(1 + size_t(w1_), size_t(w2_));
  for (char& c : part1) c = UpperAscii(c);
  for (char& c : part2) c = UpperAscii(c);
}

std::string CLoggerIdCodec::JoinParts(const std::string& part1, const std::string& part2) const {
  std::string out(kIdRecordLength, kIdPad);
  const std::string p1 = PadPart(part1, w1_);
  const std::string p2 = PadPart(part2, w2_);
  out.replace(1, p1.size(), p1);
  out.replace(1 + p1.size(), p2.size(), p2);
  return out;
}

uint16_t CLoggerIdCodec::PartsToNumber(const std::string& part1, const std::string& part2) const {
  const char text[4] = {CharAt(part1, w1_ - 2), CharAt(part1, w1_ - 1), CharAt(part2, w2_ - 2),
                        CharAt(part2, w2_ - 1)};
  // Reading stops at the first non-digit and keeps what came before: "AB12" and "034" give 1234,
  // "AB12" and "03X" give 123. A part shorter than its width yields NUL, which also stops it.
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + unsigned(c - '0');
  }
  return uint16_t(value);
}

void CLoggerIdCodec::PartsFromCodes(const char code1[2], const char code2[2], std::string& part1,
                                    std::string& part2) const {
  part1.assign(size_t(w1_), kIdPad);
  part2.assign(size_t(w2_), kIdPad);
  part1[size_t(w1_ - 2)] = code1[0];
  part1[size_t(w1_ - 1)] = code1[1];
  part2[size_t(w2_ - 2)] = code2[0];
  part2[size_t(w2_ - 1)] = code2[1];
}

void CLoggerIdCodec::NumberToParts(unsigned number, std::string& part1, std::string& part2) const {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04u", number & 0x7FFFu);
  PartsFromCodes(digits, digits + 2, part1, part2);
}

std::string CLoggerIdCodec::MakeIdRecord(const std::string& part1, const std::string& part2, int spelling) const {
  const std::string p1 = PadPart(part1, w1_);
  const std::string p2 = PadPart(part2, w2_);
  // For "AB12" and "034" the numeric spelling is "00001234", the text spelling "__AB1234" and the
  // joined one "_AB12034". The first two drop the leading character of part 2.
  if (spelling == 0) {
    return std::string("0000") + p1[size_t(w1_ - 2)] + p1[size_t(w1_ - 1)] + p2[size_t(w2_ - 2)] +
           p2[size_t(w2_ - 1)];
  }
  if (spelling == 1 && w1_ == 4) return std::string("__") + p1 + p2[1] + p2[2];
  return JoinParts(part1, part2);
}

std::string CLoggerIdCodec::MakeIdRecord(const std::string& part1, const std::string& part2) const {
  return MakeIdRecord(part1, part2, ConfiguredIdSpelling());
}

void CLoggerIdCodec::ResolveIdSpelling(std::string& record, int spelling, const LoggerProbe& exists,
                                       std::string& part1, std::string& part2) const {
  record.resize(kIdRecordLength, kIdPad);
  // Normalising comes before the lookups, so the probe sees nothing but letters, digits and '_'.
  for (char& c : record) c = IsAsciiAlnum(c) ? UpperAscii(c) : kIdPad;

  const std::string text1 = record.substr(1, size_t(w1_));
  const std::string text2 = record.substr(1 + size_t(w1_), size_t(w2_));
  auto found = [&](const std::string& a, const std::string& b) {
    if (exists && exists(a, b)) {
      part1 = a;
      part2 = b;
      return true;
    }
    return false;
  };
  // The order decides when several readings exist, since the first hit wins and the parts are
  // written on a hit. "__AB1234" is tried as "_AB1" and "234" first, then as "AB12" and "_34".
  if (found(text1, text2)) return;
  if (spelling == 0 || spelling == 1) {
    if (w1_ == 4) {
      if (found(record.substr(2, 4), std::string(1, kIdPad) + record.substr(6, 2))) return;
    } else if (found(text1, text2)) {
      return;
    }
  }
  if (spelling == 0) {
    const std::string num1 = std::string(size_t(w1_ - 2), kIdPad) + record.substr(4, 2);
    const std::string num2 = std::string(size_t(w2_ - 2), kIdPad) + record.substr(6, 2);
    if (found(num1, num2)) return;
  }
  // With no hit, or an empty probe, the joined reading is returned, so a result does not prove
  // that the logger exists.
  part1 = text1;
  part2 = text2;
}

int PackedYearToFull(uint8_t yearByte) { return yearByte < 50 ? 2000 + yearByte : 1900 + yearByte; }

int64_t DayStartOfDate(int year, int month, int day) {
  int64_t y = year >= 1900 ? year : (year < 50 ? 2000 + year : 1900 + year);
  // Months and days outside their range carry over, as the C run time's conversion does.
  int64_t m0 = int64_t(month) - 1;
  // Rounds down for negative months too: month 0 gives m0 = -1, one year back and December; month
  // 13 gives January of the next year.
  y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 = ((m0 % 12) + 12) % 12;
  return (DaysFromCivil(y, m0 + 1, 1) + int64_t(day) - 1) * 86400;
}

// The day start is the UTC midnight of the date, also for the first of a month in 1970:
// the display helpers' day start moves those days to the 2nd (a work-around for local-time
// conversions before the epoch), which here would put a packed time a day late and break
// the round trip with SecondsToPackedTime.
void CLoggerIdCodec::PackedTimeToDayAndTime(const uint8_t* packed, int64_t* secondsOfDay, int64_t* dayStart) {
  const int64_t start = DayStartOfDate(PackedYearToFull(packed[5]), packed[4], packed[3]);
  // The mask drops the flag in bit 7, so a seconds byte of 0x9E counts as 30.
  const int64_t tod = int64_t(packed[2]) * 3600 + int64_t(packed[1]) * 60 + int64_t(packed[0] & 0x7F);
  if (secondsOfDay) *secondsOfDay = tod;
  if (dayStart) *dayStart = start;
}

int64_t CLoggerIdCodec::PackedTimeToSeconds(const uint8_t* packed) {
  int64_t tod = 0, start = 0;
  PackedTimeToDayAndTime(packed, &tod, &start);
  return start + tod;
}

void CLoggerIdCodec::SecondsToPackedTime(int64_t seconds, uint8_t* packed) {
  // Moments before 1970 become 1970-01-01 00:00:00.
  if (seconds < 0) seconds = 0;
  const int64_t days = seconds / 86400;
  const int64_t tod = seconds % 86400;
  int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  packed[0] = uint8_t(tod % 60);
  packed[1] = uint8_t((tod / 60) % 60);
  packed[2] = uint8_t(tod / 3600);
  packed[3] = uint8_t(d);
  packed[4] = uint8_t(m);
  // The century is lost here; PackedYearToFull restores it for 1970 to 2049.
  packed[5] = uint8_t(y % 100);
}

void GetNowPacked(int64_t nowProgramSeconds, PackedTime& now, PackedTime* endOfToday, PackedTime* endCopy) {
  CLoggerIdCodec::SecondsToPackedTime(nowProgramSeconds, now.data());
  // The end starts as a copy of now, so it keeps the date and only its time bytes change.
  PackedTime end = now;
  end[0] = 0;
  end[1] = 45;
  end[2] = 23;
  if (endOfToday) *endOfToday = end;
  if (endCopy) *endCopy = end;
}

void GetNowPacked(PackedTime& now, PackedTime* endOfToday, PackedTime* endCopy) {
  GetNowPacked(Config().MakeLocalTimeStamp(nullptr, 0), now, endOfToday, endCopy);
}

}  // namespace dh
