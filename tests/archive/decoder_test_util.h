// Builders of compressed download streams for the decoder tests: a prefix encoder made
// from the code table as the format describes it, and capture files in packet and
// record form.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/capture_file.h"
#include "core/archive_file.h"
#include "platform/bytes.h"
#include "tests/test_util.h"
#include "tools/sim_logger/core/prefix_code.h"

namespace dh::test {

using simlog::BitWriter;
using simlog::PrefixGroups;

// A packet-form capture file: data bytes in type-0 blocks, control packets between
// segments, and a last block.
class PacketFile {
 public:
  PacketFile& Data(const std::vector<uint8_t>& bytes, size_t perBlock = 255) {
    for (size_t at = 0; at < bytes.size(); at += perBlock) {
      size_t n = std::min(perBlock, bytes.size() - at);
      EncodeCaptureBlock(n > 255 ? kBlockVeryLong : kBlockData, address_, bytes.data() + at, n, out_);
      address_ += uint32_t(n);
    }
    return *this;
  }
  PacketFile& Control(uint8_t channel, uint8_t flags) {
    uint8_t d[4] = {channel, 0, flags, 0};
    EncodeCaptureBlock(kBlockRestart, address_++, d, 4, out_);
    return *this;
  }
  PacketFile& Raw(const std::vector<uint8_t>& block) {
    out_.insert(out_.end(), block.begin(), block.end());
    return *this;
  }
  PacketFile& Last() {
    uint8_t none = 0;
    EncodeCaptureBlock(kBlockLast, address_, &none, 0, out_);
    return *this;
  }
  void Write(const std::string& path) const { WriteFileBytes(path, std::string(out_.begin(), out_.end())); }

 private:
  std::vector<uint8_t> out_;
  uint32_t address_ = 0;
};

// A record-form capture file: 16 data bytes per Intel-HEX record, then an end record.
inline void WriteHexFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 16) {
    HexCaptureRecord r;
    r.count = uint8_t(std::min<size_t>(16, bytes.size() - at));
    r.address = uint16_t(at);
    r.type = kHexData;
    r.data.assign(bytes.begin() + long(at), bytes.begin() + long(at + r.count));
    uint8_t rec[kHexCaptureRecordSize];
    EncodeHexCaptureRecord(r, rec);
    out.append(reinterpret_cast<char*>(rec), sizeof rec);
  }
  HexCaptureRecord end;
  end.type = kHexEnd;
  uint8_t rec[kHexCaptureRecordSize];
  EncodeHexCaptureRecord(end, rec);
  out.append(reinterpret_cast<char*>(rec), sizeof rec);
  WriteFileBytes(path, out);
}

// The 16-bit samples of a channel file set, empty when there is none.
inline std::vector<uint16_t> ReadSamples16(const std::string& path) {
  CArchiveFile c;
  int64_t bytes = 0;
  if (c.GetKindSize(path, 4, &bytes) != 1) return {};
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  c.ReadSamples(path, 4, raw.data(), 2, 0, bytes / 2, 0);
  std::vector<uint16_t> out(static_cast<size_t>(bytes / 2));
  for (size_t i = 0; i < out.size(); ++i) out[i] = GetU16(&raw[i * 2]);
  return out;
}

}  // namespace dh::test
