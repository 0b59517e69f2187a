/*
 * Hands the message side's requests on to the call list and its log lines to the event log,
 * keeping only a reference, so the call list must outlive this object.
 */
#include "shell/message_calls.h"

#include "messages/message_sources.h"
#include "messages/sms_converter.h"
#include "shell/event_log.h"

namespace dh {

// The message side names the event log's kinds by number.
static_assert(kConverterEventKind == kEventSmsConverterNotRun);
static_assert(kEventKindSourceNote == kEventMessageSourceNote);
static_assert(kEventKindSmsLeftOnModem == kEventSmsLeftOnModem);

void CCallListMessageCalls::QueueJob(const CallEntry& entry, char letter, int64_t dueTime, int32_t period,
                                     const uint8_t* rangeStart, const uint8_t* rangeEnd, int32_t step) {
  calls_.QueueJob(entry, letter, dueTime, period, rangeStart, rangeEnd, step);
}

CallEntry* CCallListMessageCalls::FindEntry(const std::function<bool(const CallEntry&)>& test) {
  // The pointer returned still belongs to its list, so the caller must not delete it; null means
  // no entry passed the test.
  for (const auto* list : {&calls_.MainList(), &calls_.ForeignList()})
    for (const auto& e : *list)
      if (test(*e)) return e.get();
  return nullptr;
}

void CCallListMessageCalls::WriteCallState(const CallEntry& entry) { calls_.WriteCallState(entry); }

void CCallListMessageCalls::QueueSmsText(const std::string& number, const std::string& text, int64_t now) {
  const std::unique_ptr<CallEntry> job = calls_.CreateSmsTextJob(number, text, now);
  // The job is destroyed when this function returns, so QueueJob must take what it needs during
  // the call.
  calls_.QueueJob(*job, 'T', now, 0, nullptr, nullptr, 0);
}

void CCallListMessageCalls::WriteEventLogLine(int portIndex, int kind, const std::string& text) {
  // Without the dh:: prefix the name would find this member, which takes other arguments, instead
  // of the free function.
  dh::WriteEventLogLine(TheEventLog(), portIndex, kind, text);
}

void CCallListMessageCalls::WriteEventLogCount(int portIndex, int kind, const std::string& text, int count) {
  dh::WriteEventLogLine(TheEventLog(), portIndex, kind, text, count);
}

}  // namespace dh
