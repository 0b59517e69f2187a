/*
 * Builds binary request messages for loggers and queues them for sending by SMS. A request call
 * takes the number from OwnNumber, has the matching build function lay out the bytes through
 * BuildFrame, and passes the result to Queue, where the run mode decides between a job of the call
 * list and a remote request. OwnNumber and Queue must agree on that mode: in the remote viewer the
 * number is left blank and Queue tells the serving instance where to write its own.
 */
#include "dialogs/sms_requests.h"

#include <algorithm>

#include "comms/frame_codecs.h"
#include "core/textfile.h"
#include "dialogs/remote_request_sink.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "shell/call_list.h"

namespace dh {

namespace {

constexpr size_t kMessageBufferSize = 2500;
constexpr int kRemoteViewer = 1;

// EOT, the record (letter, 20 identity bytes, the request's own bytes), '_', checksum.
std::vector<uint8_t> BuildFrame(char letter, const std::string& ownNumber, const std::vector<uint8_t>& own) {
  // Filled with CR first, so a shorter number is padded: "12345" leaves 15 CR bytes. In the
  // message EOT comes before the letter, which puts the number at kSmsIdentityOffset, 2.
  std::vector<uint8_t> record(1 + kSmsIdentityRoom, kCr);
  record[0] = uint8_t(letter);
  const size_t n = std::min(ownNumber.size(), kSmsIdentityRoom);
  std::copy_n(ownNumber.begin(), n, record.begin() + 1);
  record.insert(record.end(), own.begin(), own.end());

  FrameBuffer buffer(kMessageBufferSize);
  size_t position = AllocCommandFrame(buffer);
  size_t count = 0;
  AppendFrameBytes(buffer, position, record.data(), record.size(), count);
  const size_t length = AppendFrameChecksum(buffer, position);
  // The buffer starts at 2500 bytes; cut to the real length, its last byte is the checksum, which
  // Queue relies on for checkPosition.
  buffer.bytes.resize(length);
  return buffer.bytes;
}

// The number written into a request: none in the remote viewer, where the serving
// instance puts in its own.
std::string OwnNumber(const SmsRequestTarget& target) {
  // The empty text leaves 20 CR bytes for the serving instance to overwrite. Without a call list
  // in local mode the text is empty too, but Queue then refuses the request.
  if (target.runMode == kRemoteViewer || !target.callList) return std::string();
  return target.callList->GetOwnId();
}

bool Queue(const SmsRequestTarget& target, int64_t sendTime, const CallEntry& entry,
           const std::vector<uint8_t>& message) {
  // A job without a destination would only fail at the modem, unreported.
  if (entry.SmsNumber.empty()) return false;
  if (target.runMode == kRemoteViewer) {
    if (!target.remote) return false;
    RemoteRequest r;
    r.loggerId = entry.LoggerId;
    r.letter = 'S';
    r.due = sendTime;
    r.number = entry.SmsNumber;
    r.bytes = message;
    r.insertOffset = int(kSmsIdentityOffset);
    r.insertRoom = int(kSmsIdentityRoom);
    // The serving instance's number changes the byte sum: it renews the last byte.
    r.checkPosition = int(message.size()) - 1;
    return target.remote->SendRemoteRequest(r);
  }
  if (!target.callList) return false;
  std::unique_ptr<CallEntry> job =
      target.callList->CreateBinarySmsJob(entry.LoggerId, entry.SmsNumber, message.data(), int(message.size()), sendTime);
  target.callList->QueueJob(*job, 'S', sendTime, 0, nullptr, nullptr, 0);
  return true;
}

}  // namespace

std::vector<uint8_t> BuildSmsUpdateFrame(const std::string& ownNumber) { return BuildFrame('j', ownNumber, {'S'}); }

// 12 March 2024 is sent as 12, 3, 124: day first, unlike the order in RequestDate.
std::vector<uint8_t> BuildSmsDayFrame(const std::string& ownNumber, RequestDate date) {
  return BuildFrame('k', ownNumber, {date.day, date.month, date.yearsSince1900});
}

std::vector<uint8_t> BuildSmsRangeFrame(const std::string& ownNumber, RequestTimeOfDay time, RequestDate date,
                                        uint16_t samples) {
  // Both structs go out in the reverse of their field order, seconds first and the year last. The
  // sample count goes low byte first: 300 (0x012C) is sent as 0x2C, 0x01.
  return BuildFrame('n', ownNumber,
                    {time.second, time.minute, time.hour, date.day, date.month, date.yearsSince1900,
                     uint8_t(samples & 0xFF), uint8_t(samples >> 8), 0});
}

std::vector<uint8_t> BuildSmsRealTimeFrame(const std::string& ownNumber, uint8_t channelMask, uint8_t duration,
                                           uint8_t frequency) {
  // The three parameters are plain bytes sent in another order than they are passed, the mask
  // last; a mix-up would still compile.
  return BuildFrame('x', ownNumber, {1, duration, frequency, channelMask});
}

bool QueueSmsUpdateRequest(const SmsRequestTarget& target, int64_t sendTime, const CallEntry& entry) {
  return Queue(target, sendTime, entry, BuildSmsUpdateFrame(OwnNumber(target)));
}

bool QueueSmsDayRequest(const SmsRequestTarget& target, int64_t sendTime, const CallEntry& entry, RequestDate date) {
  return Queue(target, sendTime, entry, BuildSmsDayFrame(OwnNumber(target), date));
}

bool QueueSmsRangeRequest(const SmsRequestTarget& target, int64_t sendTime, const CallEntry& entry,
                          RequestTimeOfDay time, RequestDate date, uint16_t samples) {
  return Queue(target, sendTime, entry, BuildSmsRangeFrame(OwnNumber(target), time, date, samples));
}

bool QueueSmsRealTimeRequest(const SmsRequestTarget& target, int64_t sendTime, const CallEntry& entry,
                             uint8_t channelMask, uint8_t duration, uint8_t frequency) {
  return Queue(target, sendTime, entry, BuildSmsRealTimeFrame(OwnNumber(target), channelMask, duration, frequency));
}

bool DeleteSmsRequestList() {
  return DeleteFileSafe(JoinPath(Ctx().programFolder, "sms_requests.txt"), true) == 1;
}

}  // namespace dh
