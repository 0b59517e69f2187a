// The call list as the message side sees it: jobs queued on it, entries found in the main
// list first, then the foreign list, schedule states and event-log lines written through it.
#pragma once

#include "messages/message_service.h"
#include "shell/call_list.h"

namespace dh {

class CCallListMessageCalls : public IMessageCallList {
 public:
  explicit CCallListMessageCalls(CCallList& calls) : calls_(calls) {}
  void QueueJob(const CallEntry& entry, char letter, int64_t dueTime, int32_t period, const uint8_t* rangeStart,
                const uint8_t* rangeEnd, int32_t step) override;
  CallEntry* FindEntry(const std::function<bool(const CallEntry&)>& test) override;
  void WriteCallState(const CallEntry& entry) override;
  void QueueSmsText(const std::string& number, const std::string& text, int64_t now) override;
  void WriteEventLogLine(int portIndex, int kind, const std::string& text) override;
  void WriteEventLogCount(int portIndex, int kind, const std::string& text, int count) override;

 private:
  CCallList& calls_;
};

}  // namespace dh
