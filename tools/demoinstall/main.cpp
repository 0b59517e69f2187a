// Lays out a small installation for the demo in a program folder that has none yet:
// "tarvik.cfg" with two enabled ports and a logger database of three loggers.
//
//   demoinstall FOLDER
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/context.h"

using namespace dh;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demoinstall FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (std::filesystem::exists(folder + "/tarvik.cfg")) return 0;  // an installation is there
  Ctx().programFolder = folder;
  CConfig config(folder);
  config.SetDefaults();
  ConfigRecord& r = config.GetRecord();
  const std::string data = folder + "/DATA";
  r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data);
  r.SetText(cfg::kSiteIdentity, 20, "Demo Works");
  const int ports[][3] = {{0, 4, 0}, {1, 5, 9}};  // slot, baud code, port type
  for (const auto& p : ports) {
    r.SetU8(cfg::kPortTable + 3 * size_t(p[0]), 1);
    r.SetU8(cfg::kPortTable + 3 * size_t(p[0]) + 1, uint8_t(p[1]));
    r.SetU8(cfg::kPortTable + 3 * size_t(p[0]) + 2, uint8_t(p[2]));
  }
  if (config.Serialize(true, folder) != 1) {
    std::fprintf(stderr, "demoinstall: the configuration could not be written\n");
    return 1;
  }
  std::filesystem::create_directories(data);
  CNamedRecordStore store(data, kLoggerDbStem);
  if (store.Create(4, 3) != kRecordOk) return 0;  // a database is there already
  CRecordDb db;
  db.OpenLoggerDb(data, false);
  const char* loggers[][2] = {{"1000001", "North reservoir"}, {"1000002", "Pump station"}, {"1000003", "Valve 7"}};
  for (const auto& l : loggers) {
    std::vector<uint8_t> rec(kLoggerRecordSize, 0);
    rec[0] = 20;
    std::memcpy(&rec[1], l[0], 7);
    std::strncpy(reinterpret_cast<char*>(&rec[9]), l[1], 50);
    std::memcpy(&rec[5584], "Demo Works", 10);
    rec[110] = 1;
    PutI32(&rec[116], 86400);
    if (db.WriteLoggerRecord(rec.data(), l[0], l[1], true) != kRecordOk) {
      std::fprintf(stderr, "demoinstall: logger %s could not be written\n", l[0]);
      return 1;
    }
  }
  return 0;
}
