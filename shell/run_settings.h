// The main frame's seven run-setting bytes. The call list and the Call List window read
// them through a pointer; the frame fills them from the configuration and the rights.
#pragma once

#include <cstdint>

namespace dh {

enum CallingState : uint8_t {
  kCallingOff = 0,
  kCallingActive = 1,
  kCallingStandby = 255,  // enabled, waiting for the failover decision
};

struct RunSettings {
  uint8_t calling = kCallingOff;
  uint8_t updateLoggerTime = 0;
  uint8_t mayChangeCalling = 0;     // right (4,0)
  uint8_t mayChangeLoggerTime = 0;  // right (4,1)
  uint8_t answerIncoming = 0;
  uint8_t directCalling = 0;
  uint8_t newestData = 0;           // the Call List window's newest-data column
  bool operator==(const RunSettings&) const = default;
};

}  // namespace dh
