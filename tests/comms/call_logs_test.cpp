// The call log line of a channel and the daily download log records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/call_log.h"
#include "comms/download_log.h"
#include "core/config.h"
#include "core/config_record.h"
#include "platform/context.h"
#include "platform/file.h"
#include "tests/test_util.h"

using namespace dh;
using namespace dh::test;

namespace {

constexpr int64_t kCallTime = 1614939630;    // 5 March 2021 10:20:30
constexpr int64_t kFirstSample = 1614931200;  // 5 March 2021 08:00:00

// Virtual time, a program folder and a data folder in the configuration for one test.
class LogsTest : public ::testing::Test {
 protected:
  // `ctx_` is declared before `scope_`, so it is built first and outlives the scope that puts it
  // in use.
  LogsTest() : scope_(ctx_) {
    ctx_.programFolder = program_.path();
    ConfigRecord& r = Config().GetRecord();
    // The old values have to be read before SetText overwrites the data folder.
    savedData_ = Config().GetDataFolder();
    savedOrder_ = r.U8(cfg::kDateOrder);
    r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_.path());
  }
  // Puts the configuration back so that the next test does not inherit this one's folder or date
  // order. The body runs before the members go, so the temporary folders still exist at this
  // point.
  ~LogsTest() override {
    ConfigRecord& r = Config().GetRecord();
    r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, savedData_);
    r.SetU8(cfg::kDateOrder, savedOrder_);
  }
  // Drops the cause that ReadWholeFile returns; a test that needs it calls that function itself.
  std::string Read(const std::string& path) {
    std::string bytes;
    ReadWholeFile(path, size_t(1) << 30, bytes);
    return bytes;
  }

  VirtualContext ctx_;
  ScopedContext scope_;
  TempDir program_, data_;
  std::string savedData_;
  uint8_t savedOrder_ = 0;
};

}  // namespace

// Compares the whole file byte by byte. Six bytes stand before the 118-byte record, so offset n of
// the record is byte 6 + n of the file.
TEST_F(LogsTest, DownloadLogRecordAtItsOffsets) {
  CDownloadLog log(false);
  uint8_t channels[64] = {};
  channels[0] = 1;
  channels[2] = 1;
  const int64_t first = kFirstSample;
  const int32_t interval = 900;
  ASSERT_EQ(log.Append(kCallTime, "KX12345678", &first, &interval, 96, channels, 'A', 7), 1);
  // The name is made of the call's day, 210305, and the first two characters of the logger id.
  EXPECT_EQ(log.Path(), data_ / "DownloadLog/210305KXDnld.log");

  std::vector<uint8_t> want(6 + 118, 0);
  want[0] = 0, want[1] = 0;                                       // live
  want[2] = 118;                                                  // its length
  const char id[] = "KX12345";                                    // the first 7 characters
  // The ten-character id is cut to seven, and the eighth byte of its place stays zero.
  std::copy(id, id + 7, want.begin() + 6);
  const uint8_t call[6] = {30, 20, 10, 5, 3, 21};                 // packed call time
  // Packed order is second, minute, hour, day, month, then the year less 2000.
  std::copy(call, call + 6, want.begin() + 6 + 8);
  // The 64 channel flags take one byte each from offset 18 to 81, right up to the first sample
  // time at 82.
  want[6 + 18] = 1;                                               // channel 1
  want[6 + 20] = 1;                                               // channel 3
  const uint8_t sample[6] = {0, 0, 8, 5, 3, 21};                  // first sample 08:00:00
  std::copy(sample, sample + 6, want.begin() + 6 + 82);
  want[6 + 88] = 0, want[6 + 89] = 15, want[6 + 90] = 0;          // 900 s: 0 s, 15 min, 0 h
  want[6 + 92] = 96;                                              // samples
  want[6 + 96] = 'A';
  want[6 + 98] = 7;                                               // archive file number
  EXPECT_EQ(Read(log.Path()), std::string(want.begin(), want.end()));
}

// Null pointers for the first time and the interval are allowed. The record is still written with
// its count and letter, and the call time is left zero along with the other times.
TEST_F(LogsTest, DownloadLogWithoutStartTimeOrIntervalLeavesTimesZero) {
  CDownloadLog log(false);
  uint8_t channels[64] = {};
  ASSERT_EQ(log.Append(kCallTime, "AB1", nullptr, nullptr, 5, channels, 'S', 1), 1);
  const std::string bytes = Read(log.Path());
  ASSERT_EQ(bytes.size(), 6u + 118u);
  // The length is given because the literal holds zero bytes, which would otherwise end the string
  // after "AB1".
  EXPECT_EQ(bytes.substr(6, 8), std::string("AB1\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(6 + 8, 6), std::string(6, '\0'));   // no call time either
  EXPECT_EQ(bytes.substr(6 + 82, 9), std::string(9, '\0'));
  EXPECT_EQ(bytes[6 + 92], 5);
  EXPECT_EQ(bytes[6 + 96], 'S');
}

TEST_F(LogsTest, IdenticalAppendsLeaveOneRecord) {
  CDownloadLog log(false);
  uint8_t channels[64] = {1};
  const int64_t first = kFirstSample;
  const int32_t interval = 60;
  ASSERT_EQ(log.Append(kCallTime, "KX1", &first, &interval, 10, channels, 'A', 1), 1);
  // The repeat also returns 1, so the return value does not tell whether a record was added; the
  // file size does.
  ASSERT_EQ(log.Append(kCallTime, "KX1", &first, &interval, 10, channels, 'A', 1), 1);
  EXPECT_EQ(Read(log.Path()).size(), 124u);
  // One sample more, 11 for 10, makes it a different record, and the file grows to 2 × 124 = 248
  // bytes.
  ASSERT_EQ(log.Append(kCallTime, "KX1", &first, &interval, 11, channels, 'A', 1), 1);
  EXPECT_EQ(Read(log.Path()).size(), 248u);
  // Another day: another file.
  ASSERT_EQ(log.Append(kCallTime + 86400, "KX1", &first, &interval, 10, channels, 'A', 1), 1);
  EXPECT_EQ(log.Path(), data_ / "DownloadLog/210306KXDnld.log");
}

// Bytes 14 to 17 lie between the packed call time, which ends at 13, and the channel flags, which
// begin at 18. MatchRecord ignores them, while IsSame counts them as a difference.
TEST_F(LogsTest, MatchPassesOverBytes14To17Only) {
  std::vector<uint8_t> a(118, 0), b(118, 0);
  for (size_t i = 0; i < 118; ++i) a[i] = b[i] = uint8_t(i);
  b[14] = 0xFF, b[17] = 0xEE;
  EXPECT_TRUE(CDownloadLog::MatchRecord(a.data(), b.data()));
  EXPECT_FALSE(CDownloadLog::IsSame(a.data(), b.data()));
  // 13 and 18 are the neighbours of the ignored range and 0 and 117 the ends of the record, so a
  // range one byte too wide fails here.
  for (size_t at : {0, 13, 18, 117}) {
    std::vector<uint8_t> c = a;
    c[at] ^= 1;
    EXPECT_FALSE(CDownloadLog::MatchRecord(a.data(), c.data())) << at;
  }
}

TEST_F(LogsTest, LocalModeKeepsTheLogUnderTheProgramFolder) {
  CDownloadLog log(true);
  EXPECT_EQ(log.GetFolder(), program_ / "localdbs/DownloadLog");
  EXPECT_TRUE(IsFolder(program_ / "localdbs/DownloadLog"));
  // Nothing else is called on this log, so constructing it has to be enough to make the folder.
  CDownloadLog normal(false);
  EXPECT_TRUE(IsFolder(data_ / "DownloadLog"));
}

TEST_F(LogsTest, ReplaceWithCopyKeepsTheLogWhenTheCopyFails) {
  CDownloadLog log(false);
  uint8_t channels[64] = {};
  ASSERT_EQ(log.Append(kCallTime, "KX1", nullptr, nullptr, 1, channels, 'A', 1), 1);
  const std::string before = Read(log.Path());
  // The source does not exist: the result is 255 and the log must keep its old bytes.
  EXPECT_EQ(ReplaceFileWithCopy(log, data_ / "missing.log"), 255);
  EXPECT_EQ(Read(log.Path()), before);
  const std::string other = data_ / "other.log";
  ASSERT_TRUE(ReplaceFileAtomic(other, std::string("other bytes")));
  EXPECT_EQ(ReplaceFileWithCopy(log, other), 0);
  EXPECT_EQ(Read(log.Path()), "other bytes");
}

TEST_F(LogsTest, CallLogLineOverTheStart) {
  Config().GetRecord().SetU8(cfg::kDateOrder, kDateDmy4);
  EXPECT_EQ(CallLogName(0), "dialhom1.log");
  EXPECT_EQ(CallLogName(31), "dialhom32.log");
  const std::string path = program_ / "dialhom1.log";
  // The line already in the file is longer than the new one, so that what is left of it can be
  // seen.
  ASSERT_TRUE(ReplaceFileAtomic(path, std::string("Calling 'A LONGER IDENTITY' - 01:02:03 01/01/2020\r\nmore\r\n")));
  ASSERT_TRUE(WriteCallLog(CallLogName(0), "KX1234", kCallTime));
  const std::string line = "Calling 'KX1234' - 10:20:30 05/03/2021\r\n";
  const std::string bytes = Read(path);
  EXPECT_EQ(bytes.substr(0, line.size()), line);
  // The file held 57 bytes and the new line takes 40 of them, so the last 17 are still the old
  // text: the log is written over from its start and not cut.
  EXPECT_EQ(bytes.size(), 57u);  // the rest of the longer line before stays
  // A new log.
  Config().GetRecord().SetU8(cfg::kDateOrder, kDateYmd4);
  ASSERT_TRUE(WriteCallLog(CallLogName(1), "KX1234", kCallTime));
  EXPECT_EQ(Read(program_ / "dialhom2.log"), "Calling 'KX1234' - 10:20:30 2021/03/05\r\n");
}

// One record covers the whole call. The first sample time, interval, count and letter come from
// the first slot that brought samples, here slot 2; slot 5 only adds its channel flag.
TEST_F(LogsTest, DownloadedChannelsOfACall) {
  CallEntry entry;
  InitEntry(entry);
  entry.LoggerId = "KX1234";
  entry.LastCallTime = int32_t(kCallTime);
  entry.ArchiveNumber = 42;
  // A zero-count slot before the first channel that brought samples counts for nothing.
  entry.ChannelSlots[1] = {int32_t(kFirstSample), 900, 0, 'A'};
  entry.ChannelSlots[2] = {int32_t(kFirstSample), 300, 288, 'S'};
  entry.ChannelSlots[5] = {int32_t(kFirstSample), 900, 96, 'A'};
  ASSERT_EQ(LogDownloadedChannels(entry), 1);
  // Logging uses the slots up: each is back to its default, so a second call would find nothing to
  // log.
  for (const ChannelSlot& slot : entry.ChannelSlots) EXPECT_EQ(slot, ChannelSlot{});
  std::string bytes;
  ASSERT_EQ(ReadWholeFile(data_ / "DownloadLog/210305KXDnld.log", size_t(1) << 30, bytes), kCauseNone);
  ASSERT_EQ(bytes.size(), 124u);
  const std::string r = bytes.substr(6);
  EXPECT_EQ(r.substr(0, 7), std::string("KX1234\0", 7));
  // Slots 2 and 5 set the flags at offsets 20 and 23. Slot 1 has a time and an interval but no
  // samples, so its flag stays zero.
  EXPECT_EQ(r.substr(18, 8), std::string("\0\0\1\0\0\1\0\0", 8));  // channels 3 and 6
  EXPECT_EQ(r.substr(82, 9), std::string("\0\0\x08\x05\x03\x15\0\x05\0", 9));  // 08:00:00, 300 s
  // The count is stored low byte first: 288 is 1 × 256 + 32, so 32 comes at offset 92 and 1 at 93.
  EXPECT_EQ(uint8_t(r[92]), 288 - 256);
  EXPECT_EQ(uint8_t(r[93]), 1);
  EXPECT_EQ(r[96], 'S');
  EXPECT_EQ(r[98], 42);

  // Slots that hold no downloaded data: no record (one dated 1970 for a slot without a
  // first time), and the records are cleared all the same.
  const ChannelSlot empty[] = {
      {int32_t(kFirstSample), 900, 0, 'A'},  // no samples
      {0, 0, 5, 'A'},                        // samples without a time or an interval
      {0, 900, 5, 'A'},                      // no first time
      {int32_t(kFirstSample), 0, 5, 'A'},    // no interval
  };
  for (const ChannelSlot& slot : empty) {
    CallEntry idle;
    InitEntry(idle);
    idle.LoggerId = "KX9";
    // A day later than the call above, whose file already exists; a record written by mistake
    // would create the 210306 file, and that is what the check looks for.
    idle.LastCallTime = int32_t(kCallTime) + 86400;
    idle.ChannelSlots[0] = slot;
    // The result is 1 even when there was nothing to record.
    EXPECT_EQ(LogDownloadedChannels(idle), 1);
    EXPECT_EQ(idle.ChannelSlots[0], ChannelSlot{});
    EXPECT_FALSE(FileExists(data_ / "DownloadLog/210306KXDnld.log")) << slot.FirstTime << " " << slot.SampleCount;
  }
}
