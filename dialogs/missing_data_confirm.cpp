/*
 * Works in whole seconds; a negative remainder gains 86400, so clock -1 belongs to the day
 * starting at -86400.
 */
#include "dialogs/missing_data_confirm.h"

namespace dh {

int64_t ConfirmDefaultTime(int64_t now) {
  int64_t s = now % 86400;
  if (s < 0) s += 86400;
  return now - s + 15 * 3600 + 5 * 60;
}

int64_t ConfirmResultTime(bool waitUntil, int64_t now, int64_t chosenDayStart, int32_t chosenSecondsOfDay) {
  return waitUntil ? chosenDayStart + chosenSecondsOfDay : now;
}

}  // namespace dh
