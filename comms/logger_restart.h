// The bytes that restart a logger on its next whole logging interval, by model family:
// worked out from the logger header of the call, apart from the line so they can be
// checked byte for byte.
#pragma once

#include <cstdint>
#include <vector>

namespace dh {

// How a restart goes to the logger.
enum class RestartSend {
  None,            // the model has no restart: the script goes on
  Command10,       // the first 64 header bytes as .VOK10 'W'
  Command20,       // 135 header bytes as VOK20 'W'
  SynPaged,        // a SYN data frame as 'W' of the paged frame request
  SynPlain,        // ... of the plain frame request (pacing 50 ms)
  SynAcked,        // ... of the acknowledging frame request
  SynUnit,         // ... of the unit frame request
  SohCommand50,    // an SOH frame as .VOK50 'W'
  SohCommand40,    // ... as .VOK40 'W'
};

struct RestartRequest {
  RestartSend send = RestartSend::None;
  std::vector<uint8_t> data;  // header bytes, or the finished frame
  int64_t nextStart = 0;      // program seconds of the restart
};

// The logger's time and logging interval from the header; false for models without a
// restart. channelOneOff: the call entry's channel 1 is off (interval of channel 2).
bool ReadRestartTimes(uint8_t model, const std::vector<uint8_t>& header, bool channelOneOff, int64_t& loggerTime,
                      int64_t& interval);

// The next whole interval after t: d x (t / d + 1).
int64_t NextIntervalStart(int64_t t, int64_t interval);

// The restart of code 51. now: the station's clock; callStart: when the call began.
// Nothing (send None) for a model without a restart or an interval of 0.
RestartRequest BuildRestartRequest(uint8_t model, const std::vector<uint8_t>& header, bool channelOneOff,
                                   int64_t now, int64_t callStart);

// The second restart of code 70 (models 12, 56, 60, 65; model 12 sends nothing).
RestartRequest BuildSecondRestartRequest(uint8_t model, const std::vector<uint8_t>& header, int64_t now);

}  // namespace dh
