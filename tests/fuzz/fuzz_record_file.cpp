// The record store on arbitrary file contents: sequential reads (cached and from the
// file), the tail repair, and additions never crash, and a record that was added is read
// back afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/record_file.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  if (size < 1) return 0;
  // The store's record length. No store keeps records of no bytes: a live header of
  // length 0 is all zeros, which is what a cut leaves past an unfinished append, and so
  // it ends the records.
  const uint32_t length = 1 + data[0] % 23;
  const bool append = (data[0] & 0x80) != 0;
  ++data;
  --size;
  const std::string& folder = dh::fuzz::Folder();
  if (!dh::fuzz::WriteFile(folder + "/store.dat", data, size)) return 0;

  dh::CRecordFile f("store.dat", folder.c_str());
  std::vector<uint8_t> body(length + 1);
  for (int cache : {0, 1}) {
    f.cacheEnabled = cache;
    int guard = 0;
    for (int64_t p = f.LoadAndReadFirst(body.data(), length); p >= 0 && guard < 100000;
         p = f.ReadNext(body.data(), length), ++guard) {
      if (p < 0 || uint64_t(p) > size) std::abort();
    }
  }
  // A record added now is found by the next read.
  std::vector<uint8_t> mark(length, 0x5A);
  if (length >= 4) std::memcpy(mark.data(), "MARK", 4);
  if (!f.AddOrReplace(mark.data(), length, append)) std::abort();
  bool found = false;
  f.cacheEnabled = 1;
  int guard = 0;
  for (int64_t p = f.LoadAndReadFirst(body.data(), length); p >= 0 && guard < 100000;
       p = f.ReadNext(body.data(), length), ++guard)
    if (std::memcmp(body.data(), mark.data(), length) == 0) found = true;
  f.Close();
  if (!found) std::abort();
  return 0;
}
