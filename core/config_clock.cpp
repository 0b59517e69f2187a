// The program clock: local wall-clock time counted as if UTC, on the injected clock of the
// platform context, with the daylight-saving correction of the configuration.
#include <ctime>

#include "core/config.h"
#include "core/datetime.h"
#include "platform/context.h"

namespace dh {

int64_t CConfig::MakeLocalTimeStamp(uint8_t* stamp, int64_t offset) {
  uint8_t scratch[6] = {};  // a packed time
  uint8_t* p = stamp ? stamp : scratch;
  const time_t t = time_t(Ctx().UtcNow() + offset);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
  PackTime(tm, p);
  // Back to seconds through the packed form, so "now" is exactly what a packed time holds
  // (the year byte means 20xx below 50).
  return DateToDayStart(p[5], p[4], p[3]) + HmsToSeconds(p[2], p[1], p[0] & 0x7F);
}

int32_t CConfig::GetDstOffset() {
  if (record_.U8(cfg::kDstBlock) == 0) return record_.I32(cfg::kFixedDstOffset);
  const int64_t now = MakeLocalTimeStamp(nullptr, 0);
  auto entryAt = [](int e) { return cfg::kDstTable + cfg::kDstEntrySize * size_t(e); };
  auto dayStart = [this](size_t at) {
    return DateToDayStart(record_.I16(at + 4), record_.I16(at + 2), record_.I16(at));
  };
  int32_t result = 0;
  // Entries 0..132 against the start of the next entry; the last match wins.
  for (int e = 0; e <= 132; ++e) {
    const int64_t start = dayStart(entryAt(e));
    const int64_t end = dayStart(entryAt(e + 1));
    if (start + 3600 <= now && now < end + 3600) result = -60 * record_.I16(entryAt(e) + 6);
  }
  return result;
}

int64_t CConfig::GetNowStamp(uint8_t* stamp) { return MakeLocalTimeStamp(stamp, GetDstOffset()); }

int64_t CConfig::GetTimeStamp(uint8_t* stamp) {
  const int64_t offset = record_.U8(cfg::kNoDstForTimeStamps) != 0 ? 0 : GetDstOffset();
  return MakeLocalTimeStamp(stamp, offset);
}

}  // namespace dh
