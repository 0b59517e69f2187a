// The telemetry map: per logger identity, the number to dial in place of the one in the
// logger's record (for loggers reached through a telemetry gateway).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace dh {

struct TelemetryMapEntry {
  std::string identity;  // at most 19 characters
  std::string value;     // at most 49 characters, dial characters only
};

// The entries in file order.
struct TelemetryMap {
  std::vector<TelemetryMapEntry> entries;
};

// The path "%s\telemap\%s.tel" of the data folder and the map name.
std::string TelemetryMapPath(const std::string& folder, const std::string& mapName);

// Reads the map; null when the file cannot be opened or holds no usable line. A line
// whose second word is not a dialable number is not used, so a malformed entry leaves
// the logger's own number in force.
std::unique_ptr<TelemetryMap> LoadTelemetryMap(const std::string& folder, const std::string& mapName);
// The value of the first entry for the identity (case counts); null when none.
const char* FindTelemetryMapEntry(const TelemetryMap* map, const std::string& identity);
// Frees the map; the pointer is left null.
void FreeTelemetryMap(std::unique_ptr<TelemetryMap>& map);

}  // namespace dh
