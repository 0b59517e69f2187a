// Data requests to loggers that answer by SMS: an 8-bit message of EOT, the request record
// (its letter, the sender's number in 20 bytes padded with CR, the request's own bytes),
// '_' and a checksum byte that makes all bytes sum to 0. Each request is queued as a
// binary-SMS job of this installation, or in the remote viewer sent to the serving
// instance, which writes its own number into the 20 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comms/call_entry.h"
#include "core/dialog_helpers.h"

namespace dh {

class CCallList;
class IRemoteRequestSink;

// Dates are {year - 1900, month, day}; times of day {hour, minute, second}.
struct RequestDate {
  uint8_t yearsSince1900 = 0, month = 0, day = 0;
  bool operator==(const RequestDate&) const = default;
};
struct RequestTimeOfDay {
  uint8_t hour = 0, minute = 0, second = 0;
  bool operator==(const RequestTimeOfDay&) const = default;
};

// The day requests that a gap of `samples` samples at `interval` seconds asks for: the
// whole days they span, one request a day. A day logger's samples are 15 minutes apart, 96
// a day; counted by their time, samples of another interval ask for the days they cover,
// not one day per 96 of them.
constexpr int64_t DayRequestsOfGap(int64_t samples, int64_t interval) {
  return samples > 0 && interval > 0 ? samples * interval / 86400 : 0;
}

constexpr size_t kSmsIdentityOffset = 2;  // the number's place in the whole message
constexpr size_t kSmsIdentityRoom = 20;

// The frames. ownNumber is cut to 20 characters; an empty one leaves all 20 bytes CR.
std::vector<uint8_t> BuildSmsUpdateFrame(const std::string& ownNumber);
std::vector<uint8_t> BuildSmsDayFrame(const std::string& ownNumber, RequestDate date);
std::vector<uint8_t> BuildSmsRangeFrame(const std::string& ownNumber, RequestTimeOfDay time, RequestDate date,
                                        uint16_t samples);
std::vector<uint8_t> BuildSmsRealTimeFrame(const std::string& ownNumber, uint8_t channelMask, uint8_t duration,
                                           uint8_t frequency);

// Where queued requests go: the call list, and in the remote viewer (run mode 1) the sink.
struct SmsRequestTarget {
  CCallList* callList = nullptr;
  int runMode = 0;
  IRemoteRequestSink* remote = nullptr;
};

// Each queues one request due at sendTime for the entry's logger. False when nothing was
// handed on: the entry has no SMS number, or the remote queue refused the request.
bool QueueSmsUpdateRequest(const SmsRequestTarget& target, int64_t sendTime, const CallEntry& entry);
bool QueueSmsDayRequest(const SmsRequestTarget& target, int64_t sendTime, const CallEntry& entry, RequestDate date);
bool QueueSmsRangeRequest(const SmsRequestTarget& target, int64_t sendTime, const CallEntry& entry,
                          RequestTimeOfDay time, RequestDate date, uint16_t samples);
bool QueueSmsRealTimeRequest(const SmsRequestTarget& target, int64_t sendTime, const CallEntry& entry,
                             uint8_t channelMask, uint8_t duration, uint8_t frequency);

// Deletes "sms_requests.txt" in the program folder; a missing file counts as done.
bool DeleteSmsRequestList();

}  // namespace dh
