// Interval messages (types 8, 9 and 10), GPRS units' daily texts and the alarm checks of
// message samples: the message steps that write samples at the logger's own interval.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/archive_writer.h"
#include "core/logger_id.h"
#include "messages/message_service.h"
#include "messages/message_steps.h"

namespace dh {

// One field of a GPRS unit's text: the three channel values and the time they belong to.
struct GprsUnitField {
  int16_t values[3] = {0, 0, 0};
  int64_t time = 0;  // program seconds: the field's date and time, one day back
};

// Decodes one field: exactly 26 hexadecimal digits with a valid date and time in bytes
// 8-12. Nothing when the field is not one.
std::optional<GprsUnitField> DecodeGprsUnitField(const std::string& field);

// Fills the interval writers, the GPRS-unit text and the alarm check of the steps; the
// hooks make a processor over the channel for each call.
// The interval as the headers and the download log keep it: seconds, minutes, hours.
std::array<uint8_t, 3> IntervalParts(int32_t interval);

// A message channel's header record with what every message series gives it: channel,
// message type, time of writing (UTC), series start and interval; gains and the rest are
// the caller's.
std::array<uint8_t, kMessageChannelRecordSize> MessageChannelRecord(int channel, uint8_t type, const PackedTime& written,
                                                                    const PackedTime& seriesStart,
                                                                    const std::array<uint8_t, 3>& parts);

// The header write of one channel of a message series, from the entry and its logger record.
CArchiveWriter::MessageChannel MessageChannelHeader(const CallEntry& entry, char letter, const Bytes& identity,
                                                    const Bytes& loggerRecord, int channel,
                                                    const std::array<uint8_t, kMessageChannelRecordSize>& rec,
                                                    const PackedTime& seriesStart);

void InstallIntervalMessageSteps(MessageSteps& steps, IMessageCallList& callList);

}  // namespace dh
