#include "messages/sender_match.h"

#include <cctype>
#include <cstring>

#include "core/number_match.h"

namespace dh {

CallEntry* FindCallEntryForSender(const std::string& sender, int digitsCompared, const CallEntrySearch& search) {
  if (sender.empty() || !search) return nullptr;
  if (sender.find("ID-") != std::string::npos) {
    const std::string name = sender.size() > 3 ? sender.substr(3) : std::string();
    if (name.empty()) return nullptr;
    return search([&](const CallEntry& e) { return e.LoggerId == name; });
  }
  for (unsigned char c : sender)
    if (std::isalpha(c)) return nullptr;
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
    case 1: return !entry || entry->ModelCode != 70;
    default: return true;
  }
}

// ---- work lists ---------------------------------------------------------------------------

void CReceivedMessageQueue::Clear() {
  matched_.clear();
  unknown_.clear();
  cursor_ = matched_.end();
}

int CReceivedMessageQueue::Queue(const SmsRecord& record, int32_t storePosition, const CallEntry* entry,
                                 int64_t messageTime) {
  ReceivedMessageNode node;
  node.Record = record;
  node.StorePosition = storePosition;
  node.MessageTime = messageTime;
  if (!entry) {
    unknown_.push_back(std::move(node));
    return 1;
  }
  node.EntryId = entry->LoggerId;
  node.Matched = true;
  if (matched_.empty() || matched_.back().MessageTime < messageTime) {
    matched_.push_back(std::move(node));
    cursor_ = std::prev(matched_.end());
    return 1;
  }
  auto at = (cursor_ != matched_.end() && cursor_->MessageTime < messageTime) ? cursor_ : matched_.begin();
  while (at != matched_.end() && at->MessageTime < messageTime) ++at;
  for (auto same = at; same != matched_.end() && same->MessageTime == messageTime; ++same)
    if (same->Record == record) return 0;
  cursor_ = matched_.insert(at, std::move(node));
  return 1;
}

bool CReceivedMessageQueue::PopFront(ReceivedMessageNode& node) {
  std::list<ReceivedMessageNode>& from = matched_.empty() ? unknown_ : matched_;
  if (from.empty()) return false;
  if (&from == &matched_ && cursor_ == matched_.begin()) cursor_ = matched_.end();
  node = std::move(from.front());
  from.pop_front();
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
  for (const auto& seen : state.previousSeen)
    if (IsSameSeenMessage(RecordOf(seen), record)) {
      match = &seen;
      break;
    }
  ReceivedMessage node;
  std::memcpy(node.record.data(), record.Bytes(), smsrec::kSize);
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
  state.previousSeen = std::move(state.currentSeen);
  state.currentSeen.clear();
}

}  // namespace dh
