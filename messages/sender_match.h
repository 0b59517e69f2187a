// Which logger sent a message, the order in which a logger's messages are applied, and
// the messages that a modem hands over again session after session.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "comms/call_entry.h"
#include "comms/sms_services.h"
#include "messages/sms_record.h"

namespace dh {

// Walks the call list's entries, the main list first, then the foreign list, and gives the
// first one the test accepts (or none).
using CallEntrySearch = std::function<CallEntry*(const std::function<bool(const CallEntry&)>&)>;

// The call entry of a message's sender: "ID-" anywhere names the identity (from the
// sender's fourth character on); any other sender with a letter matches nothing; a number
// matches an entry whose SMS number, else telephone number, agrees with it in the last
// `digitsCompared` characters (the whole numbers when that is 0 or less). Empty senders
// and empty entry numbers never match.
CallEntry* FindCallEntryForSender(const std::string& sender, int digitsCompared, const CallEntrySearch& search);

// False when the message goes to the external converter.
bool IsConvertedInternally(uint8_t messageType, const CallEntry* entry);

// One queued message.
struct ReceivedMessageNode {
  SmsRecord Record;
  int64_t MessageTime = 0;
  int32_t StorePosition = 0;  // pending store position, or -1 - q for inbox position q
  // The matched entry by identity; entries can be freed while messages are pumped, so the
  // processing finds the entry again by this when it comes to the message.
  std::string EntryId;
  bool Matched = false;
};

// The work lists of one store walk: messages of known senders ascending in time (a
// message with the time of queued ones goes before them), then those of unknown senders
// in arrival order. A queue costs about the same in any order the messages come in
// (several loggers' backlogs interleaved): the place of a time and a repeat are each found
// without a walk of the list.
class CReceivedMessageQueue {
 public:
  void Clear();
  // 1 queued; 0 refused as an exact repeat (all 220 bytes) of a queued message of a known
  // sender with the same time.
  int Queue(const SmsRecord& record, int32_t storePosition, const CallEntry* entry, int64_t messageTime);
  size_t Size() const { return matched_.size() + unknown_.size(); }
  bool Empty() const { return matched_.empty() && unknown_.empty(); }
  // Takes the next node to process (matched first); false when none is left.
  bool PopFront(ReceivedMessageNode& node);
  const std::list<ReceivedMessageNode>& Matched() const { return matched_; }
  const std::list<ReceivedMessageNode>& Unknown() const { return unknown_; }

 private:
  // A queued message of a known sender as the repeat check knows it: its time and its
  // record's bytes (which live in its node).
  struct Queued {
    int64_t time;
    std::string_view bytes;
    bool operator==(const Queued&) const = default;
  };
  struct QueuedHash {
    size_t operator()(const Queued& q) const;
  };
  static Queued KeyOf(const ReceivedMessageNode& node);

  std::list<ReceivedMessageNode> matched_;
  std::list<ReceivedMessageNode> unknown_;
  // Each MessageTime queued among the known senders, and the first node with it.
  std::map<int64_t, std::list<ReceivedMessageNode>::iterator> firstOfTime_;
  std::unordered_set<Queued, QueuedHash> queued_;
};

// The fields by which a message read again is recognised: time text, sender to signal
// strength, type bytes, data length, coding scheme and the data bytes it holds.
bool IsSameSeenMessage(const SmsRecord& a, const SmsRecord& b);

// 1 when the record was read in the previous session too. Appends it to this session's
// seen list with its repeat count; from the third reading in a row `reportRepeat` is given
// the count.
int IsRepeatedMessage(ChannelMessageState& state, const SmsRecord& record,
                      const std::function<void(int count)>& reportRepeat);
// Takes a record off the seen lists (a message that stays in the inbox, to be processed
// by the next session rather than taken for a repeat).
void ForgetSeenMessage(ChannelMessageState& state, const SmsRecord& record);
// After the inbox pass: this session's list becomes the previous one.
void RotateSeenLists(ChannelMessageState& state);

}  // namespace dh
