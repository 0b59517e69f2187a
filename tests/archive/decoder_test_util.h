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

namespace dh::test {

// Codes by group, slot order, written out from the format's table.
inline std::vector<std::vector<int>> PrefixGroups() {
  auto run = [](std::vector<int>& g, int first, int last) {
    int step = first <= last ? 1 : -1;
    for (int v = first;; v += step) {
      g.push_back(v);
      if (v == last) break;
    }
  };
  std::vector<std::vector<int>> g(8);
  g[0] = {0x00, 0x01};
  g[1] = {0xFF, 0xFE};
  g[2] = {0x02, 0x03, 0xFD, 0xFC};
  run(g[3], 0x04, 0x07), run(g[3], 0xFB, 0xF8);
  run(g[4], 0x08, 0x0F), g[4].push_back(0x60), run(g[4], 0xF7, 0xF1);
  run(g[5], 0x10, 0x1F), run(g[5], 0xF0, 0xE1);
  run(g[6], 0x20, 0x3F), run(g[6], 0xE0, 0xC1);
  run(g[7], 0x40, 0x5F), run(g[7], 0xC0, 0xA1), run(g[7], 0x61, 0x80), run(g[7], 0xA0, 0x82);
  g[7].push_back(-1);  // escape
  return g;
}

class BitWriter {
 public:
  void Put(uint32_t bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      cur_ = uint8_t((cur_ << 1) | ((bits >> i) & 1));
      if (++used_ == 8) Flush();
    }
  }
  // One byte through the prefix code.
  void Code(uint8_t byte) {
    if (byte == 0x81) {
      Escape();
      Put(0, 1);
      return;
    }
    auto groups = PrefixGroups();
    for (int g = 0; g < 8; ++g) {
      for (size_t s = 0; s < groups[size_t(g)].size(); ++s) {
        if (groups[size_t(g)][s] == byte) {
          Put(uint32_t(g), 3);
          Put(uint32_t(s), g == 0 ? 1 : g);
          return;
        }
      }
    }
  }
  void EndMark() {
    Escape();
    Put(1, 1);
  }
  // Pads the last byte with zeros.
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> out = out_;
    if (used_) out.push_back(uint8_t(cur_ << (8 - used_)));
    return out;
  }

 private:
  void Escape() {
    Put(7, 3);
    Put(127, 7);
  }
  void Flush() {
    out_.push_back(cur_);
    cur_ = 0;
    used_ = 0;
  }
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int used_ = 0;
};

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
