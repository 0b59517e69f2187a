// The simulated logger's compression, by hand-worked bytes, and against the program's
// decoder: what the logger encodes must come back as the samples it logged.
#include <gtest/gtest.h>

#include "archive/capture_file.h"
#include "archive/decoder.h"
#include "core/archive_file.h"
#include "tests/test_util.h"
#include "tools/sim_logger/core/sample_encoder.h"
#include "tools/sim_logger/logged_memory.h"

namespace dh {
namespace {

using simlog::Bytes;

TEST(SimCompressed, EncodedBytesByHand) {
  const struct {
    const char* name;
    std::vector<uint16_t> samples;
    Bytes bytes;
  } cases[] = {
      {"a value, then steps of +1 and -1", {0x1234, 0x1235, 0x1234}, {0x60, 0x34, 0x12, 0x01, 0xFF}},
      {"marker and escape as value bytes", {0x3060}, {0x60, 0x30, 0x70, 0x30, 0x40}},
      {"steps of +48 and +96 escaped", {0, 48, 144}, {0x60, 0, 0, 0x30, 0x40, 0x30, 0x70}},
      {"largest steps", {1000, 1127, 999}, {0x60, 0xE8, 0x03, 0x7F, 0x80}},
      {"a step too large goes as a value", {1000, 1128}, {0x60, 0xE8, 0x03, 0x60, 0x68, 0x04}},
      {"three equal steps and a count of 0", {0x107, 0x107, 0x107, 0x107}, {0x60, 7, 1, 0, 0, 0, 0}},
      {"five equal steps: three and 2", std::vector<uint16_t>(6, 0x107), {0x60, 7, 1, 0, 0, 0, 2}},
      // 260 zero steps: three and 255, then two more that start afresh.
      {"a run longer than one count", std::vector<uint16_t>(261, 0x109), {0x60, 9, 1, 0, 0, 0, 255, 0, 0}},
      // The value's high byte 0 and three zero steps make one run of four.
      {"a run across a value", {7, 7, 7, 7}, {0x60, 7, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(simlog::EncodeSeries(c.samples), c.bytes);
  }
}

// The record form of a download after a 224-byte header, as the program captures it.
void WriteRecordCapture(const std::string& path, const Bytes& stream) {
  Bytes all(224, 0xAA);
  all.insert(all.end(), stream.begin(), stream.end());
  std::string file;
  for (size_t i = 0; i < all.size(); i += 32) {
    HexCaptureRecord r;
    r.count = uint8_t(std::min<size_t>(32, all.size() - i));
    r.address = uint16_t(i);
    r.data.assign(all.begin() + long(i), all.begin() + long(i + r.count));
    uint8_t raw[kHexCaptureRecordSize];
    ASSERT_TRUE(EncodeHexCaptureRecord(r, raw));
    file.append(reinterpret_cast<char*>(raw), sizeof raw);
  }
  HexCaptureRecord end;
  end.type = kHexEnd;
  uint8_t raw[kHexCaptureRecordSize];
  ASSERT_TRUE(EncodeHexCaptureRecord(end, raw));
  file.append(reinterpret_cast<char*>(raw), sizeof raw);
  test::WriteFileBytes(path, file);
}

TEST(SimCompressed, ProgramDecoderReadsTheLoggedSeries) {
  test::TempDir dir;
  simlog::LoggedState s;
  s.model = 53;
  s.channelsOn = 1;
  simlog::LoggedMemory memory(s);
  memory.LogScans(300);
  std::vector<uint16_t> samples;
  for (int16_t v : memory.Logged()[0]) samples.push_back(uint16_t(v));
  const std::string capture = dir / "capture.tmp";
  WriteRecordCapture(capture, simlog::EncodeSeries(samples));
  std::vector<int32_t> counts;
  int channels = 0;
  EXPECT_EQ(DecodeDownloadFile(capture, dir.path(), 'T', 1, 0, 224, kDecodeByteStream, 0, &counts, &channels, 0), 300);
  CArchiveFile f;
  std::vector<int16_t> got(300);
  ASSERT_EQ(f.ReadSamples(FormatChannelFileName(dir.path(), 'T', 'D', 1, 1), 4, got.data(), 2, 0, 300, 0), 300);
  EXPECT_EQ(got, memory.Logged()[0]);
}

}  // namespace
}  // namespace dh
