// Status files and requested-block records as outside input: the missing-data map over
// a channel's header and status files, and the status-range updates over what is there.
// The first input byte steers: bit 0 takes the rest as the two files as they stand
// (header file, then status file, split at the second byte's share); otherwise the rest
// lays out a well-formed header (interval, start time, requested-block records) and
// status words, so the map's own walks, the trimming of the records and the carrying of
// status between maps are reached. Bit 1 combines two channels.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/missing_data.h"
#include "platform/bytes.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace dh;

// Reads bytes off the input; zeros once it is used up.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t U8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
  int32_t I32() { return int32_t(uint32_t(U16()) | (uint32_t(U16()) << 16)); }
};

// A header that puts the requests near the map: intervals of a minute or more, starts
// within some 22 days either side and counts of 16 bits, so that a map stays at most
// about a hundred thousand words (a channel's largest map, tens of millions of words, is
// what the unit tests load; here it would only slow every input down).
void WriteStructured(Input& in, const std::string& header, const std::string& status) {
  CArchiveFile c;
  uint8_t hms[3] = {uint8_t(in.U8() % 60), uint8_t(1 + in.U8() % 59), uint8_t(in.U8() % 3)};
  c.WriteBlock(header, 'A', 31, hms, 3, 1, true);
  const int64_t start = 1700000000 + int64_t(in.U16()) * 60;
  // Now and then no start block: the records' times then stay as the bytes make them.
  const bool hasStart = in.U8() != 0;
  if (hasStart) {
    PackedTime p = CLoggerIdCodec::SecondsToPackedTime(start);
    c.WriteBlock(header, 'B', 0, p.data(), 6, 1, true);
  }
  const int records = in.U8() % 32;
  for (int i = 0; i < records; ++i) {
    uint8_t payload[kRequestedBlockSize];
    for (uint8_t& b : payload) b = in.U8();
    if (hasStart) {
      PackedTime p = CLoggerIdCodec::SecondsToPackedTime(start + int64_t(int16_t(GetU16(payload))) * 60);
      std::copy(p.begin(), p.end(), payload);
      PutI32(payload + 6, int32_t(GetU16(payload + 6)) - 256);
    }
    c.WriteBlock(header, 'A', '0', payload, kRequestedBlockSize, 1, false);
  }
  const size_t words = in.U8() * 4u;
  std::vector<uint8_t> raw(words * 2);
  for (uint8_t& b : raw) b = in.U8();
  if (words) c.WriteSampleBlocks(status, (in.U8() & 1) ? 84 : 4, raw.data(), 2, int64_t(words), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseVirtualTime();
  if (size < 2 || size > 4096) return 0;
  fuzz::ClearFolder();
  const std::string& folder = fuzz::Folder();
  const uint8_t control = data[0];
  const std::string header = FormatChannelFileName(folder, 'A', 'H', 1, 12);
  const std::string status = FormatChannelFileName(folder, 'A', 'S', 1, 12);
  Input in{data + 2, size - 2};
  if (control & 1) {
    const size_t split = std::min(in.n, size_t(data[1]) * in.n / 255);
    fuzz::WriteFile(header, in.p, split);
    fuzz::WriteFile(status, in.p + split, in.n - split);
    in.p += in.n;
    in.n = 0;
  } else {
    WriteStructured(in, header, status);
  }
  if (control & 2) {
    // A second channel whose status file is the input as it stands.
    fuzz::WriteFile(FormatChannelFileName(folder, 'A', 'S', 2, 12), data, size);
  }

  const uint8_t flags[2] = {1, uint8_t(control & 2 ? 1 : 0)};
  CMissingDataMap map(header, -1, 1, (control & 2) ? flags : nullptr, 2);
  GapList gaps = map.TakeList();
  ReadStatusWords(status);
  // Files as they stand may hold requests of any size: one map of them is enough.
  const bool raw = control & 1;

  // Updates over the files as they are, with ranges the input chooses.
  const int64_t first = int64_t(data[1]) * 3 - 16;
  const int64_t count = (control >> 2) * 5;
  SetStatusRange(folder, 'A', 0, 12, first, count, uint16_t(control | 1), control & 4, control & 8, control);
  FillStatusRange(folder, 'A', 0, 12, first + 7, count, uint16_t(data[1]), control & 8, control);
  if (raw) return 0;
  CMissingDataMap reloaded(header, -1);
  const int64_t from = reloaded.Start() + int64_t(data[1]) * reloaded.Interval();
  reloaded.TrimRequests(from, from + count * 60, 1);
  CMissingDataMap other(header, 60);
  reloaded.ApplyReceived(from, from + count * 900, other);
  return 0;
}
