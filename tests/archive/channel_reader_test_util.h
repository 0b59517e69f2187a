// A logger with a record in the logger database and channel archives written by the
// program's own writers (header writer, sample appends, status ranges), for the channel
// reader tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/channel_reader.h"
#include "archive/missing_data.h"
#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/paths.h"
#include "tests/core/logger_record_test_util.h"

namespace dh::test {

// Gives a test a logger that exists on disk and lets it build channel archives from a short
// description. The fixture's constructor makes the logger's folder and database record; the test
// then fills in a Series and passes it to Write, and to Mark if it needs status bits. Request
// builds the matching read request, and RecordingReader keeps the paths of reported problems.
// Files, record and default request meet in folder_ and kReaderId.
constexpr char kReaderId[] = "ABC1234";
constexpr int64_t kT = 1709251200;  // 1 March 2024 00:00, program seconds

// Scaling type 2 without the stored-sample correction: value = raw x gain + offset.
inline ChannelScaling LinearScaling(float gain = 1, float offset = 0, uint8_t signRule = 0) {
  ChannelScaling s;
  s.SetType(2);
  s.SetF32(Scl::kGain, gain);
  s.SetF32(Scl::kOffset, offset);
  s.SetU32(Scl::kLinearUnits + Scl::kUnitValid, 1);
  s.SetU8(Scl::kLinearUnits + Scl::kUnitSign, signRule);
  return s;
}

struct Series {
  char letter = 'A';
  int number = 1;
  int channel = 1;  // from 0, as the reader's requests count
  int64_t start = kT;
  int interval = 900;
  std::vector<int16_t> samples;
  int headerCount = -1;  // -1: the header is written after the data and counts them
  ChannelScaling scaling = LinearScaling();
  int16_t unitId = 1;
  int pending = 0;
};

// A reader that keeps what it was told.
class RecordingReader : public CChannelReader {
 public:
  explicit RecordingReader(int16_t letters = kReadLetterA) : CChannelReader(letters) {}
  void OnFileProblem(int code, const std::string& path) override { problems.push_back(path); }
  std::vector<std::string> problems;
};

class ChannelReaderEnv : public LoggerRecordEnv {
 protected:
  // The check here is EXPECT because gtest's fatal ASSERT macros cannot be used in a constructor,
  // so a failed record write fails the test without stopping it.
  ChannelReaderEnv() {
    InstallLoggerRecordUpgrader();
    folder_ = GetLoggerPathPrefix(kReaderId);
    std::filesystem::create_directories(MapStoredPath(folder_));
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    db.Create(4, 3);
    record_.SetText(lrec::kIdentity, lrec::kIdentityWidth, kReaderId);
    record_.SetText(lrec::kSiteName, lrec::kSiteNameWidth, "North Reservoir");
    record_.SetU8(lrec::kTypeCode, 56);
    EXPECT_EQ(db.WriteLoggerRecord(record_.data(), kReaderId, "site", true), kRecordOk);
  }
  // The upgrader is set through a free function, not held by the fixture, so it is cleared here.
  ~ChannelReaderEnv() override { SetLoggerRecordUpgrader(nullptr); }

  std::string HeaderPath(const Series& s) const {
    // File names count channels from 1, so the default channel 1 gets the files of channel 2.
    return FormatChannelFileName(folder_, s.letter, 'H', s.channel + 1, s.number);
  }
  std::string DataPath(const Series& s) const {
    return FormatChannelFileName(folder_, s.letter, 'D', s.channel + 1, s.number);
  }

  void WriteHeader(const Series& s, int32_t count) {
    CArchiveWriter writer(0, "Min", "Max", "Avg", "SD");
    ChannelHeaderDescription d;
    d.archiveLetter = s.letter;
    d.archiveNumber = s.number;
    d.channel = s.channel;
    d.descriptionChannel = s.channel;
    d.dataFolder = folder_;
    d.modelCode = 1;
    d.setup = Bytes(setup_.data(), setup_.size());
    d.loggerRecord = Bytes(record_.data(), record_.size());
    // 7 is the length of kReaderId without its terminator and must change with it.
    d.loggerIdentity = Bytes(reinterpret_cast<const uint8_t*>(kReaderId), 7);
    d.loggingStartTime = CLoggerIdCodec::SecondsToPackedTime(s.start);
    d.firstSetupTime = d.loggingStartTime;
    // Seconds, minutes, hours: 900 gives {0, 15, 0}, and 5,430 gives {30, 30, 1}.
    d.interval3 = std::array<uint8_t, 3>{uint8_t(s.interval % 60), uint8_t(s.interval / 60 % 60),
                                         uint8_t(s.interval / 3600)};
    d.storedCount = count;
    d.scalingSource = Bytes(s.scaling.data(), kChannelScalingSize);
    // Growing units_ can move the earlier blocks, so this reference holds only until the next
    // header is written.
    std::array<uint8_t, 32>& unit = units_.emplace_back();
    unit.fill(0);
    PutI16(&unit[30], s.unitId);
    d.unitSource = Bytes(unit.data(), unit.size());
    d.descriptionSource = Bytes(description_.data(), description_.size());
    d.pendingCount = s.pending;
    d.dataKind = 4;
    bool ok = false;
    writer.WriteChannelFiles(d, &ok);
    // A failure returns from this helper only; the calling test runs on unless it checks for it.
    ASSERT_TRUE(ok);
  }
  void AppendData(const Series& s) {
    std::vector<uint8_t> raw(s.samples.size() * 2);
    for (size_t i = 0; i < s.samples.size(); ++i) PutI16(&raw[i * 2], s.samples[i]);
    CArchiveFile c;
    ASSERT_EQ(c.AppendSamples(folder_, s.letter, 'D', s.channel + 1, s.number, 4, raw.data(), 2,
                              int64_t(s.samples.size())),
              int64_t(s.samples.size()));
  }
  void Write(const Series& s) {
    // A header that counts the data needs them on file first. With a given count the header goes
    // first, so it can disagree with the data, such as 10 announced and 4 appended.
    if (s.headerCount < 0) {
      AppendData(s);
      WriteHeader(s, 0);
    } else {
      WriteHeader(s, s.headerCount);
      AppendData(s);
    }
  }
  // Sets status bits over samples first .. first + count - 1 of a series.
  void Mark(const Series& s, int64_t first, int64_t count, uint16_t mask) {
    // The channel is passed from 0 here, while AppendSamples takes it plus one.
    SetStatusRange(folder_, s.letter, s.channel, s.number, first, count, mask, 1, 1, 4);
  }

  static ChannelReadRequest Request(int channel, int8_t op = kCombineAdd, const char* id = kReaderId) {
    ChannelReadRequest r;
    r.combineOperator = op;
    // snprintf cuts an id that is too long for the field and still terminates it.
    std::snprintf(r.loggerIdentity, sizeof r.loggerIdentity, "%s", id);
    r.channelIndex = uint8_t(channel);
    return r;
  }

  std::string folder_;
  CLoggerRecord record_;
  std::array<uint8_t, 300> setup_{};
  std::array<uint8_t, 296> description_{};
  std::vector<std::array<uint8_t, 32>> units_;
};

}  // namespace dh::test
