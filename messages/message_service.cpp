#include "messages/message_service.h"

#include "messages/pdu_codec.h"
#include "messages/sms_listing.h"

namespace dh {

CMessageService::CMessageService(IMessageCallList& callList)
    : callList_(callList),
      encoder_(std::make_unique<CSmsPduEncoder>()),
      hooks_(std::make_unique<CSmsListingHooks>(callList)) {}

CMessageService::~CMessageService() = default;

ISmsEncoder* CMessageService::Encoder() { return encoder_.get(); }

ISmsListingHooks* CMessageService::ListingHooks() { return hooks_.get(); }

}  // namespace dh
