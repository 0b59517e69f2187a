// Export folders and export file names. Each export type keeps its destination folder in
// one 334-byte slot of the configuration record; the slot of a type is found through the
// type's field id (the slot index is not the type number). Host point files and host alarm
// files are named by export type 19.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dh {

class ConfigRecord;

constexpr int kExportTypeCount = 36;
constexpr int kHostPointExportType = 19;
constexpr size_t kExportFolderWidth = 130;

// The configuration field id holding a type's folder; 0 for types 7 and 8 and any type
// outside 0..35.
int ExportFieldOfType(int type);

// The folder text of the type's slot in the record (the configured one when none is
// given); none for a type without a folder.
std::optional<std::string> GetExportFolder(int type, const ConfigRecord& record);
std::optional<std::string> GetExportFolder(int type);

// What a type's name may be made of. Type 19 uses the identity, the number (a point
// number) and time G; the other fields are carried for the callers that fill them.
struct ExportNameInput {
  int channelKind = 0;
  std::string identity;
  std::string text;         // the site name
  std::string prefix;       // two letters
  int64_t timeA = 0;
  int64_t timeD = 0;
  int number = 0;           // a point number
  std::string chars3;
  std::string chars2;
  std::string text1;
  std::string text2;
  std::string text3;
  int numberF = 0;
  int64_t timeG = 0;        // program seconds
};

// The identity as the names carry it: right-aligned in 7 characters, filled with '0'
// when zeroFill is set and '_' otherwise; the last 7 of a longer one.
std::string ExportId7(const std::string& identity, bool zeroFill);

// The file name of the type (without folder); "Unknown" for a type without a pattern.
// zeroFill is configuration field 61 (read from the configured record when not given).
std::string MakeExportFileName(int type, const ExportNameInput& in, std::optional<bool> zeroFill = std::nullopt);

}  // namespace dh
