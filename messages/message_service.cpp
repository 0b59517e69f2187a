/*
 * Wires up the message side: construction fills one table of steps from the separate message
 * sources, and each processing run is then handed that table together with the call list.
 */
#include "messages/message_service.h"

#include "messages/config_reply.h"
#include "messages/interval_messages.h"
#include "messages/long_messages.h"
#include "messages/data_server.h"
#include "messages/data_server_post.h"
#include "messages/message_processor.h"
#include "messages/pdu_codec.h"
#include "messages/sms_converter.h"
#include "messages/sms_listing.h"
#include "messages/message_sources.h"
#include "messages/sms_upload.h"

namespace dh {

// Only a reference to the call list is kept, so it must outlive the service.
CMessageService::CMessageService(IMessageCallList& callList)
    : callList_(callList),
      encoder_(std::make_unique<CSmsPduEncoder>()),
      hooks_(std::make_unique<CSmsListingHooks>(callList)) {
  InstallMessageLogReaders();
  InstallFtpMessageSteps(steps_, callList);
  InstallIntervalMessageSteps(steps_, callList);
  InstallConfigReplySteps(steps_, callList);
  InstallLongMessageSteps(steps_, callList);
  InstallSmsConverterSteps(steps_, callList);
  InstallDataServerSteps(steps_);
  InstallDataServerPostSteps(steps_);
}

CMessageService::~CMessageService() {
  // The writer is a static shared by the whole program and would outlive this service; once it is
  // empty, WriteMessageEventLine drops its lines.
  SetMessageEventLogWriter(nullptr);
  // The converter's waiting messages name this service's steps and call list.
  ResetConverterRun();
}

// The service keeps ownership, so the pointer is good only while the service lives.
ISmsEncoder* CMessageService::Encoder() { return encoder_.get(); }

ISmsListingHooks* CMessageService::ListingHooks() { return hooks_.get(); }

void CMessageService::ProcessMessageSources(ICommsChannel& channel, int jobType, int processPending,
                                            std::function<void()> done) {
  // The service keeps no pointer to the processor, so a run that waits must hold itself alive.
  std::make_shared<CMessageProcessor>(channel, callList_, steps_)->ProcessMessageSources(jobType, processPending, std::move(done));
}

}  // namespace dh
