/*
 * Loads pairs of logger identity and dial number from a text file and looks numbers up by
 * identity. Loading keeps the first two words of a line and skips lines that fail its checks;
 * without one good entry it returns null, which the lookup accepts as a map with no match. The
 * lookup returns a pointer into the map's own strings, so it must not be used after the map is
 * freed or its entries change.
 */
#include "core/telemetry_map.h"

#include <sstream>

#include "core/textfile.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace dh {

namespace {
constexpr size_t kMaxLine = 99;
constexpr size_t kMaxIdentity = 19;
constexpr size_t kMaxValue = 49;
}  // namespace

std::string TelemetryMapPath(const std::string& folder, const std::string& mapName) {
  return JoinPath(JoinPath(folder, "telemap"), mapName + ".tel");
}

std::unique_ptr<TelemetryMap> LoadTelemetryMap(const std::string& folder, const std::string& mapName) {
  CTextFile f;
  if (!f.OpenWithRetry(TelemetryMapPath(folder, mapName),
                       OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kText))
    return nullptr;
  auto map = std::make_unique<TelemetryMap>();
  std::string line;
  while (f.ReadLine(line)) {
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    std::istringstream words(line);
    std::string identity, value;
    // Blank lines and lines with a single word end here; words after the second are ignored.
    if (!(words >> identity >> value)) continue;
    // Too long to be an identity or a number: cutting it would dial the wrong number.
    if (identity.size() > kMaxIdentity || value.size() > kMaxValue) continue;
    if (!IsDialString(value)) continue;
    map->entries.push_back({identity, value});
  }
  f.Close();
  if (map->entries.empty()) return nullptr;
  return map;
}

const char* FindTelemetryMapEntry(const TelemetryMap* map, const std::string& identity) {
  if (!map) return nullptr;
  for (const auto& e : map->entries)
    if (e.identity == identity) return e.value.c_str();
  return nullptr;
}

void FreeTelemetryMap(std::unique_ptr<TelemetryMap>& map) { map.reset(); }

}  // namespace dh
