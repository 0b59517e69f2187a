#include "core/logger_record_env.h"

#include "core/config.h"

namespace dh {

void ConfiguredIdWidths(int& width1, int& width2) {
  width1 = Config().GetIdPart1Width();
  width2 = Config().GetIdPart2Width();
  if (width1 < 1 || width1 > 7 || width2 < 1 || width2 > 7) {
    width1 = 4;
    width2 = 3;
  }
}

std::string ConfiguredDataFolder() { return Config().GetDataFolder(); }

std::string ConfiguredProgramFolder() { return Config().GetProgramFolder(); }

int ConfiguredClashDigits() { return Config().GetRecord().U8(FieldPos(55)); }

int64_t ProgramClockNow(uint8_t* packed) { return Config().MakeLocalTimeStamp(packed, 0); }

}  // namespace dh
