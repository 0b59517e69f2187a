/*
 * Builds the folder and file paths of loggers from their identities, and makes those folders only
 * once the zone or logger is found in its database. A path is the data folder, then a zone folder
 * taken from the identity's first part, then a folder named "R" and the identity; the first and
 * second parts are padded to the configured widths on the way. The rest searches a logger's folder
 * for its highest header number, copies channel descriptions out of records, and finds loggers
 * whose phone numbers end alike.
 */
#include "core/logger_folders.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/archive_file.h"
#include "core/logger_record_env.h"
#include "core/record_db.h"
#include "core/textfile.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace dh {

namespace {

constexpr char kPad = '_';
constexpr size_t kIdLength = 7;

// Width 4 turns "12" into "__12"; a text already that wide is returned whole, never cut.
std::string PadLeft(const std::string& s, int width) {
  if (int(s.size()) >= width) return s;
  return std::string(size_t(width) - s.size(), kPad) + s;
}

// One part of a path made from an identity: whatever the identity holds, it stays one
// folder or file name below its parent.
std::string SafeName(const std::string& name) { return SanitizePathPart(name); }

std::string DataFolderOr(const std::string& dataFolder) {
  return dataFolder.empty() ? ConfiguredDataFolder() : dataFolder;
}

// The folder exists at the end, made with its parents when it was missing. Only a folder
// inside the data folder is ever made.
bool EnsureFolder(const std::string& path, const std::string& dataFolder) {
  // An existing folder is accepted wherever it lies; the test against the data folder guards only
  // the making of a new one.
  if (IsFolder(path)) return true;
  if (!PathIsUnder(path, dataFolder)) return false;
  std::string made = path;
  CreatePath(made);
  // Success is judged by looking for the folder again, not by what CreatePath reports.
  return IsFolder(path);
}

// Compares without regard to case for the letters a to z only, so the result does not depend on
// the locale; other bytes must match exactly.
bool SameIdentity(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The last n characters, or the whole text when it is shorter; a negative n counts as 0 and gives
// an empty tail.
std::string Tail(const std::string& s, int n) {
  if (n < 0) n = 0;
  return s.size() > size_t(n) ? s.substr(s.size() - size_t(n)) : s;
}

}  // namespace

// The padding is written back into firstPart, so callers that go on to build a name or a database
// key from it use the padded form. A caller that must keep its own text passes a copy.
std::string GetLoggerFolder(const std::string& dataFolder, std::string& firstPart) {
  const int w1 = ConfiguredIdWidths().first;
  if (int(firstPart.size()) < w1) firstPart = PadLeft(firstPart, w1);
  return JoinPath(dataFolder, SafeName(ZoneFolderOfPart(firstPart, w1)));
}

// With both parts given, they are padded in place and the identity is ignored. Otherwise the
// identity alone decides the path, and without one the result is empty.
std::string BuildLoggerPathPrefix(const std::string& dataFolder, std::string* firstPart, std::string* secondPart,
                                  const std::string* identity) {
  const auto [w1, w2] = ConfiguredIdWidths();
  if (firstPart && secondPart) {
    const std::string zone = GetLoggerFolder(dataFolder, *firstPart);
    *secondPart = PadLeft(*secondPart, w2);
    return JoinPath(zone, SafeName("R" + *firstPart + *secondPart));
  }
  if (!identity) return std::string();
  // The zone comes from the first w1 characters, looked for within the first seven; a width of 3
  // takes "ABC" from "ABC1234".
  std::string first = identity->substr(0, kIdLength).substr(0, size_t(w1));
  const std::string zone = GetLoggerFolder(dataFolder, first);
  return JoinPath(zone, SafeName("R" + *identity));
}

std::string GetLoggerPathPrefix(std::string* firstPart, std::string* secondPart, const std::string* identity) {
  return BuildLoggerPathPrefix(ConfiguredDataFolder(), firstPart, secondPart, identity);
}

std::string LoggerSideFilePath(const std::string& dataFolder, const std::string& identity, const std::string& ext) {
  const std::string prefix = BuildLoggerPathPrefix(DataFolderOr(dataFolder), nullptr, nullptr, &identity);
  return JoinPath(prefix, SafeName("R" + identity + "." + ext));
}

std::string MakeSetupFilePath(const std::string& loggerFolder, const std::string& identity) {
  return JoinPath(loggerFolder, SafeName("R" + identity + "." + kSetupFileExt));
}

// Swaps the last three characters for the header extension without checking what they are, so the
// path must end in a three-letter extension. A path shorter than three characters comes back
// unchanged.
std::string MakeHourFileName(const std::string& setupPath) {
  std::string path = setupPath;
  if (path.size() >= 3) path.replace(path.size() - 3, 3, kHeaderFileExt);
  return path;
}

int EnsureZoneFolder(const std::string& zoneKey, uint8_t* zoneRecord, const std::string& dataFolder) {
  if (zoneKey.empty()) return kFolderFailed;
  const std::string folder = DataFolderOr(dataFolder);
  CNamedRecordStore zones;
  OpenZoneDb(zones, folder, false);
  // The read needs somewhere to put the record even when the caller does not want it.
  uint8_t scratch[kZoneRecordSize];
  if (ReadZoneRecord(zones, zoneKey, zoneRecord ? zoneRecord : scratch) != kRecordOk) return kFolderFailed;
  // GetLoggerFolder may pad its argument, so it gets a copy of the caller's key.
  std::string key = zoneKey;
  return EnsureFolder(GetLoggerFolder(folder, key), folder) ? kFolderOk : kFolderFailed;
}

int EnsureLoggerFolder(std::string& firstPart, std::string& secondPart, uint8_t* loggerRecord,
                       const std::string& dataFolder) {
  const std::string folder = DataFolderOr(dataFolder);
  // Must come before the database read: it pads both parts in place, and the record is looked up
  // by the padded parts joined together.
  const std::string prefix = BuildLoggerPathPrefix(folder, &firstPart, &secondPart, nullptr);
  std::vector<uint8_t> scratch;
  if (!loggerRecord) {
    scratch.resize(lrec::kSize);
    loggerRecord = scratch.data();
  }
  {
    // The block ends the database object's life before the folder is made.
    CRecordDb db;
    db.OpenLoggerDb(folder, false);
    if (db.ReadLoggerRecord(firstPart + secondPart, loggerRecord) != kRecordOk) return kFolderFailed;
  }
  return EnsureFolder(prefix, folder) ? kFolderOk : kFolderFailed;
}

// The returned function does more than test: it makes a missing folder when the logger has a
// record. It holds its own copy of the data folder, so it may outlive the argument.
std::function<bool(const std::string&, const std::string&)> MakeLoggerFolderProbe(const std::string& dataFolder) {
  return [dataFolder](const std::string& part1, const std::string& part2) {
    // Copies, because the parts are padded in place.
    std::string a = part1, b = part2;
    return EnsureLoggerFolder(a, b, nullptr, dataFolder) == kFolderOk;
  };
}

int FindLatestHeaderNumber(const std::string& identity, int channelSelector, std::string* outPath,
                           char archiveLetter) {
  const std::string prefix = GetLoggerPathPrefix(identity);
  char name[32];
  // Bit 7 selects every channel; otherwise selector 2 gives the extension "03H", as channels are
  // counted from 1 in file names.
  if (channelSelector & 128)
    std::snprintf(name, sizeof name, "%c????001.??H", archiveLetter);
  else
    std::snprintf(name, sizeof name, "%c????001.%02dH", archiveLetter, (channelSelector + 1) & 0xFF);
  const std::string pattern = JoinPath(prefix, SafeName(name));
  // Stays -1 when the folder is missing or no file matches, which keeps "nothing found" apart from
  // number 0.
  int highest = -1;
  if (!prefix.empty() && IsFolder(prefix)) {
    for (const FoundFile& f : FindFiles(pattern)) {
      if (f.isFolder) continue;
      const int n = ParseLoggerNumber(f.name);
      if (n > highest) highest = n;
    }
  }
  if (outPath) {
    *outPath = pattern;
    // Searched from the end, so that the file name is met before any folder name. With a highest
    // number of 37 the marks become "0037"; with none found the caller gets the pattern itself.
    const size_t at = pattern.rfind("????");
    if (highest >= 0 && at != std::string::npos) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%04d", highest);
      outPath->replace(at, 4, digits);
    }
  }
  return highest;
}

std::array<uint8_t, lrec::kDescriptionSize> GetChannelTypeInfo(int channel, const ByteRecord& record) {
  return GetChannelTypeInfo(channel, std::span<const uint8_t>(record.data(), record.size()));
}

std::array<uint8_t, lrec::kDescriptionSize> GetChannelTypeInfo(int channel, std::span<const uint8_t> record) {
  // Starts as zeros, so an invalid channel gives an all-zero description and the bytes that are
  // not copied below read as 0.
  std::array<uint8_t, lrec::kDescriptionSize> out{};
  if (channel < 0 || channel >= kLoggerChannels) return out;
  const size_t at = lrec::DescriptionAt(channel);
  auto copy = [&](size_t from, size_t n) {
    // Each piece is copied whole or not at all: one that would run past the end of a short record
    // stays zero. Offsets within the description are kept.
    if (at + from + n <= record.size()) std::memcpy(out.data() + from, record.data() + at + from, n);
  };
  copy(0, 80);
  copy(276, 4);
  // The four 32-bit values at 280..295.
  copy(280, 16);
  return out;
}

// Compares both numbers of one side with both of the other by their last n characters, skipping
// empty ones. With n at 4, "5551234" and "01234" clash, as both end in "1234".
bool NumbersClash(int n, const std::string& a1, const std::string& a2, const std::string& b1, const std::string& b2,
                  std::array<bool, 4>* flags) {
  std::array<bool, 4> f{};
  if (!a1.empty() || !a2.empty()) {
    const std::string* as[2] = {&a1, &a2};
    const std::string* bs[2] = {&b1, &b2};
    for (int i = 0; i < 2; ++i) {
      if (as[i]->empty()) continue;
      for (int j = 0; j < 2; ++j) {
        if (bs[j]->empty()) continue;
        // Flag order is a1 with b1, a1 with b2, a2 with b1, a2 with b2. The loops do not stop at
        // the first match, so the caller sees every clashing pair.
        if (Tail(*as[i], n) == Tail(*bs[j], n)) f[size_t(i * 2 + j)] = true;
      }
    }
  }
  if (flags) *flags = f;
  return f[0] || f[1] || f[2] || f[3];
}

std::unique_ptr<CLoggerRecord> FindClashingLogger(const ByteRecord& record, const std::string& dataFolder) {
  if (record.size() < lrec::kSize) return nullptr;
  const int n = ConfiguredClashDigits();
  const std::string id = record.Text(lrec::kIdentity, lrec::kIdentityWidth);
  const std::string a1 = record.Text(lrec::kPhone, lrec::kPhoneWidth);
  const std::string a2 = record.Text(lrec::kMobile, lrec::kMobileWidth);
  CRecordDb db;
  db.OpenLoggerDb(dataFolder, true);
  auto other = std::make_unique<CLoggerRecord>();
  // One buffer is refilled for each record, and on a clash it is handed to the caller with that
  // record still in it. The first clash in database order wins.
  for (int r = db.ReadFirstLoggerRecord(other->data()); r == kIterRecord; r = db.ReadNextLoggerRecord(other->data())) {
    // A logger's own stored record holds the same numbers and would otherwise clash with itself.
    if (SameIdentity(other->Identity(), id)) continue;
    if (NumbersClash(n, a1, a2, other->Phone(), other->Mobile())) return other;
  }
  return nullptr;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0.
int RoundToInt(double x) {
  if (std::isnan(x)) return 0;
  const double r = x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
  // Limited before the cast, since converting a double outside the range of int is undefined
  // behaviour.
  if (r >= double(INT_MAX)) return INT_MAX;
  if (r <= double(INT_MIN)) return INT_MIN;
  return int(r);
}

}  // namespace dh
