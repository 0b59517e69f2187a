/*
 * Finds the call entry behind a sender, queues received messages for processing in time order, and
 * recognises messages read again in consecutive sessions. The queue keeps two indexes over its
 * matched list, one of iterators by time and one of views into the records, so each insertion or
 * removal has to update list and indexes together. The repeat check compares a record with the
 * previous session's list and adds it to the current one; RotateSeenLists must run between
 * sessions for the counts to carry on.
 */
#include "messages/sender_match.h"

#include <cctype>
#include <cstring>

#include "core/number_match.h"
#include "messages/time_ordered_list.h"

namespace dh {

CallEntry* FindCallEntryForSender(const std::string& sender, int digitsCompared, const CallEntrySearch& search) {
  // Calling an empty std::function would throw, so a missing search counts as no match.
  if (sender.empty() || !search) return nullptr;
  // This comes before the letter test, which would reject "ID-" itself. "ID-A17" looks up the
  // LoggerId "A17", compared exactly.
  if (sender.find("ID-") != std::string::npos) {
    const std::string name = sender.size() > 3 ? sender.substr(3) : std::string();
    if (name.empty()) return nullptr;
    return search([&](const CallEntry& e) { return e.LoggerId == name; });
  }
  for (unsigned char c : sender)
    if (std::isalpha(c)) return nullptr;
  // An SMS number that does not match does not rule the entry out; its telephone number is still
  // tried.
  return search([&](const CallEntry& e) {
    if (!e.SmsNumber.empty() && NumbersMatch(sender, e.SmsNumber, digitsCompared)) return true;
    return !e.TelephoneNumber.empty() && NumbersMatch(sender, e.TelephoneNumber, digitsCompared);
  });
}

bool IsConvertedInternally(uint8_t messageType, const CallEntry* entry) {
  switch (messageType) {
    case 0:
    case 32:
    case 33:
    case 80: return false;
    // Type 1 goes to the external converter only for a known entry with ModelCode 70; without an
    // entry it is converted internally.
    case 1: return !entry || entry->ModelCode != 70;
    default: return true;
  }
}

// ---- work lists ---------------------------------------------------------------------------

size_t CReceivedMessageQueue::QueuedHash::operator()(const Queued& q) const {
  // The hash only picks the bucket; equality still compares the time and all record bytes, so a
  // collision cannot drop a message.
  return std::hash<std::string_view>{}(q.bytes) ^ (std::hash<int64_t>{}(q.time) * 0x9E3779B97F4A7C15ull);
}

// The key does not own its bytes: it is valid only while the node's record stays in place and
// unchanged.
CReceivedMessageQueue::Queued CReceivedMessageQueue::KeyOf(const ReceivedMessageNode& node) {
  return {node.MessageTime, std::string_view(reinterpret_cast<const char*>(node.Record.Bytes()), smsrec::kSize)};
}

void CReceivedMessageQueue::Clear() {
  // The indexes refer to nodes of matched_, so they are emptied before the nodes go.
  queued_.clear();
  firstOfTime_.clear();
  matched_.clear();
  unknown_.clear();
}

int CReceivedMessageQueue::Queue(const SmsRecord& record, int32_t storePosition, const CallEntry* entry,
                                 int64_t messageTime) {
  ReceivedMessageNode node;
  node.Record = record;
  node.StorePosition = storePosition;
  node.MessageTime = messageTime;
  if (!entry) {
    // Messages of unknown senders skip the repeat check and the time order.
    unknown_.push_back(std::move(node));
    return 1;
  }
  // Looking up with the local node's key is fine, as nothing keeps it.
  if (queued_.count(KeyOf(node))) return 0;
  node.EntryId = entry->LoggerId;
  node.Matched = true;
  const auto it = InsertByTime(matched_, firstOfTime_, messageTime, std::move(node));
  // The stored key must come from the node in the list: the local one was moved from and ends with
  // this call, whereas list nodes keep their address.
  queued_.insert(KeyOf(*it));
  return 1;
}

bool CReceivedMessageQueue::PopFront(ReceivedMessageNode& node) {
  if (!matched_.empty()) {
    // The front is the first node of the earliest time queued.
    const auto front = matched_.begin();
    // With times 10, 10, 20 the first pop moves the entry for 10 on to the second node, and the
    // second pop removes that entry, leaving 20 as the earliest.
    const auto next = std::next(front);
    if (next != matched_.end() && next->MessageTime == front->MessageTime)
      firstOfTime_.begin()->second = next;
    else
      firstOfTime_.erase(firstOfTime_.begin());
    // Must precede the move and the pop, because the erase hashes and compares the bytes still
    // held in the node.
    queued_.erase(KeyOf(*front));
    node = std::move(*front);
    matched_.pop_front();
    return true;
  }
  if (unknown_.empty()) return false;
  node = std::move(unknown_.front());
  unknown_.pop_front();
  return true;
}

// ---- messages read again --------------------------------------------------------------------

bool IsSameSeenMessage(const SmsRecord& a, const SmsRecord& b) { return SameMessageKey(a) == SameMessageKey(b); }

namespace {

SmsRecord RecordOf(const ReceivedMessage& m) { return SmsRecord::FromBytes(m.record.data()); }

}  // namespace

int IsRepeatedMessage(ChannelMessageState& state, const SmsRecord& record,
                      const std::function<void(int count)>& reportRepeat) {
  const ReceivedMessage* match = nullptr;
  // Only the previous session is searched, so two equal messages within one session do not count
  // as a repeat.
  for (const auto& seen : state.previousSeen)
    if (IsSameSeenMessage(RecordOf(seen), record)) {
      match = &seen;
      break;
    }
  ReceivedMessage node;
  std::memcpy(node.record.data(), record.Bytes(), smsrec::kSize);
  // A first reading counts 1, the second 2 and returns 1, and from the third on each reading is
  // reported too.
  node.repeatCount = match ? match->repeatCount + 1 : 1;
  state.currentSeen.push_back(node);
  if (match && node.repeatCount >= 3 && reportRepeat) reportRepeat(node.repeatCount);
  return match ? 1 : 0;
}

void ForgetSeenMessage(ChannelMessageState& state, const SmsRecord& record) {
  // By the repeat check's own key: the record may have changed since it was seen (its
  // source's uploaded bit set by the pass).
  for (ReceivedMessageList* list : {&state.previousSeen, &state.currentSeen})
    for (auto it = list->begin(); it != list->end(); ++it)
      if (IsSameSeenMessage(RecordOf(*it), record)) {
        list->erase(it);
        return;
      }
}

void RotateSeenLists(ChannelMessageState& state) {
  // A message not read in one session drops out here, and its count starts at 1 again if it comes
  // back.
  state.previousSeen = std::move(state.currentSeen);
  // A moved-from list has no guaranteed content, so it is emptied explicitly.
  state.currentSeen.clear();
}

}  // namespace dh
