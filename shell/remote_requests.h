// The remote request queue: "remoterequest.001" in the "allusers" folder of a data folder,
// a record file of 364-byte requests for calls and SMS messages. The remote viewer and the
// windows of a remote viewer leave their requests there; the serving instance turns each
// live request into a job of its remote-job list and deletes it when the job finishes.
// Several processes write the file; each write opens it, changes one record under an
// exclusive lock and closes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record_file.h"

namespace dh {

constexpr size_t kRemoteRequestSize = 364;
using RemoteRequestRecord = std::array<uint8_t, kRemoteRequestSize>;

// Places in a request (little-endian, zero where not set).
namespace rreq {
constexpr size_t kKind = 0;
constexpr size_t kId = 1;  // 7 characters and a zero
constexpr size_t kIdWidth = 8;
constexpr size_t kPeriod = 10;
constexpr size_t kNumber = 14;  // 30 characters and a zero; not 'a' and 'm'
constexpr size_t kNumberWidth = 31;
constexpr size_t kStep = 14;        // 'a' and 'm'
constexpr size_t kRangeKey = 18;    // 'a' and 'm': the 12 bytes the comparer looks at
constexpr size_t kRangeStart = 24;  // packed time
constexpr size_t kRangeEnd = 30;    // packed time
constexpr size_t kText = 45;        // 160 characters and a zero ('T')
constexpr size_t kTextWidth = 161;
constexpr size_t kBytes = 206;  // 'S'
constexpr size_t kMaxBytes = 140;
constexpr size_t kByteCount = 346;
constexpr size_t kDue = 348;
constexpr size_t kInsertOffset = 352;
constexpr size_t kInsertRoom = 356;
constexpr size_t kCheckPosition = 360;
constexpr size_t kPriority = 362;
static_assert(kPriority + 2 == kRemoteRequestSize);
static_assert(kText + kTextWidth == kBytes && kBytes + kMaxBytes == kByteCount);
}  // namespace rreq

// What a request carries; the kind decides which fields count.
struct RemoteRequestFields {
  char kind = 'A';  // 'A', 'M', 'S', 'T', 'a', 'm'
  std::string id;
  int64_t due = 0;
  int32_t period = 0;
  std::string number;
  std::string text;
  std::vector<uint8_t> bytes;  // 'S'; the count is bytes.size(), at most 140 kept
  int32_t insertOffset = -1;
  int32_t insertRoom = -1;
  int16_t checkPosition = -1;
  std::optional<std::array<uint8_t, 6>> rangeStart;
  std::optional<std::array<uint8_t, 6>> rangeEnd;
  int32_t step = 0;
  int16_t priority = 0;
};

// The queue file of a data folder.
std::string RemoteQueuePath(const std::string& dataFolder);

// A new zeroed request filled from the fields (texts cut to their room).
RemoteRequestRecord BuildRemoteRequest(const RemoteRequestFields& fields);

// Builds the request and stores it with add-or-replace in the own queue or, with
// chooseInstance and the mirror switch on, in the queue of the instance that serves the
// logger. 1 stored, 0 the queue could not be written.
int SendRemoteRequest(const RemoteRequestFields& fields, bool chooseInstance);
// Marks the first live request of the own queue that equals the fields deleted (the
// insert fields play no part). 1 when one was deleted.
int DeleteRemoteRequest(const RemoteRequestFields& fields);

// The request comparers: equal kinds and, by kind, the identity ('A'), identity and
// period ('M'), bytes and number ('S'), text and number ('T'), identity, step and range
// start ('a', 'm'). Other kinds are never equal.
int CompareRemoteRequests(const uint8_t* a, const uint8_t* b);
// CompareRemoteRequests; when equal, a takes the higher of the two priorities.
int MatchRemoteRequest(uint8_t* a, const uint8_t* b);
// What a finished job deletes: CompareRemoteRequests and, for the kinds that are not
// ranged, the same due time, so a newer request for the logger left during the call stays.
int IsSameRemoteRequest(const uint8_t* key, const uint8_t* stored);

// A queue file with the request comparers as its match and equality.
class CRemoteRequestFile : public CRecordFile {
 public:
  explicit CRemoteRequestFile(const std::string& dataFolder);
  int Match(uint8_t* newRecord, const uint8_t* stored, uint32_t length) override;
  int IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length) override;
};

// A stored request read back and checked: what the serving instance makes a job of.
struct ReadRemoteRequest {
  char kind = 0;
  std::string id;
  std::string number;
  std::string text;
  std::vector<uint8_t> bytes;     // 'S': with the own number put in, when asked for
  std::vector<uint8_t> template_; // 'S' with an insert: the bytes as stored
  int64_t due = 0;
  int32_t period = 0;
  std::array<uint8_t, 6> rangeStart{};
  std::array<uint8_t, 6> rangeEnd{};
  int32_t step = 0;
  int16_t priority = 0;
};

// Reads one stored request; false for a record that must be skipped: an unknown kind, a
// text without its end, a byte count outside 0..140, an own number that would not fit
// inside the message or a check byte outside it or inside the number.
bool ParseRemoteRequest(const uint8_t* record, const std::string& ownNumber, ReadRemoteRequest* out);

}  // namespace dh
