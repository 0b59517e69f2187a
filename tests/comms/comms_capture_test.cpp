// Capture files: the records a plain Intel-HEX download leaves, and the readers the
// download steps use on them.
#include <gtest/gtest.h>

#include "archive/capture_file.h"
#include "comms/frame_codecs.h"
#include "tests/comms/comms_fake_port.h"

using namespace dh;
using namespace dh::test;

namespace {

// Sends Intel-HEX text through a link on a fake port and checks the end result and the two capture
// files, then tests the capture readers on files built by hand. HexText makes the record lines; a
// port callback says them once the request has been written, and RunToEnd drives the link until
// the request ends. The second capture path then holds the text as received and the first holds
// fixed-size records, which ReadHexCapture turns back into data. The reader tests need no link:
// they encode records or blocks, write them to a temporary folder and read them back.
std::string HexText(const std::vector<uint8_t>& data, uint16_t address, bool end) {
  std::string s;
  for (const std::string& r : BuildHexRecordTexts(data.data(), data.size(), end, address, 0, false)) s += r + "\r\n";
  return s;
}

// The step of 7 is odd, so values repeat only after 256 bytes and a shifted or lost piece shows up
// in the comparison. Byte 36 is 255 and byte 37 wraps to 6.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

}  // namespace

// The port index fills the first two of the four digits: 11 gives 1100.
TEST(CaptureNames, FromPortIndex) {
  EXPECT_EQ(CaptureFileName1(0), "coma0000.tmp");
  EXPECT_EQ(CaptureFileName2(11), "comn1100.tmp");
}

TEST(HexDownload, PlainReceiveConvertsRecords) {
  LinkHarness h;
  const auto data = Pattern(100);
  std::string text = HexText(data, 0, true);
  // The end record comes split over two reads.
  const size_t cut = text.size() - 10;
  // The end record with its line end is 13 characters, so cutting 10 from the end leaves ":00" in
  // the first piece and "000001FF" with the line end in the second.
  h.port->onWrite = [&](FakePort& p) {
    if (p.written == "DL\r") {
      p.Say(text.substr(0, cut));
      p.Say(text.substr(cut));
    }
  };
  // Must come before StartRequest: the port answers only to "DL" followed by a carriage return,
  // while the tests that leave this out wait for a bare "DL".
  h.link.SetCrMode(1);
  RequestRecord r;
  r.type = 0;
  r.expectedTotal = 100;
  h.link.StartRequest("DL", 0, 0, r, 0, 5, -1, 0, 0, 0, 0, false, false);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, 0);
  // Counts data bytes, not the characters of the record text.
  EXPECT_EQ(h.link.ByteTotal(), 100);
  const std::string raw = ReadFileBytes(h.link.CapturePath2());
  EXPECT_NE(raw.find(":00000001FF"), std::string::npos);
  std::vector<uint8_t> back(100);
  EXPECT_EQ(h.link.ReadHexCapture(back.data(), back.size(), true), 0);
  EXPECT_EQ(back, data);
  // Five 42-byte records: four data records and the end record.
  EXPECT_EQ(ReadFileBytes(h.link.CapturePath1()).size(), 5 * kHexCaptureRecordSize);
}

TEST(HexDownload, EndRecordCutShortIsCompletedInCapture) {
  LinkHarness h;
  const auto data = Pattern(10);
  // The text stops after the end record's first three characters, with no line end, and nothing
  // more is sent.
  std::string text = HexText(data, 0, false) + ":00";
  h.port->onWrite = [&](FakePort& p) {
    if (p.written == "DL") p.Say(text);
  };
  RequestRecord r;
  h.link.StartRequest("DL", 0, 0, r, 0, 5, -1, 0, 0, 0, 0, false, false);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, 0);
  const std::string raw = ReadFileBytes(h.link.CapturePath2());
  // The missing "000001FF" has been added to the raw capture, so a reader that insists on an end
  // record accepts the file.
  EXPECT_EQ(raw.substr(raw.size() - 11), ":00000001FF");
  std::vector<uint8_t> back(10);
  EXPECT_EQ(h.link.ReadHexCapture(back.data(), back.size(), true), 0);
  EXPECT_EQ(back, data);
}

TEST(HexDownload, RepeatsBadChecksumsAndOverlongRecords) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> mangle;
    int result;
    // Excludes the end record, which the size check adds back as one more.
    size_t records;  // data records kept
  };
  const auto data = Pattern(64);
  const std::string good = HexText(data, 0, false);
  // The +1 keeps the line feed with the first record, so the two pieces can be joined again in any
  // order.
  const std::string first = good.substr(0, good.find('\n') + 1);
  const std::string second = good.substr(first.size());
  const Case cases[] = {
      {"clean", [](const std::string& s) { return s; }, 0, 2},
      {"repeat", [&](const std::string&) { return first + second + second; }, 1, 2},
      {"bad checksum",
       [&](const std::string&) {
         // Position 12 is a digit of the second data byte, after the colon, count, address and
         // type. Choosing between '0' and 'F' makes sure the digit really changes while the
         // checksum stays as it was.
         std::string b = second;
         b[12] = b[12] == 'F' ? '0' : 'F';
         return first + b;
       },
       2, 1},
      {"overlong", [&](const std::string&) { return first + ":FF0020" + std::string(600, '0') + "\r\n"; }, 2, 1},
      {"gap", [&](const std::string&) { return first + HexText(Pattern(32), 0x0045, false); }, 4, 1},
  };
  for (const Case& c : cases) {
    LinkHarness h;
    // The mangled text carries no end record of its own, so each case gets one here and the
    // transfer can finish whatever came before.
    const std::string text = c.mangle(good) + ":00000001FF\r\n";
    h.port->onWrite = [&](FakePort& p) {
      if (p.written == "DL") p.Say(text);
    };
    RequestRecord r;
    r.expectedTotal = 64;
    h.link.StartRequest("DL", 0, 0, r, 0, 5, -1, 0, 0, 0, 0, false, false);
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, c.result) << c.name;
    // A refused or repeated record leaves nothing in this file: the repeat case sends three data
    // records and keeps two, so it holds 3 * 42 = 126 bytes, like the clean one.
    EXPECT_EQ(ReadFileBytes(h.link.CapturePath1()).size(), (c.records + 1) * kHexCaptureRecordSize) << c.name;
  }
}

TEST(CaptureReaders, HexCaptureSkipsRepeatsAndNeedsEnd) {
  TempDir dir;
  const std::string path = dir / "coma0000.tmp";
  std::string bytes;
  // Appends to the same byte string on each call, so the file has to be written again before a
  // reader sees the new record. A failed ASSERT in here leaves only the lambda, not the test.
  auto add = [&](uint8_t count, uint16_t address, uint16_t type, uint8_t fill) {
    HexCaptureRecord r;
    r.count = count;
    r.address = address;
    r.type = type;
    r.data.assign(count, fill);
    uint8_t b[kHexCaptureRecordSize];
    ASSERT_TRUE(EncodeHexCaptureRecord(r, b));
    bytes.append(reinterpret_cast<char*>(b), sizeof b);
  };
  add(4, 0, 0, 'a');
  add(4, 0, 0, 'a');  // captured twice
  add(3, 4, 0, 'b');
  WriteFileBytes(path, bytes);
  uint8_t out[7];
  // The repeat at address 0 is dropped, so 4 + 3 bytes fill the 7 asked for.
  EXPECT_EQ(ReadHexCapture(path, out, 7, false), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 7), "aaaabbb");
  EXPECT_EQ(ReadHexCapture(path, out, 7, true), 255);  // no end record
  add(0, 0, 1, 0);
  WriteFileBytes(path, bytes);
  EXPECT_EQ(ReadHexCapture(path, out, 7, true), 0);
  uint8_t more[8];
  EXPECT_EQ(ReadHexCapture(path, more, 8, true), 255);  // not enough data
  uint8_t cut[5];
  EXPECT_EQ(ReadHexCapture(path, cut, 5, false), 0);  // a record past the end is cut
  // A damaged count field is passed over, never copied.
  bytes[42 * 2] = char(200);
  WriteFileBytes(path, bytes);
  // The damaged record is the third, at byte 84. Without its 3 bytes only 4 of 7 are there, which
  // fails even though no end record is asked for.
  EXPECT_EQ(ReadHexCapture(path, out, 7, false), 255);
  HexCaptureRecord big;
  big.count = 34;
  big.data.assign(34, 0);
  uint8_t b[kHexCaptureRecordSize];
  // A count of 34 is more than a capture record takes, so encoding refuses it.
  EXPECT_FALSE(EncodeHexCaptureRecord(big, b));
  EXPECT_EQ(ReadCaptureRaw(dir / "nothing", out, 1), 255);
}

TEST(CaptureReaders, BlocksWithHeaderAndSpill) {
  TempDir dir;
  const std::string path = dir / "comn0000.tmp";
  std::vector<uint8_t> file;
  std::vector<uint8_t> head(12, 'H');
  std::vector<uint8_t> a(20, 'a'), b(300, 'b');
  ASSERT_TRUE(EncodeCaptureBlock(kBlockData, 0, head.data(), head.size(), file));
  ASSERT_TRUE(EncodeCaptureBlock(kBlockData, 0, head.data(), head.size(), file));  // repeat: skipped
  ASSERT_TRUE(EncodeCaptureBlock(kBlockData, 12, a.data(), a.size(), file));
  ASSERT_TRUE(EncodeCaptureBlock(kBlockLong, 32, b.data(), b.size(), file));
  EXPECT_FALSE(EncodeCaptureBlock(kBlockData, 0, b.data(), b.size(), file));  // 300 > 255
  // Copied before the last block is added, to serve later as a capture that broke off.
  std::vector<uint8_t> withoutEnd = file;
  // The address follows on from the data: 12 + 20 + 300 = 332.
  ASSERT_TRUE(EncodeCaptureBlock(kBlockLast, 332, nullptr, 0, file));
  WriteFileBytes(path, std::string(file.begin(), file.end()));
  // Five blocks, one of them long, which also shows that the refused 300-byte block added nothing
  // to the file.
  EXPECT_EQ(file.size(), 3 * kBlockShortSize + kBlockLongSize + kBlockShortSize);
  std::vector<uint8_t> out(320);
  // The 12 header bytes are left out of the output, so 20 + 300 bytes fill the 320 exactly.
  CaptureBytesResult r = ReadCaptureBytes(path, out.data(), out.size(), true, true, nullptr, 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[19], 'a');
  EXPECT_EQ(out[20], 'b');
  EXPECT_EQ(out[319], 'b');
  std::vector<uint8_t> part(100), spill(500);
  r = ReadCaptureBytes(path, part.data(), part.size(), false, true, spill.data(), spill.size());
  EXPECT_EQ(r.code, 0);
  // The 320 data bytes fill the 100 of part, and the other 220 go to the spill buffer.
  EXPECT_EQ(r.spilled, 220u);
  EXPECT_EQ(ReadCaptureBytes(path, part.data(), part.size(), true, true, nullptr, 0).code, 255);  // not exact
  WriteFileBytes(path, std::string(withoutEnd.begin(), withoutEnd.end()));
  // All 320 data bytes are present here, so the failure comes from the missing last block alone.
  EXPECT_EQ(ReadCaptureBytes(path, out.data(), out.size(), false, true, nullptr, 0).code, 255);  // no last block
  // A block whose count says more than it holds is cut to its record.
  std::vector<uint8_t> bad;
  ASSERT_TRUE(EncodeCaptureBlock(kBlockData, 0, a.data(), a.size(), bad));
  // Both count bytes are set, so the block claims 65535 bytes where 20 were stored.
  bad[5] = 0xFF;
  bad[6] = 0xFF;
  EXPECT_EQ(CaptureBlockDataCount(bad.data()), kBlockShortData);
}
