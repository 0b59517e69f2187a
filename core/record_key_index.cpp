#include "core/record_key_index.h"

#include <functional>

namespace dh {

namespace {
RecordKeyHash g_testHash = nullptr;
}  // namespace

void SetRecordKeyHashForTesting(RecordKeyHash hash) { g_testHash = hash; }

uint64_t RecordKeyIndex::Hash(std::string_view key) {
  return g_testHash ? g_testHash(key) : std::hash<std::string_view>{}(key);
}

void RecordKeyIndex::Add(uint64_t hash, int64_t place) {
  // At most three quarters full, so a walk soon meets an empty slot.
  if ((count_ + 1) * 4 > slots_.size() * 3) Resize(slots_.empty() ? 1024 : slots_.size() * 2);
  const uint32_t tag = Tag(hash);
  size_t i = HomeOfTag(tag);
  while (slots_[i].place != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = {tag, uint32_t(place + 1)};
  ++count_;
}

void RecordKeyIndex::Reserve(size_t count) {
  size_t slots = 1024;
  while (slots * 3 < count * 4) slots *= 2;
  if (slots > slots_.size()) Resize(slots);
}

void RecordKeyIndex::Resize(size_t slots) {
  std::vector<Slot> old(slots, Slot{});
  old.swap(slots_);
  if (count_ == 0) return;
  // From an empty slot on, once round: the places of one tag come in the order of their
  // walk, which is the order they were added in, and keep it in the new table.
  size_t start = 0;
  while (old[start].place != 0) ++start;
  for (size_t n = 0; n < old.size(); ++n) {
    const Slot& s = old[(start + n) & (old.size() - 1)];
    if (s.place == 0) continue;
    size_t i = HomeOfTag(s.tag);
    while (slots_[i].place != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = s;
  }
}

}  // namespace dh
