/*
 * Each function asks the shared configuration object afresh on every call, so nothing is cached
 * here and nothing goes stale.
 */
#include "core/logger_record_env.h"

#include "core/config.h"

namespace dh {

std::string ConfiguredDataFolder() { return Config().GetDataFolder(); }

std::string ConfiguredProgramFolder() { return Config().GetProgramFolder(); }

int ConfiguredClashDigits() { return Config().GetRecord().U8(FieldPos(55)); }

int64_t ProgramClockNow(uint8_t* packed) { return Config().MakeLocalTimeStamp(packed, 0); }

}  // namespace dh
