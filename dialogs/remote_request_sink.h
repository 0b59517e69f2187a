// What the operator windows hand to the remote request queue: in the remote viewer every
// job they would queue locally goes to the serving instance instead. The main frame fills
// the sink from the call list's queue writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/logger_id.h"

namespace dh {

struct RemoteRequest {
  std::string loggerId;
  char letter = 'A';  // request kind: 'A', 'M', 'S', 'T', 'a', 'm'
  int64_t due = 0;
  int32_t period = 0;
  std::string number;
  std::string text;
  std::vector<uint8_t> bytes;
  // Where the serving instance writes its own SMS number into the bytes, and the byte it
  // renews as their checksum afterwards (-1: none).
  int insertOffset = -1;
  int insertRoom = 0;
  int checkPosition = -1;
  bool ranged = false;
  PackedTime rangeStart{};
  PackedTime rangeEnd{};
  int32_t step = 0;
  int16_t priority = 0;
  int instance = -1;  // no instance chosen
  bool operator==(const RemoteRequest&) const = default;
};

class IRemoteRequestSink {
 public:
  virtual ~IRemoteRequestSink() = default;
  // False when the request could not be written to the queue.
  virtual bool SendRemoteRequest(const RemoteRequest& request) = 0;
};

}  // namespace dh
