// The small text files the program reads from outside: telemetry maps, "farsi.csv",
// logger-ID command lists and the units files with their user-unit archives. Whatever
// they hold, what comes out keeps to the limits each reader promises.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "comms/command_list.h"
#include "core/farsi_calendar.h"
#include "core/telemetry_map.h"
#include "core/units.h"
#include "platform/names.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

using dh::fuzz::Check;

void TelemetryMap(const std::string& folder, const uint8_t* data, size_t size) {
  std::error_code ec;
  std::filesystem::create_directories(folder + "/telemap", ec);
  if (!dh::fuzz::WriteFile(dh::TelemetryMapPath(folder, "map"), data, size)) return;
  std::unique_ptr<dh::TelemetryMap> map = dh::LoadTelemetryMap(folder, "map");
  if (!map) return;
  Check(!map->entries.empty());
  for (const dh::TelemetryMapEntry& e : map->entries) {
    Check(!e.identity.empty() && e.identity.size() <= 19);
    Check(e.value.size() <= 49 && dh::IsDialString(e.value));
    // The first entry of an identity is the one found.
    const char* found = dh::FindTelemetryMapEntry(map.get(), e.identity);
    Check(found != nullptr);
  }
  dh::FreeTelemetryMap(map);
  Check(map == nullptr);
}

void PersianTable(const std::string& folder, const uint8_t* data, size_t size) {
  if (!dh::fuzz::WriteFile(folder + "/" + dh::kFarsiTableName, data, size)) return;
  dh::ReleasePersianCalendar();
  dh::LoadPersianCalendar();
  for (const auto& [key, value] : dh::PersianCalendarTable()) {
    Check(key.size() < 254 && value.size() < 254);
    Check(key.find(',') == std::string::npos);
  }
  std::string out;
  for (int64_t seconds : {int64_t(0), int64_t(1700000000), int64_t(-86400), int64_t(4102444800)})
    dh::FormatPersianDate(seconds, out);
  dh::ReleasePersianCalendar();
}

void LoggerIdList(const std::string& folder, const uint8_t* data, size_t size) {
  const std::string path = folder + "/idlist.txt";
  if (!dh::fuzz::WriteFile(path, data, size)) return;
  const dh::CommandList list = dh::LoadLoggerIdList(path, 7);
  for (const dh::CommandNode& node : list) {
    Check(node.command.size() < 127);
    Check(node.tries == 1 && node.timeoutSeconds == 7);
    if (node.reply) Check(node.reply->size() < 127);
  }
}

void UnitsFiles(const std::string& folder, const uint8_t* data, size_t size) {
  if (size < 2) return;
  // The first byte picks the unit, the second splits the rest between the text file and
  // the user-unit archive.
  const int unitId = data[0] < 128 ? data[0] % 100 : dh::kFirstUserUnit + data[0] % 8;
  size_t textBytes = data[1] * size / 256;
  data += 2;
  size -= 2;
  if (textBytes > size) textBytes = size;
  const std::string textPath = folder + "/units.ltr";
  if (!dh::fuzz::WriteFile(textPath, data, textBytes)) return;
  const uint8_t* p = data + textBytes;
  size_t n = size - textBytes;
  dh::fuzz::WriteContainerInput(dh::UserUnitPath(folder, unitId), p, n);

  dh::UnitConversion conversion;
  std::vector<uint8_t> userRecord(dh::kUserUnitRecordSize + 1, 0xA5);
  dh::ReadUnitConversion(unitId, textPath, folder, &conversion, userRecord.data());
  Check(conversion.name.size() <= 30);  // a full name field has no end mark
  Check(userRecord[dh::kUserUnitRecordSize] == 0xA5);  // nothing past the record
  Check(dh::GetUnitName(unitId, folder).size() < 256);
  std::string text(reinterpret_cast<const char*>(data), textBytes < 64 ? textBytes : 64);
  (void)dh::ParseDecimal(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseScratchConfig();
  const std::string& folder = dh::fuzz::Folder();
  if (size < 1) return 0;
  const int which = data[0] % 4;
  ++data;
  --size;
  switch (which) {
    case 0: TelemetryMap(folder, data, size); break;
    case 1: PersianTable(folder, data, size); break;
    case 2: LoggerIdList(folder, data, size); break;
    default: UnitsFiles(folder, data, size); break;
  }
  dh::fuzz::ClearFolder();
  return 0;
}
