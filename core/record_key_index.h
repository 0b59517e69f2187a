// Where the live records of a record file stand, by a hash of their keys, for the adds of a
// batch (core/record_file.h): a key is found without walking the store. The index keeps
// only hashes and places, eight bytes a record (a store of tens of thousands of records
// costs a few hundred kilobytes, not a copy of the store); whether the record at a place
// really has the key is asked of the caller, who reads it from the file. So two keys that
// share a hash are two records, and a key is never taken for another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dh {

class RecordKeyIndex {
 public:
  static uint64_t Hash(std::string_view key);

  // The first place added with the hash for which holds(place) is true (the record there
  // has the key), -1 when there is none.
  template <class Holds>
  int64_t Find(uint64_t hash, Holds&& holds) const {
    if (slots_.empty()) return -1;
    const uint32_t tag = Tag(hash);
    for (size_t i = HomeOfTag(tag);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.place == 0) return -1;
      if (s.tag == tag && holds(int64_t(s.place - 1))) return int64_t(s.place - 1);
    }
  }
  // Adds a record's place (below 2^31, as every place in a record file). A key added again
  // is found at the place it was first added with.
  void Add(uint64_t hash, int64_t place);
  // Room for count records, taken at once rather than as they come.
  void Reserve(size_t count);
  size_t Size() const { return count_; }

 private:
  struct Slot {
    uint32_t tag = 0;    // the hash's high half: places of other keys are mostly passed over unread
    uint32_t place = 0;  // place + 1; 0 an empty slot
  };
  static uint32_t Tag(uint64_t hash) { return uint32_t(hash >> 32); }
  // The slot a tag's walk starts at: from the tag alone, so the table can grow.
  size_t HomeOfTag(uint32_t tag) const {
    tag ^= tag >> 16;
    tag *= 0x85EBCA6Bu;
    tag ^= tag >> 13;
    tag *= 0xC2B2AE35u;
    tag ^= tag >> 16;
    return size_t(tag) & (slots_.size() - 1);
  }
  void Resize(size_t slots);  // a power of two

  // Open addressing with linear probing; nothing is taken out, so a walk from a hash's home
  // meets its places in the order they were added, before the first empty slot.
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// Tests make keys share a hash (every key the same one, say); null restores the ordinary
// hash. Set only while no index is alive.
using RecordKeyHash = uint64_t (*)(std::string_view key);
void SetRecordKeyHashForTesting(RecordKeyHash hash);

}  // namespace dh
