// Logger identities in their stored spellings (two fixed-width parts, the 8-character
// joined record, the 4-digit logger number, the configured id record) and the 6-byte
// packed time that loggers and the archive keep.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/archive_file.h"

namespace dh {

// Widths of the two identity parts. The configuration owns the real values (the logger
// database header sets them); 4 and 3 until it says otherwise.
struct IdWidths {
  int first = 4;
  int second = 3;
};

// True for widths the 8-character forms can hold: each at least 2 (the logger number
// takes two characters of each part) and 1 + first + second at most 8.
bool AreValidIdWidths(const IdWidths& w);
// The widths themselves when valid, else 4 and 3. The codec, the folder names and the
// logger database all go by this one rule, so an identity never splits one way for its
// folders and another way for its files.
IdWidths UsableIdWidths(const IdWidths& w);

constexpr char kIdPad = '_';
constexpr size_t kIdRecordLength = 8;

// 6 bytes {second (bit 7 a logger flag), minute, hour, day, month 1..12, year % 100}.
using PackedTime = std::array<uint8_t, 6>;
constexpr size_t kPackedTimeSize = 6;
static_assert(sizeof(PackedTime) == kPackedTimeSize);

class CLoggerIdCodec {
 public:
  // Widths from the configuration. Widths outside what the forms can hold (a damaged
  // database header) fall back to 4 and 3.
  CLoggerIdCodec();
  explicit CLoggerIdCodec(IdWidths widths);
  virtual ~CLoggerIdCodec() = default;

  int Width1() const { return w1_; }
  int Width2() const { return w2_; }

  // Identity text to its two upper-case parts: the first 8 characters, or the text
  // right-aligned in "________"; the first character is dropped.
  void SplitId(const std::string& identity, std::string& part1, std::string& part2) const;
  // '_' + part 1 + part 2 in 8 characters, '_' wherever the parts leave a place.
  std::string JoinParts(const std::string& part1, const std::string& part2) const;
  // The last two characters of each part read as one decimal number; 0 when they do not
  // begin with a digit.
  uint16_t PartsToNumber(const std::string& part1, const std::string& part2) const;
  void NumberToParts(unsigned number, std::string& part1, std::string& part2) const;
  // Parts whose last two characters are the two 2-character codes.
  void PartsFromCodes(const char code1[2], const char code2[2], std::string& part1, std::string& part2) const;
  // The 8-character id record in a spelling (0 numeric, 1 text, else joined); without one,
  // the configuration's identity spelling.
  std::string MakeIdRecord(const std::string& part1, const std::string& part2, int spelling) const;
  std::string MakeIdRecord(const std::string& part1, const std::string& part2) const;

  // Whether the logger database holds the logger of these (padded) parts. The logger
  // folder code supplies it (it also makes the folder of a logger it finds).
  using LoggerProbe = std::function<bool(const std::string& part1, const std::string& part2)>;
  // Normalises the 8-character record in place (anything not a letter or digit becomes
  // '_', letters upper case) and picks the spelling under which the logger exists.
  void ResolveIdSpelling(std::string& record, int spelling, const LoggerProbe& exists, std::string& part1,
                         std::string& part2) const;

  // Packed time conversions; program seconds are local time counted as if UTC.
  static void PackedTimeToDayAndTime(const uint8_t* packed, int64_t* secondsOfDay, int64_t* dayStart);
  static int64_t PackedTimeToSeconds(const uint8_t* packed);
  static void SecondsToPackedTime(int64_t seconds, uint8_t* packed);
  static int64_t PackedTimeToSeconds(const PackedTime& p) { return PackedTimeToSeconds(p.data()); }
  static PackedTime SecondsToPackedTime(int64_t seconds) {
    PackedTime p{};
    SecondsToPackedTime(seconds, p.data());
    return p;
  }

 private:
  std::string PadPart(const std::string& part, int width) const;

  int w1_;
  int w2_;
};

// The full year of a packed year byte: below 50 is 20xx, else 1900 + the byte.
int PackedYearToFull(uint8_t yearByte);
// Program seconds at 00:00 of a date (year as the packed byte or as a full year).
int64_t DayStartOfDate(int year, int month, int day);

// A moment (in program seconds) as a packed time and, when asked, the same day at
// 23:45:00, and a copy of that.
void GetNowPacked(int64_t nowProgramSeconds, PackedTime& now, PackedTime* endOfToday, PackedTime* endCopy);
// The same for the program clock's now (no daylight-saving correction).
void GetNowPacked(PackedTime& now, PackedTime* endOfToday = nullptr, PackedTime* endCopy = nullptr);

// The identity spelling byte of the configuration.
int ConfiguredIdSpelling();
// The configured widths, made usable (UsableIdWidths).
IdWidths ConfiguredIdWidths();

// The zone folder name of a first part: "R" + its first width-1 characters right-aligned
// in width 1 with '_', then '_' up to 7 characters.
std::string ZoneFolderOfPart(const std::string& firstPart, int width1);

// The archive container seen through a logger's identity: the one object through which
// a logger's files are read and written.
class CLoggerArchiveFile : public CLoggerIdCodec, public CArchiveFile {
 public:
  CLoggerArchiveFile() = default;
  explicit CLoggerArchiveFile(IdWidths widths) : CLoggerIdCodec(widths) {}
  ~CLoggerArchiveFile() override = default;
};

}  // namespace dh
