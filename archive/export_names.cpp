/*
 * Maps an export type to its configured destination folder and builds the file name of host point
 * exports. The folder lookup goes from type to field id to the field's position in the record, and
 * ends with no folder if either step fails. The name is put together from the logger identity,
 * point number and time G.
 */
#include "archive/export_names.h"

#include <array>

#include "core/config.h"
#include "core/config_record.h"
#include "core/logger_id.h"
#include "platform/names.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// Field id of each export type's slot; 0 where a type has none.
constexpr std::array<uint8_t, kExportTypeCount> kTypeField = {
    69, 70,  83,  71,  72,  74,  73,  0,   0,   84,  77,  78,  79,  86,  82,  85,  80,  87,
    88, 89,  92,  100, 101, 106, 113, 116, 115, 117, 118, 120, 121, 122, 123, 125, 128, 131};

bool ConfiguredZeroFill() { return Config().GetRecord().U8(FieldPos(61)) != 0; }

}  // namespace

int ExportFieldOfType(int type) {
  if (type < 0 || type >= kExportTypeCount) return 0;
  return kTypeField[size_t(type)];
}

std::optional<std::string> GetExportFolder(int type, const ConfigRecord& record) {
  const int field = ExportFieldOfType(type);
  if (field == 0) return std::nullopt;
  const ConfigField* f = FindConfigField(field);
  if (!f) return std::nullopt;
  return record.Text(f->pos, kExportFolderWidth);
}

std::optional<std::string> GetExportFolder(int type) { return GetExportFolder(type, Config().GetRecord()); }

// With zeroFill, "12345" becomes "0012345", otherwise "__12345"; "AB1234567" is cut to "1234567".
std::string ExportId7(const std::string& identity, bool zeroFill) {
  if (identity.size() >= 7) return identity.substr(identity.size() - 7);
  return std::string(7 - identity.size(), zeroFill ? '0' : '_') + identity;
}

std::string MakeExportFileName(int type, const ExportNameInput& in, std::optional<bool> zeroFill) {
  if (type != kHostPointExportType) return "Unknown";
  const bool fill = zeroFill ? *zeroFill : ConfiguredZeroFill();
  // The identity comes from a logger; it becomes part of a file name.
  const std::string id7 = SanitizePathPart(ExportId7(in.identity, fill));
  // Packed times run from seconds in t[0] up to the year in t[5], so the name lists them
  // backwards; a negative time is taken as second 0.
  const PackedTime t = CLoggerIdCodec::SecondsToPackedTime(in.timeG < 0 ? 0 : in.timeG);
  const int year = PackedYearToFull(t[5]);
  if (in.number > 0)
    return StrPrintf("QS%s-AI%d-%04d%02d%02d-%02d%02d%02d.ZOF", id7.c_str(), in.number, year, t[4], t[3], t[2],
                     t[1], t[0] & 0x7F);
  // A number of zero or less leaves no digits after "AI".
  return StrPrintf("QS%s-AI-%04d%02d%02d-%02d%02d%02d.ZOF", id7.c_str(), year, t[4], t[3], t[2], t[1], t[0] & 0x7F);
}

}  // namespace dh
