// The GSM port's listing hooks: each entry of the modem's message listing is decoded into
// the port's inbox and the modem index of every message that is done with is remembered;
// at the end of the listing the inbox is flushed to disk and one "Delete SMS" job is
// queued, so a later session deletes exactly those messages from the modem.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "comms/call_entry.h"
#include "comms/sms_services.h"

namespace dh {

class IMessageCallList;

constexpr const char kDeleteSmsId[] = "Delete SMS";

class CSmsListingHooks : public ISmsListingHooks {
 public:
  explicit CSmsListingHooks(IMessageCallList& callList) : callList_(callList) {}

  void StartSmsListing(ICommsChannel& channel, const std::string& entry) override;
  // An entry that stays on the modem (cut short, a stored outgoing message) is said once
  // in the event log with its index and why, so that the operator sees the SIM filling.
  // What was said is kept in the data folder ("SmsLeftOnModem.txt"), so a restart does not
  // say it again; an entry no longer listed is forgotten at the end of the listing.
  void StoreModemSms(ICommsChannel& channel, const std::string& entry) override;
  void EndSmsListing(ICommsChannel& channel) override;

  // Builds the "Delete SMS" job for the channel's port and queues it.
  void QueueDeleteSms(ICommsChannel& channel);
  // The job entry as queued (exposed for the tests).
  static CallEntry MakeDeleteSmsEntry(int portSlot, uint8_t configuredPortType);

 private:
  void LoadSaid();
  void SaveSaid();

  IMessageCallList& callList_;
  // The entries left on a modem that were said already, and those of the listing under
  // way: port slot and a hash of the entry text.
  std::set<std::pair<int, uint64_t>> saidLeft_, listedLeft_;
  bool saidLoaded_ = false;
};

}  // namespace dh
