// The index cache's lookups (the first live entry of a key, the deleted entries of a body
// length) against a plain scan of the entries it holds: over a file with keys held by
// several entries, in either letter case, deleted entries of several lengths, and through
// a long run of entries written over and appended after the lookups were made.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/named_record_index.h"
#include "core/named_record_io.h"
#include "platform/bytes.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using Entry = std::array<uint8_t, kIndexEntrySize>;

Entry MakeEntry(const std::string& keyField, bool deleted, int32_t bodyLength) {
  Entry e{};
  std::memcpy(e.data(), keyField.data(), std::min(keyField.size(), kIndexKeyField));
  PutI32(e.data() + kIdxBodyLength, bodyLength);
  PutI32(e.data() + kIdxSlotLength, bodyLength);
  e[kIdxDeleted] = deleted ? 1 : 0;
  return e;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// The plain scan: every entry of the cache, in index order; the first live entry of each
// key (in capitals) and the deleted entries of a length.
std::map<std::string, int64_t> ScanLive(const IndexCache& c) {
  std::map<std::string, int64_t> first;
  for (int64_t p = int64_t(kDbHeaderSize); p < c.End(); p += int64_t(kIndexEntrySize)) {
    const uint8_t* e = c.EntryBytes(p);
    const std::string field(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), kIndexKeyField));
    if (e[kIdxDeleted] == 0) first.emplace(Upper(field), p);
  }
  return first;
}

std::vector<int64_t> ScanDeleted(const IndexCache& c, int32_t length) {
  std::vector<int64_t> out;
  for (int64_t p = int64_t(kDbHeaderSize); p < c.End(); p += int64_t(kIndexEntrySize)) {
    const uint8_t* e = c.EntryBytes(p);
    if (e[kIdxDeleted] != 0 && GetI32(e + kIdxBodyLength) == length) out.push_back(p);
  }
  return out;
}

// Keys: a few that many entries share, in mixed case, the empty key, a field filled to its
// last byte, bytes above 127, and many more that each appear about once (so the lookups
// grow and entries leave them in every order).
struct Keys {
  std::vector<std::string> shared = {"ab1", "AB2", "x", "", "ABCDEFGH", "\xE9t\xE9", "zz9"};
  std::vector<std::string> asked;
  std::mt19937 rng{20261214};

  Keys() {
    for (const std::string& k : shared) {
      asked.push_back(k);
      asked.push_back(Upper(k));
    }
    for (int i = 0; i < 600; ++i) asked.push_back("K" + std::to_string(i));
    // No entry can hold these.
    asked.push_back("ABCDEFGHI");
    asked.push_back(std::string("ab1\0", 4));
    asked.push_back(std::string("\0", 1));
  }
  std::string Pick() {
    if (rng() % 4 == 0) {
      std::string k = shared[rng() % shared.size()];
      return rng() % 2 ? Upper(k) : k;
    }
    return (rng() % 2 ? "K" : "k") + std::to_string(rng() % 600);
  }
  Entry RandomEntry() {
    static const int32_t lengths[] = {0, 10, 11, 500};
    return MakeEntry(Pick(), rng() % 3 == 0, lengths[rng() % 4]);
  }
};

void ExpectSameAsScan(const IndexCache& c, const Keys& keys, const std::string& when) {
  const std::map<std::string, int64_t> live = ScanLive(c);
  for (const std::string& k : keys.asked) {
    const auto it = live.find(Upper(k));
    ASSERT_EQ(c.FindLive(k), it == live.end() ? -1 : it->second) << when << ", key '" << k << "'";
  }
  for (int32_t len : {0, 10, 11, 500, 7}) {
    const std::vector<int64_t> want = ScanDeleted(c, len);
    const std::vector<int64_t>* got = c.DeletedOfLength(len);
    if (want.empty()) ASSERT_EQ(got, nullptr) << when << ", length " << len;
    else ASSERT_TRUE(got && *got == want) << when << ", length " << len;
  }
}

std::string IndexFile(std::vector<Entry> entries) {
  const auto h = BuildDbHeader("t", 4, 3, int32_t(kDbHeaderSize));
  std::string bytes(h.begin(), h.end());
  for (const Entry& e : entries) bytes.append(e.begin(), e.end());
  return bytes;
}

TEST(NamedRecordIndexTest, LookupsMatchAPlainScanThroughWritesAndReloads) {
  test::TempDir dir;
  const std::string path = dir / "t.idx";
  Keys keys;
  std::vector<Entry> first;
  for (int i = 0; i < 120; ++i) first.push_back(keys.RandomEntry());
  test::WriteFileBytes(path, IndexFile(first));

  IndexCache::ForgetAll();
  IndexCache& c = IndexCache::For(path);
  DbFile index;
  ASSERT_TRUE(index.Open(path, false, DbFile::kNone));
  ASSERT_TRUE(c.Refresh(index));
  ASSERT_EQ(c.Entries(), first.size());

  // Written before any lookup: the lookups, made later, see them.
  for (int i = 0; i < 50; ++i) {
    const Entry e = keys.RandomEntry();
    const int64_t at = keys.rng() % 4 == 0 ? c.End() : int64_t(kDbHeaderSize + (keys.rng() % c.Entries()) * kIndexEntrySize);
    c.Put(at, e.data());
  }
  ExpectSameAsScan(c, keys, "first lookups");

  // Written over (live to deleted and back, another key, another length) and appended.
  for (int step = 0; step < 3000; ++step) {
    const Entry e = keys.RandomEntry();
    const int64_t at = keys.rng() % 3 == 0 ? c.End() : int64_t(kDbHeaderSize + (keys.rng() % c.Entries()) * kIndexEntrySize);
    c.Put(at, e.data());
    if (step % 100 == 0) ExpectSameAsScan(c, keys, "after write " + std::to_string(step));
  }
  ExpectSameAsScan(c, keys, "after the writes");

  // Another program rewrote the file: read afresh, the lookups are made anew from it.
  std::vector<Entry> second;
  for (int i = 0; i < 150; ++i) second.push_back(keys.RandomEntry());
  index.Close();
  test::WriteFileBytes(path, IndexFile(second));
  ASSERT_TRUE(index.Open(path, false, DbFile::kNone));
  ASSERT_TRUE(c.Refresh(index));
  ASSERT_EQ(c.Entries(), second.size());
  ExpectSameAsScan(c, keys, "after the reload");
  IndexCache::ForgetAll();
}

}  // namespace
}  // namespace dh
