// The Force Download Confirmation's records and what OK does with them: one record per
// listed logger, the kind of download and when; the two passes that count and then queue
// call jobs, SMS data requests or remote requests; and the walk that turns a logger's
// missing-data periods into SMS day or block requests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/missing_data.h"
#include "comms/call_entry.h"
#include "dialogs/list_compare.h"
#include "dialogs/remote_request_sink.h"
#include "dialogs/sms_requests.h"

namespace dh {

enum DownloadType : int8_t {
  kDownloadUpdate = 0,      // update the archive with the latest data
  kDownloadManualFile = 1,  // a manual file of a period
  kDownloadSmsUpdate = 2,
  kDownloadSmsDay = 3,
  kDownloadSmsBlock = 4,
  kDownloadSmsMissing = 5,  // SMS requests for all missing blocks
  kDownloadSmsRealTime = 6,
};
bool IsSmsDownloadType(int type);
// A selected logger the forced-download window takes: every one but those of the message
// ports, which the program calls on its own.
bool IsForcible(const CallEntry& entry);

// Message-port rows carry this image; they take no download settings.
constexpr int kMessagePortImage = 73;

struct ForcedDownloadRequest {
  CallEntry* entry = nullptr;  // the call list's, not owned
  int32_t image = 0;
  // ---- settings (what the download-type dialogs edit and copy between records) ----
  int8_t type = kDownloadUpdate;
  int32_t length = 86400;  // types 0, 1: manual-file seconds; 3, 4: samples
  RequestDate date;
  RequestTimeOfDay time;
  uint8_t multiple = 0;
  int32_t interval = 900;
  int32_t duration = 86400;
  uint8_t wait = 0;
  int32_t startTime = 0;
  int32_t daysBack = 30;
  uint8_t realTimeDuration = 15, realTimeFrequency = 1, realTimeMask = 1;
};
// Copies fields from type to the real-time values; entry and image stay.
void CopySettings(const ForcedDownloadRequest& from, ForcedDownloadRequest& to);

// A new record for a listed entry. listType: 0 the call list, 1 active jobs, 2 remote
// requests (the record then describes the queued job).
ForcedDownloadRequest MakeDefaultRequest(CallEntry& entry, int image, int listType, int64_t now);

// The four column texts of a record's row.
std::array<std::string, 4> RowTexts(const ForcedDownloadRequest& r, int dateOrder);

// What the selected rows are, message-port rows left out: none, all SMS, all calls, or
// both (which the Download Type button refuses).
enum class DownloadKind { kNone, kSms, kCall, kMixed };
DownloadKind CheckDownloadKind(const std::vector<const ForcedDownloadRequest*>& selected);

// The list's sort: column 0 identity, 1 download type, 2 when (wait, then start time),
// 3 name; state 2 descending. Stable over copied keys.
void SortRequests(std::vector<ForcedDownloadRequest*>& rows, int column, int state);

// One SMS request of the missing-block walk.
struct PlannedSmsRequest {
  bool block = false;  // true: an 'n' block request, false: a 'k' day request
  RequestDate date;
  RequestTimeOfDay time;
  uint16_t samples = 0;
  bool operator==(const PlannedSmsRequest&) const = default;
};
// Day requests for data types 1, 2, 6, 7 (one per whole day the period covers after its
// first), block requests of at most 2,000 samples for data type 8, none for the others.
std::vector<PlannedSmsRequest> PlanMissingBlockRequests(const GapList& periods, int64_t now, int32_t daysBack,
                                                        int dataType);
constexpr int kMaxBlockSamples = 2000;

// Where the passes hand their work.
class IForcedDownloadSink {
 public:
  virtual ~IForcedDownloadSink() = default;
  virtual void QueueJob(const CallEntry& entry, char letter, int64_t due, int32_t period, const uint8_t* rangeStart,
                        const uint8_t* rangeEnd, int32_t step) = 0;
  virtual bool SendRemoteRequest(const RemoteRequest& request) = 0;
  // 1 when the job was taken out.
  virtual int RemoveJob(CallEntry* entry) = 0;
  virtual bool QueueSmsUpdateRequest(int64_t t, const CallEntry& e) = 0;
  virtual bool QueueSmsDayRequest(int64_t t, const CallEntry& e, RequestDate date) = 0;
  virtual bool QueueSmsRangeRequest(int64_t t, const CallEntry& e, RequestTimeOfDay time, RequestDate date,
                                    uint16_t samples) = 0;
  virtual bool QueueSmsRealTimeRequest(int64_t t, const CallEntry& e, uint8_t mask, uint8_t duration,
                                       uint8_t frequency) = 0;
  // The missing-data periods of the entry's first 'A' channel.
  virtual GapList LoadMissingPeriods(const CallEntry& e) = 0;
};

// The program's sink: the call list, the remote queue in the remote viewer, the archive.
class CCallListDownloadSink : public IForcedDownloadSink {
 public:
  explicit CCallListDownloadSink(SmsRequestTarget target) : target_(target) {}
  void QueueJob(const CallEntry& entry, char letter, int64_t due, int32_t period, const uint8_t* rangeStart,
                const uint8_t* rangeEnd, int32_t step) override;
  bool SendRemoteRequest(const RemoteRequest& request) override;
  int RemoveJob(CallEntry* entry) override;
  bool QueueSmsUpdateRequest(int64_t t, const CallEntry& e) override;
  bool QueueSmsDayRequest(int64_t t, const CallEntry& e, RequestDate date) override;
  bool QueueSmsRangeRequest(int64_t t, const CallEntry& e, RequestTimeOfDay time, RequestDate date,
                            uint16_t samples) override;
  bool QueueSmsRealTimeRequest(int64_t t, const CallEntry& e, uint8_t mask, uint8_t duration,
                               uint8_t frequency) override;
  GapList LoadMissingPeriods(const CallEntry& e) override;

 private:
  SmsRequestTarget target_;
};

struct PerformResult {
  int requests = 0;  // SMS rows listed
  int messages = 0;  // messages those rows send (pass 0)
  bool removed = false;
  int failures = 0;  // requests the remote queue or the call list did not take
};
// One pass over the rows in their shown order: pass 0 counts, pass 1 performs.
// runMode 1 (the remote viewer) sends call jobs as remote requests.
PerformResult PerformForcedDownloads(const std::vector<ForcedDownloadRequest*>& rows, int listType, int runMode,
                                     int pass, int64_t now, IForcedDownloadSink& sink);

// What OK does after the counting pass.
enum class AfterCount { kProceed, kAskToSend, kRefuseNoRight, kWarnNothingToSend };
AfterCount DecideAfterCount(const PerformResult& counted, bool maySendSms);

}  // namespace dh
