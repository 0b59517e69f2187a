// The index of a named-record database held in memory between operations: its bytes, the
// live entries by key and the deleted ones by body length. It stands for the file only
// while the file is unchanged (same inode, size, change and modification times, to the
// nanosecond), which the caller checks under the index lock before each use; an entry
// found through it is read back from the file before it is trusted, so a change that
// slips past the times (two writes within one clock tick) costs a reload, never a
// wrong record. Lookups and the choice of a slot then take no scan of the index.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/named_record_format.h"

namespace dh {

class DbFile;

class IndexCache {
 public:
  // The cache of one index file (by its system path), shared by every store in the program.
  static IndexCache& For(const std::string& systemPath);
  // Drops every cache (tests that change files behind the store's back).
  static void ForgetAll();

  // Brings the cache in line with the open, locked index: reads the file whole when it
  // changed since the cache last saw it. False when it cannot be read or has no header.
  // *settled (when given) tells whether the caller may skip looking for a journal and trust
  // entries without reading them back: only when the file is unchanged since a look that
  // found no journal beside it and that came so long after the file's last change that a
  // later change could not have left its times as they were.
  bool Refresh(const DbFile& index, bool* settled = nullptr);
  // The caller, holding the lock of the look just made, found no journal: the cache
  // settles once the file's last change lies far enough behind that look.
  void NoJournalSeen();
  // After this program changed the file under its lock: the file as it now stands.
  void NoteWritten(const DbFile& index);
  void Invalidate() { valid_ = false; }

  const DbHeader& Header() const { return header_; }
  size_t Entries() const { return entries_; }
  // The end of the whole entries.
  int64_t End() const { return int64_t(kDbHeaderSize + entries_ * kIndexEntrySize); }
  const uint8_t* EntryBytes(int64_t pos) const { return bytes_.data() + pos; }
  IndexEntry Entry(int64_t pos) const;

  // The first live entry of the key (letter case aside), -1 when none.
  int64_t FindLive(const std::string& key) const;
  // The deleted entries whose body length is `length`, in index order; nullptr when none.
  const std::vector<int64_t>* DeletedOfLength(int32_t length) const;
  // Whether the entry at pos still reads in the file as the cache holds it (taken as so
  // while the cache is settled, unless `read` asks for the file's bytes all the same).
  bool Confirm(const DbFile& index, int64_t pos, bool read = false) const;
  bool Settled() const { return valid_ && settled_; }
  bool Valid() const { return valid_; }
  // The cache as it stands, or the file read afresh when the cache is not valid.
  bool Ensure(const DbFile& index) { return valid_ || Refresh(index); }

  // Records an entry written at pos (pos == End() appends one).
  void Put(int64_t pos, const uint8_t* entry);

  // The highest data file last seen (-1 unknown), kept with the index.
  int dataFileHint = -1;

 private:
  // A live entry's key as the lookups hold it: folded to upper case and packed into 8
  // bytes, the first character lowest (a key field holds at most 8 and stops at a zero).
  using PackedKey = uint64_t;
  // A slot of the table of live entries: the number of the entry (from 1, 0 for a free
  // slot) at the lowest position that holds its key live. The key is read from the
  // entry: four bytes a slot keep the table small, so a large index maps quickly.
  using LiveSlot = uint32_t;

  void Forget(int64_t pos);
  void Learn(int64_t pos) const;
  // Makes the lookups by key and by length from the entries, when they are not made yet:
  // one pass, with the table sized for every entry at once.
  void EnsureMapped() const;
  static PackedKey Pack(const uint8_t* keyField);
  // False for a key no key field can hold (too long, or with a zero in it).
  static bool Pack(const std::string& key, PackedKey& out);
  // The slot that holds the key, or the free slot where it would go.
  size_t SlotOf(PackedKey key) const;
  PackedKey KeyOf(LiveSlot slot) const;
  static int64_t PositionOf(LiveSlot slot) { return int64_t(kDbHeaderSize + (slot - 1) * kIndexEntrySize); }
  static LiveSlot SlotFor(int64_t pos) { return LiveSlot((size_t(pos) - kDbHeaderSize) / kIndexEntrySize + 1); }
  void AddLive(PackedKey key, int64_t pos) const;
  void RemoveLive(PackedKey key, int64_t pos) const;
  void SizeTable(size_t keys) const;

  bool valid_ = false;
  bool settled_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t size_ = -1;
  int64_t ctimeNs_ = 0;
  int64_t mtimeNs_ = 0;
  int64_t lookNs_ = 0;  // the clock at the last look
  std::vector<uint8_t> bytes_;
  DbHeader header_;
  size_t entries_ = 0;
  // Made from bytes_ at the first lookup after the file was read (EnsureMapped).
  mutable bool mapped_ = false;
  // The live entries by key: open addressing with linear probing, a power of two in size
  // and at most half full. A key that several live entries carry (a damaged or foreign
  // index) keeps its further positions, in order, in moreLive_.
  mutable std::vector<LiveSlot> live_;
  mutable size_t liveKeys_ = 0;
  mutable std::unordered_map<PackedKey, std::vector<int64_t>> moreLive_;
  // The deleted entries by body length, each list in index order.
  mutable std::map<int32_t, std::vector<int64_t>> deleted_;
};

}  // namespace dh
