// The message side of a GSM port: the SMS-SUBMIT encoders and the hooks that take the
// modem's message listing (both implemented by the message subsystem), and the small lists
// the channel keeps for it: the modem's message indexes still to delete and the received
// message lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/beside_work.h"

namespace dh {

class ICommsChannel;

// One encoded SMS-SUBMIT: hexadecimal PDU text and the length for "AT+CMGS=%d".
struct EncodedPdu {
  std::string pdu;
  int length = 0;
};

class ISmsEncoder {
 public:
  virtual ~ISmsEncoder() = default;
  // false when the message cannot be encoded (too long, bad number): nothing is sent.
  virtual bool EncodeSmsSubmitPduText(const std::string& serviceCentre, const std::string& destination,
                                      bool international, const std::string& text, EncodedPdu& out) = 0;
  virtual bool EncodeSmsSubmitPduBinary(const std::string& serviceCentre, const std::string& destination,
                                        bool international, const uint8_t* data, size_t length,
                                        EncodedPdu& out) = 0;
};

// Takes the entries of a captured "+CMGL" listing for the channel whose port listed them.
class ISmsListingHooks {
 public:
  virtual ~ISmsListingHooks() = default;
  virtual void StartSmsListing(ICommsChannel& channel, const std::string& entry) = 0;
  virtual void StoreModemSms(ICommsChannel& channel, const std::string& entry) = 0;
  virtual void EndSmsListing(ICommsChannel& channel) = 0;
};

// The modem's message indexes to delete, oldest first; each held as decimal text of at
// most 19 characters.
class SmsIndexList {
 public:
  static constexpr size_t kIndexTextSize = 20;
  void Add(const std::string& indexText) {
    indexes_.push_back(indexText.substr(0, kIndexTextSize - 1));
  }
  void Add(long index) { Add(std::to_string(index)); }
  bool Empty() const { return indexes_.empty(); }
  int Count() const { return int(indexes_.size()); }
  // The first index; an empty text when none.
  std::string Front() const { return indexes_.empty() ? std::string() : indexes_.front(); }
  void Pop() {
    if (!indexes_.empty()) indexes_.pop_front();
  }
  void Clear() { indexes_.clear(); }

 private:
  std::deque<std::string> indexes_;
};

// One node of a received-message list: a message record and how often it was seen.
struct ReceivedMessage {
  std::array<uint8_t, 220> record{};
  int repeatCount = 0;
};
using ReceivedMessageList = std::vector<ReceivedMessage>;

// What the message subsystem keeps in every channel; the channel only creates and frees it.
struct ChannelMessageState {
  // The port's work beside the window thread (a network exchange, the syncs a run waits
  // on): one piece at a time.
  BesideWork work;
  // Files of an FTP site (by host) that cannot be taken (too large): noted once, never
  // fetched again while the program runs.
  std::map<std::string, std::set<std::string>> ftpNotTaken;
  // Lives as long as this state: work the port posts to its own window thread (the next
  // slice of a long job) looks at it first, and does nothing once it has gone.
  std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
  std::string loggerDbFolder;  // LoggerDbFolder: the logger database folder of the message work
  ReceivedMessageList previousSeen;  // PreviousSeenList
  ReceivedMessageList currentSeen;   // CurrentSeenList
  SmsIndexList smsIndexes;           // SmsIndexList: modem indexes still to delete
  // The record stores (system paths) that the messages behind those indexes went into: the
  // inbox of the listing and what their processing wrote. They are synced before the modem
  // deletes its copies; a store that cannot be synced holds back only these deletes.
  std::set<std::string> smsIndexStores;
  bool usesOlderDataServer = false;  // the port talks to the older data server
  int64_t messageIdLimit = 0;        // the data server's message-id limit for this port
  // The data server's position after this channel's last fetch, written once the fetched
  // messages are processed, and the request-state file's bytes as that fetch read them.
  bool serverPendingSet = false;
  std::array<uint8_t, 44> serverPending{};
  std::string serverStateAsRead;
  // The record stores (system paths) that the messages before that position went into,
  // synced before the position is written.
  std::set<std::string> serverPendingStores;
  // Held from this channel's fetch until that position is written or given up: no other
  // port fetches from the server meanwhile.
  std::shared_ptr<const void> serverFetchOwner;
  // The older data server's second request, due once olderServerDueMs (steady clock) has
  // come: the batch's upper id from its first answer, for the request-state bytes that
  // first request went by.
  bool olderServerSecondSet = false;
  int64_t olderServerDueMs = 0;
  int64_t olderServerUpper = -1;
  std::string olderServerStateAsRead;
};

}  // namespace dh
