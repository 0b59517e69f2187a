// An interval message from a logger that reports by SMS, end to end: the message, made by
// the independent codec from bytes typed here, waits in the simulated GSM modem; a listing
// job on a real channel over a pty and the processing over the real call list put its samples
// at their place in the logger's series and its gain into the logger record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "platform/bytes.h"
#include "tests/comms/archived_samples.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/messages/gsm_site.h"
#include "tests/messages/pdu_oracle.h"

namespace dh::test {
namespace {

constexpr char kLogger[] = "SMS0043";
constexpr char kLoggerNumber[] = "+447700900043";
constexpr char kSite[] = "North";

// A time as the message header packs it: minute, hour, day, month, year and channel in
// bit fields from bit 0.
uint32_t Word(int year, int month, int day, int hour, int minute, int channel) {
  return uint32_t(minute) | uint32_t(hour) << 6 | uint32_t(day) << 11 | uint32_t(month) << 16 |
         uint32_t(year) << 20 | uint32_t(channel) << 26;
}

// Type 9: interval byte (15 minutes), the first sample's time with the channel, the series
// start, gain 3/2, four spare bytes, then the samples.
std::string Type9(const std::vector<int16_t>& samples) {
  std::string ud(2 + 16 + 2 * samples.size(), '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(ud.data());
  p[0] = 9;
  p[1] = uint8_t(16 + 2 * samples.size());
  p[2] = 0x40 | 15;
  PutU32(p + 3, Word(24, 1, 1, 10, 0, 1));
  PutU32(p + 7, Word(24, 1, 1, 10, 0, 0));
  PutU16(p + 11, 3);
  p[13] = 2;
  for (size_t k = 0; k < samples.size(); ++k) PutI16(p + 18 + 2 * k, samples[k]);
  return ud;
}

TEST(IntervalMessageOverTheModem, SamplesReachTheSeriesAndTheGainTheRecord) {
  GsmSite site(kSite);
  ASSERT_TRUE(RegisterLogger(site.dir.path(), kLogger, [](CLoggerRecord& r) {
    r.SetU8(0, 63);                       // a logger that only sends messages
    r.SetText(12418, 31, kLoggerNumber);  // its SMS number
    r.SetText(5584, 20, kSite);           // owned here
  }));
  ASSERT_EQ(site.calls.BuildFromDatabase(false), 1);
  const CallEntry* logger = CCallList::FindEntryById(site.calls.MainList(), kLogger);
  ASSERT_NE(logger, nullptr);

  const std::vector<int16_t> samples = {120, 118, -3, 121};
  const std::string pdu = AskPduOracle({"deliver " + std::string(kLoggerNumber) + " 8 " + Hex(Type9(samples))}).at(0);
  ASSERT_EQ(pdu.find("error"), std::string::npos) << pdu;
  ASSERT_TRUE(site.Open({pdu}));
  CallEntry list = GsmSite::ListingJob();
  ASSERT_TRUE(site.RunJob(list));
  EXPECT_EQ(list.ResultCode, 0);

  EXPECT_EQ(ArchivedSamples<int16_t>(logger->LoggerFolder, 1, 0), samples);
  EXPECT_EQ(logger->DataType, 9);
  EXPECT_EQ(logger->LoggingInterval, 900);
  CRecordDb db;
  db.OpenLoggerDb(site.dir.path(), false);
  std::vector<uint8_t> r(lrec::kSize);
  ASSERT_EQ(db.ReadLoggerRecord(kLogger, r.data()), kRecordOk);
  EXPECT_FLOAT_EQ(GetF32(&r[lrec::ScalingAt(0) + Scl::kStoredGain]), 1.5f);
}

}  // namespace
}  // namespace dh::test
