// Where a logger's files live: under the data folder, a zone folder per first identity
// part ("R" + the part right-aligned in width 1 with '_', '_' up to 7 characters) and in
// it the logger folder ("R" + the identity). Side files are the logger folder, "\R", the
// identity and an extension. Identities come from loggers and files others write, so
// every name built here goes through the outside-name sanitiser: no identity can name a
// folder outside the data folder.
//
// Also here: making sure the folders of known zones and loggers exist, the latest channel
// header file of a logger, a channel's description, telephone-number clashes between
// loggers, and the rounding rule used across the program.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/logger_record.h"

namespace dh {

constexpr const char kSetupFileExt[] = "rdo";
constexpr const char kHeaderFileExt[] = "HHH";
constexpr const char kScheduleStateExt[] = "acl";
constexpr const char kMemoFileExt[] = "mmo";

// Results of the ensure operations.
enum FolderResult : int { kFolderOk = 0, kFolderFailed = 255 };

// The zone folder "%s\R%s" of a first part under a data folder. A first part longer than
// width 1 is cut for the folder name; a shorter one is written back padded with '_' on
// the left to width 1.
std::string GetLoggerFolder(const std::string& dataFolder, std::string& firstPart);

// The logger folder (the path prefix of the side files). With both parts: the zone folder
// of the first, then "\R", the padded first part and the second right-aligned in width 2
// with '_' (both written back padded). Without parts: the zone folder of the identity's
// first width-1 characters (of its first 7), then "\R" and the identity as given. Empty
// when neither parts nor an identity are given.
std::string BuildLoggerPathPrefix(const std::string& dataFolder, std::string* firstPart, std::string* secondPart,
                                  const std::string* identity);
// The same under the configured data folder.
std::string GetLoggerPathPrefix(std::string* firstPart, std::string* secondPart, const std::string* identity);
inline std::string GetLoggerPathPrefix(const std::string& identity) {
  return GetLoggerPathPrefix(nullptr, nullptr, &identity);
}

// A side file of a logger: its logger folder, "\R", the identity, "." and the extension.
std::string LoggerSideFilePath(const std::string& dataFolder, const std::string& identity, const std::string& ext);
inline std::string LoggerSideFilePath(const std::string& identity, const std::string& ext) {
  return LoggerSideFilePath(std::string(), identity, ext);
}
// "%s\R%s.rdo" of a logger folder and an identity, and its header-file twin whose last
// three characters are "HHH".
std::string MakeSetupFilePath(const std::string& loggerFolder, const std::string& identity);
std::string MakeHourFileName(const std::string& setupPath);

// 0 when the zone database of the data folder (the configured one when empty) holds the
// key and its zone folder exists or was made; 255 otherwise, also for an empty key. The
// zone record (49 bytes) goes to `zoneRecord` when given.
int EnsureZoneFolder(const std::string& zoneKey, uint8_t* zoneRecord, const std::string& dataFolder = "");
// 0 when the logger database holds the identity of the two (padded, written back) parts
// and its logger folder exists or was made; 255 otherwise. The converted logger record
// goes to `loggerRecord` (lrec::kSize bytes) when given.
int EnsureLoggerFolder(std::string& firstPart, std::string& secondPart, uint8_t* loggerRecord,
                       const std::string& dataFolder = "");
// The probe the identity codec uses to pick a spelling: the logger is known (and then has
// its folder).
std::function<bool(const std::string&, const std::string&)> MakeLoggerFolderProbe(const std::string& dataFolder = "");

// The highest archive number among the logger's channel header files of an archive
// letter: one channel (selector + 1) or, with bit 7 of the selector, all channels. -1
// when there is none. `outPath` receives the pattern with the number in place of "????"
// (the pattern itself when nothing was found).
int FindLatestHeaderNumber(const std::string& identity, int channelSelector, std::string* outPath,
                           char archiveLetter);

// The 296-byte description of a channel as archive headers take it: bytes 0..79 and
// 276..295 of the record's description, the rest 0; all 0 for a channel above 15.
std::array<uint8_t, lrec::kDescriptionSize> GetChannelTypeInfo(int channel, const ByteRecord& record);
// The same over a record's bytes; a piece the bytes do not hold whole stays 0.
std::array<uint8_t, lrec::kDescriptionSize> GetChannelTypeInfo(int channel, std::span<const uint8_t> record);

// Whether two loggers' numbers clash: the last n characters of every non-empty number of
// B against those of every non-empty number of A. flags: A1-B1, A1-B2, A2-B1, A2-B2.
bool NumbersClash(int n, const std::string& a1, const std::string& a2, const std::string& b1, const std::string& b2,
                  std::array<bool, 4>* flags = nullptr);
// The first other logger in the data folder's logger database whose telephone or mobile
// number clashes with this one's (n from configuration field 55), or null.
std::unique_ptr<CLoggerRecord> FindClashingLogger(const ByteRecord& record, const std::string& dataFolder);

// Nearest integer, halves away from zero.
int RoundToInt(double x);

}  // namespace dh
