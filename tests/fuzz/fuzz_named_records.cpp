// Feeds crafted index, description and data files to the named-record store: keyed
// reads, iteration, a replacing write and a delete must never read or write past what
// the files hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/named_record_format.h"
#include "core/named_record_store.h"
#include "platform/bytes.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

// Splits the input into parts, each led by a 16-bit length.
std::string Take(const uint8_t*& p, size_t& n) {
  if (n < 2) {
    std::string rest(reinterpret_cast<const char*>(p), n);
    p += n;
    n = 0;
    return rest;
  }
  size_t len = dh::GetU16(p);
  p += 2;
  n -= 2;
  if (len > n) len = n;
  std::string part(reinterpret_cast<const char*>(p), len);
  p += len;
  n -= len;
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  const std::string& folder = dh::fuzz::Folder();

  // The in-memory parsers on the raw input.
  dh::DbHeader h;
  dh::ParseDbHeader(data, size, h);
  (void)h.Version();
  dh::IndexEntry e;
  dh::ParseIndexEntry(data, size, e);
  const uint8_t* body = nullptr;
  size_t bodyLength = 0;
  if (size > 2) dh::ExtractBody(data, size, dh::GetU16(data), -1, &body, &bodyLength);

  // The same bytes as a database on disk.
  dh::fuzz::ClearFolder();
  const uint8_t* p = data;
  size_t n = size;
  const std::string idx = Take(p, n);
  const std::string nmx = Take(p, n);
  const std::string dat = Take(p, n);
  const std::string dat1(reinterpret_cast<const char*>(p), n);
  dh::fuzz::WriteFile(folder + "/db.idx", idx);
  dh::fuzz::WriteFile(folder + "/db.nmx", nmx);
  dh::fuzz::WriteFile(folder + "/db.000", dat);
  if (!dat1.empty()) dh::fuzz::WriteFile(folder + "/db.001", dat1);

  dh::CNamedRecordStore store(folder, "db");
  store.SetStampOnWrite(false);
  std::vector<uint8_t> buffer(4096);
  std::vector<std::string> keys;
  std::string key;
  for (int r = store.LoadAll(buffer.data(), buffer.size(), nullptr, &key); r == dh::kIterRecord;
       r = store.ReadNextCached(buffer.data(), buffer.size(), nullptr, &key))
    keys.push_back(key);
  // Keys straight from the index too, live or not.
  for (size_t off = dh::kDbHeaderSize; off + dh::kIndexEntrySize <= idx.size() && keys.size() < 8;
       off += dh::kIndexEntrySize) {
    dh::ParseIndexEntry(reinterpret_cast<const uint8_t*>(idx.data()) + off, dh::kIndexEntrySize, e);
    if (!e.key.empty()) keys.push_back(e.key);
  }
  for (const auto& k : keys) {
    std::vector<uint8_t> v;
    store.Read(k, v);
    store.Read(k, buffer.data(), buffer.size());
  }
  const std::vector<uint8_t> rec(keys.size() % 3 == 0 ? 40 : 300, 0x5A);
  const std::string target = keys.empty() ? std::string("FUZZ") : keys.front();
  store.Write(rec.data(), rec.size(), target, "fuzz", true, false);
  if (keys.size() > 1) store.Delete(keys[1]);
  int version, current, w1, w2;
  store.ReadHeader(&version, &current, &w1, &w2);
  for (int r = store.LoadAll(buffer.data(), buffer.size()); r == dh::kIterRecord;
       r = store.ReadNextCached(buffer.data(), buffer.size())) {
  }
  return 0;
}
