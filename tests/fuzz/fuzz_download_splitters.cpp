// Captured downloads as outside input: every splitter over a crafted capture file, with
// download values and channel switches taken from the input. The first bytes steer: the
// splitter, the completeness flag, the channel switches, then B, R, T, K and A as 16-bit
// values; the rest is the capture file, laid out as blocks or Intel-HEX records when the
// splitter reads those (bit 7 of the first byte) or as it stands.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/capture_file.h"
#include "comms/download_store.h"
#include "core/logger_record.h"
#include "platform/bytes.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

// Each step of 41 input bytes gives up to 40 data bytes and one that picks the type. Addresses
// count data only: 100 input bytes make blocks of 40, 40 and 18 at addresses 0, 40 and 80, then
// the closing block at 98.
std::vector<uint8_t> AsBlocks(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  uint32_t address = 0;
  for (size_t at = 0; at < n; at += 41) {
    const size_t len = std::min<size_t>(40, n - at);
    // The length test comes first, because a final block has no type byte after it to read.
    const uint8_t type = at + len < n && (p[at + len] & 1) ? dh::kBlockLong : dh::kBlockData;
    dh::EncodeCaptureBlock(type, address, p + at, len, out);
    address += uint32_t(len);
  }
  dh::EncodeCaptureBlock(dh::kBlockLast, address, nullptr, 0, out);
  return out;
}

// Here the type byte comes before its data, up to 32 bytes. Addresses are input offsets with the
// type bytes counted, so the second record starts at 33, not 32.
std::vector<uint8_t> AsHexRecords(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < n; at += 33) {
    dh::HexCaptureRecord r;
    r.type = (p[at] & 7) == 7 ? dh::kHexExtended : dh::kHexData;
    r.address = uint16_t(at);
    // Cannot wrap below zero, as the loop keeps at below n; a lone type byte gives an empty
    // record.
    const size_t len = std::min<size_t>(32, n - at - 1);
    r.data.assign(p + at + 1, p + at + 1 + len);
    r.count = uint8_t(len);
    uint8_t raw[dh::kHexCaptureRecordSize];
    if (dh::EncodeHexCaptureRecord(r, raw)) out.insert(out.end(), raw, raw + sizeof raw);
  }
  return out;
}

}  // namespace

// Makes no checks of its own on the results, so a fault shows only as a crash or a sanitizer
// report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  // Three steering bytes and five 16-bit values make 13, so the reads below stay inside the input;
  // the capture part may be empty.
  if (size < 13 || size > 2000) return 0;
  dh::fuzz::ClearFolder();
  const std::string& folder = dh::fuzz::Folder();
  // The same byte also carries the shaping bit, so 0x83, which is 131, picks splitter 5 with
  // shaped input.
  const int which = data[0] % 9;
  const bool shaped = data[0] & 0x80;
  const int complete = data[1] & 1;
  uint8_t enabled[64] = {};
  for (int i = 0; i < 8; ++i) enabled[i] = (data[2] >> i) & 1;
  // The eight switches repeat over all 64 channels: 0x05 enables 0, 2, 8, 10 and so on up to 58.
  for (int i = 8; i < 64; ++i) enabled[i] = enabled[i % 8];

  dh::CallEntry entry;
  entry.LoggerId = "__12_34";
  entry.LoggerFolder = folder;
  entry.ArchiveNumber = 1;
  entry.FoundArchiveNumber = 1;
  entry.LoggingInterval = 900;
  dh::DownloadValues values;
  values.byteCount = dh::GetI16(data + 3);
  values.requestedBytes = dh::GetI16(data + 5);
  values.sampleTotal = dh::GetI16(data + 7);
  values.skipBytes = dh::GetI16(data + 9);
  values.startAddress = dh::GetU16(data + 11);
  const uint8_t* rest = data + 13;
  const size_t n = size - 13;
  const bool packets = which <= 2 || which >= 6;
  std::vector<uint8_t> file = !shaped ? std::vector<uint8_t>(rest, rest + n)
                              : packets ? AsBlocks(rest, n)
                                        : AsHexRecords(rest, n);
  dh::fuzz::WriteFile(folder + "/capture.tmp", file);

  std::vector<uint8_t> record(dh::lrec::kSize, 0);
  // The set-up copy and header are taken from the same bytes as the capture, and are shorter than
  // 80 and 426 when the input is.
  std::vector<uint8_t> setup(rest, rest + std::min<size_t>(n, 80));
  std::vector<uint8_t> header(rest, rest + std::min<size_t>(n, 426));
  const dh::CArchiveWriter writer(0, "Min", "Max", "Avg", "SD");
  dh::DownloadStoreContext c;
  // The context holds pointers to these locals, so they must outlive the store.
  c.entry = &entry;
  c.values = &values;
  c.loggerRecord = &record;
  c.setupCopy = &setup;
  c.header = header;
  c.modelCode = 56;
  c.capturePath = folder + "/capture.tmp";
  c.writer = &writer;
  c.reportProblem = [](const std::string&) {};
  dh::CDownloadStore store(c);
  int32_t counts[64] = {};
  // The completeness flag reaches only splitters 0 to 4; the others are passed 1.
  switch (which) {
    case 0: store.StoreDownload8Ch(counts, enabled, complete); break;
    case 1: store.StoreDownload16Ch(counts, enabled, complete); break;
    case 2: store.StoreDownload2Ch(counts, enabled, complete); break;
    case 3: store.StoreDownload7Ch(counts, enabled, complete); break;
    case 4: store.StoreTaggedDownload2Ch(counts, enabled, complete); break;
    case 5: store.StoreType49Download(counts, enabled, 1); break;
    case 6: store.StoreCompressedDownload8Ch(counts, enabled, 1); break;
    case 7: store.StoreCompressedDownload40Ch(counts, enabled, 1); break;
    default: store.StoreCompressedDownload1Ch(counts, enabled, 1); break;
  }
  return 0;
}
