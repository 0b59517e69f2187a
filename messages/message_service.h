// What the message side needs of the call list, and the one object through which the main
// frame hands the message side to its channels (the SMS encoder and the listing hooks).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comms/call_entry.h"
#include "comms/sms_services.h"
#include "messages/message_steps.h"

namespace dh {

// The call list as the message side uses it; the main frame implements it over its call
// list (which lives above this library).
class IMessageCallList {
 public:
  virtual ~IMessageCallList() = default;
  // Queues a copy of the entry as a job (the call list's QueueJob).
  virtual void QueueJob(const CallEntry& entry, char letter, int64_t dueTime, int32_t period,
                        const uint8_t* rangeStart, const uint8_t* rangeEnd, int32_t step) = 0;
  // The first entry the test accepts, the main list first, then the foreign list.
  virtual CallEntry* FindEntry(const std::function<bool(const CallEntry&)>& test) { return nullptr; }
  // The entry of a logger identity, the main list first, then the foreign list.
  virtual CallEntry* FindEntryById(const std::string& loggerId) {
    return FindEntry([&](const CallEntry& e) { return e.LoggerId == loggerId; });
  }
  // Saves the entry's schedule state (the call list's WriteCallState).
  virtual void WriteCallState(const CallEntry& entry) {}
  // Queues an SMS text job for the number, due now (the call list's CreateSmsTextJob).
  virtual void QueueSmsText(const std::string& number, const std::string& text, int64_t now) {}
  // One line of the event log for the port.
  virtual void WriteEventLogLine(int portIndex, int kind, const std::string& text) {}
  // The same for the kinds that carry a count of messages.
  virtual void WriteEventLogCount(int portIndex, int kind, const std::string& text, int count) {
    WriteEventLogLine(portIndex, kind, text);
  }
};

class CSmsPduEncoder;
class CSmsListingHooks;

// Made by the main frame before its channels, and kept as long as they are.
class CMessageService {
 public:
  explicit CMessageService(IMessageCallList& callList);
  ~CMessageService();
  CMessageService(const CMessageService&) = delete;
  CMessageService& operator=(const CMessageService&) = delete;

  ISmsEncoder* Encoder();
  ISmsListingHooks* ListingHooks();
  IMessageCallList& CallList() { return callList_; }
  // The steps that other parts of the message side provide to the processing.
  MessageSteps& Steps() { return steps_; }
  // The post-call message processing of a message port's channel. Its waits go on beside
  // the window thread; done comes once it has ended (at once, or later from the loop), not
  // when the service or the channel's work has gone meanwhile.
  void ProcessMessageSources(ICommsChannel& channel, int jobType, int processPending, std::function<void()> done);

 private:
  IMessageCallList& callList_;
  std::unique_ptr<CSmsPduEncoder> encoder_;
  std::unique_ptr<CSmsListingHooks> hooks_;
  MessageSteps steps_;
};

}  // namespace dh
