// What the message side needs of the call list, and the one object through which the main
// frame hands the message side to its channels (the SMS encoder and the listing hooks).
#pragma once

#include <cstdint>
#include <memory>

#include "comms/call_entry.h"
#include "comms/sms_services.h"

namespace dh {

// The call list as the message side uses it; the main frame implements it over its call
// list (which lives above this library).
class IMessageCallList {
 public:
  virtual ~IMessageCallList() = default;
  // Queues a copy of the entry as a job (the call list's QueueJob).
  virtual void QueueJob(const CallEntry& entry, char letter, int64_t dueTime, int32_t period,
                        const uint8_t* rangeStart, const uint8_t* rangeEnd, int32_t step) = 0;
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

 private:
  IMessageCallList& callList_;
  std::unique_ptr<CSmsPduEncoder> encoder_;
  std::unique_ptr<CSmsListingHooks> hooks_;
};

}  // namespace dh
