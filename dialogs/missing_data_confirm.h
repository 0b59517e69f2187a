// When the missing-data requests go out: at once, or at a chosen date and time (by
// default today's 15:05, whether or not that has passed).
#pragma once

#include <cstdint>

namespace dh {

// Today's 15:05:00 of the program clock.
int64_t ConfirmDefaultTime(int64_t now);
// The send time OK gives: now (the time of pressing OK) when sending at once, else the
// chosen day's start plus the chosen time of day.
int64_t ConfirmResultTime(bool waitUntil, int64_t now, int64_t chosenDayStart, int32_t chosenSecondsOfDay);

}  // namespace dh
