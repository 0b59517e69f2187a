// The per-model header writers: each describes the channels of a finished download from
// the logger's setup record and writes their header files. Where each model keeps the
// fields is one layout row per writer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_writer.h"
#include "platform/bytes.h"

namespace dh {

namespace {

enum class Firmware { kNibbles, kDottedText, kTwoDigitTexts, kOneZero };
enum class Interval { kAt, kByte20, kMinutesByte27, kBytes29, };
enum class DataKind { kFixed, kOddEven58 };

}  // namespace

// The rows below fill this struct by position, so a field added, removed or moved here shifts the
// meaning of the values in every row.
struct CArchiveWriter::ModelLayout {
  int model;              // block 1's sub and the rules
  int setupSize;          // bytes of the setup written as block 1
  int channels;
  int bankModel;          // the model whose bank index names sources and descriptions
  bool descriptionByBank; // description channel: the bank index, else the channel
  Firmware firmware;
  int firmwareAt;
  int firmwareAt2;
  int firstSetupTime;     // offset of 'A'/1; -1 the fixed time 01/01/01 01:01:01
  Interval interval;
  int intervalAt;
  int intervalStep;       // added per channel
  int loggingStart;
  int secondSetupTime;    // -1 none
  bool values16;          // values 1 to 3 are 16-bit
  int values[4];          // offsets of values 1 to 3 and of value 4; -1 all zero
  DataKind kindRule;
  uint8_t dataKind;
  bool extraRecord;       // the caller's 110-byte record as extra record 1, sub 254
};

namespace {

int TwoDigits(RecordView v, size_t off) {
  int n = 0;
  for (size_t i = 0; i < 2; ++i) {
    uint8_t c = v.U8(off + i);
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "2.15" gives 2 and 15, "3" gives 3 and 0; a part without leading digits gives 0.
void DottedVersion(RecordView v, size_t off, int* major, int* minor) {
  std::string text = v.Text(off, 16);
  size_t dot = text.find('.');
  *major = std::atoi(text.substr(0, dot).c_str());
  *minor = dot == std::string::npos ? 0 : std::atoi(text.substr(dot + 1).c_str());
}

// Models 49 and 53: 60 is one hour, bit 7 set gives seconds, otherwise minutes.
std::array<uint8_t, 3> IntervalFromByte20(uint8_t b) {
  // The three bytes are seconds, minutes, hours. 60 must be tested first, else it would be stored
  // as 60 minutes; 0x9E gives 30 seconds and 15 gives 15 minutes.
  if (b == 60) return {0, 0, 1};
  if (b & 0x80) return {uint8_t(b & 0x7F), 0, 0};
  return {0, b, 0};
}

PackedTime TimeAt(RecordView v, int off) {
  PackedTime t{};
  if (off < 0) {
    t.fill(1);  // 01/01/01 01:01:01
  } else {
    v.Copy(size_t(off), t.data(), t.size());
  }
  return t;
}

}  // namespace

// Walks the channels of one layout, gathers each one's header fields from the setup and the
// download's lists, and hands them to WriteChannelFiles. The lists in h may be shorter than the
// channel count: a missing flag means disabled and a missing count zero. The result is false once
// a single channel fails, yet the rest are still tried; a download with nothing to write gives
// true.
bool CArchiveWriter::WriteModelHeaders(const ModelLayout& layout, DownloadHeaders& h, int secondBank) {
  RecordView setup(h.setup);
  bool allWritten = true;
  for (int ch = 0; ch < layout.channels; ++ch) {
    bool on = size_t(ch) < h.enabled.size() && h.enabled[size_t(ch)] != 0;
    if (!on) {
      // The caller's count is cleared as well, so a disabled channel does not keep reporting new
      // values.
      if (size_t(ch) < h.newCounts.size()) h.newCounts[size_t(ch)] = 0;
      continue;
    }
    int32_t newCount = size_t(ch) < h.newCounts.size() ? h.newCounts[size_t(ch)] : 0;
    if (newCount <= 0) continue;

    int bank = ChannelBankIndex(layout.bankModel, ch);
    ChannelHeaderDescription d;
    d.archiveLetter = h.letter;
    d.archiveNumber = h.archiveNumber;
    d.channel = ch;
    d.descriptionChannel = layout.descriptionByBank ? bank : ch;
    d.dataFolder = h.dataFolder;
    d.siteName = h.siteName;
    d.modelCode = layout.model;
    d.setup = h.setup;
    d.setupSize = layout.setupSize;
    if (layout.extraRecord && !h.extraRecord.empty()) {
      d.extra1Sub = 254;
      d.extra1 = h.extraRecord;
    }
    switch (layout.firmware) {
      case Firmware::kNibbles:
        d.firmwareMajor = setup.U8(size_t(layout.firmwareAt)) >> 4;
        d.firmwareMinor = setup.U8(size_t(layout.firmwareAt)) & 0x0F;
        break;
      case Firmware::kDottedText:
        DottedVersion(setup, size_t(layout.firmwareAt), &d.firmwareMajor, &d.firmwareMinor);
        break;
      case Firmware::kTwoDigitTexts:
        d.firmwareMajor = TwoDigits(setup, size_t(layout.firmwareAt));
        d.firmwareMinor = TwoDigits(setup, size_t(layout.firmwareAt2));
        break;
      case Firmware::kOneZero:
        d.firmwareMajor = 1;
        d.firmwareMinor = 0;
        break;
    }
    d.loggerRecord = Bytes(h.loggerRecord.data(), h.loggerRecord.size());
    d.loggerIdentity = h.loggerIdentity;
    if (size_t(ch) < h.startTimes.size()) d.startTime = h.startTimes[size_t(ch)];
    d.firstSetupTime = TimeAt(setup, layout.firstSetupTime);
    switch (layout.interval) {
      case Interval::kAt: {
        // A step of 3 gives each channel its own three bytes, so with offset 10 channel 1 reads
        // bytes 13 to 15; a step of 0 makes the channels share one interval.
        size_t at = size_t(layout.intervalAt + layout.intervalStep * ch);
        d.interval3 = std::array<uint8_t, 3>{setup.U8(at), setup.U8(at + 1), setup.U8(at + 2)};
        break;
      }
      case Interval::kByte20:
        d.interval3 = IntervalFromByte20(setup.U8(20));
        break;
      case Interval::kMinutesByte27:
        if (layout.model == 112) {
          // The byte holds whole minutes, split to fit the order of seconds, minutes, hours: 90
          // becomes 30 minutes and 1 hour.
          d.interval3 = std::array<uint8_t, 3>{0, uint8_t(setup.U8(27) % 60), uint8_t(setup.U8(27) / 60)};
        } else {
          d.interval3 = std::array<uint8_t, 3>{0, 15, 0};
        }
        break;
      case Interval::kBytes29:
        if (layout.model == 113) {
          d.interval3 = std::array<uint8_t, 3>{setup.U8(29), setup.U8(30), setup.U8(31)};
        } else {
          d.interval3 = std::array<uint8_t, 3>{0, 15, 0};
        }
        break;
    }
    d.loggingStartTime = TimeAt(setup, layout.loggingStart);
    if (layout.secondSetupTime >= 0) d.secondSetupTime = TimeAt(setup, layout.secondSetupTime);
    // The first offset decides for all four values; -1 there leaves them as the description starts
    // out.
    if (layout.values[0] >= 0) {
      for (int i = 0; i < 3; ++i) {
        size_t at = size_t(layout.values[i]);
        int32_t v = layout.values16 ? int32_t(setup.U16(at)) : setup.I32(at);
        (i == 0 ? d.value1 : i == 1 ? d.value2 : d.value3) = v;
      }
      d.value4 = setup.U8(size_t(layout.values[3]));
    }
    d.storedCount = size_t(ch) < h.storedCounts.size() ? h.storedCounts[size_t(ch)] : 0;
    d.newCount = newCount;
    d.pendingCount = size_t(ch) < h.pendingCounts.size() ? h.pendingCounts[size_t(ch)] : 0;
    // Three groups of 16 entries, indexed by bank: bank 5 takes entries 5, 21 and 37. With fewer
    // than 48 entries none is taken.
    if (h.sources.size() >= 48) {
      d.scalingSource = h.sources[size_t(bank)];
      d.unitSource = h.sources[size_t(bank + 16)];
      d.descriptionSource = h.sources[size_t(bank + 32)];
    }
    d.channelNames = h.channelNames;
    // Under kOddEven58 channel indexes 0, 2, 4 get kind 5 and 1, 3, 5 get kind 4; the layout's
    // dataKind is then ignored.
    d.dataKind = layout.kindRule == DataKind::kOddEven58 ? uint8_t(ch % 2 == 0 ? 5 : 4) : layout.dataKind;
    d.secondBank = secondBank;
    d.gainExtra = h.gainExtra;
    bool written = false;
    WriteChannelFiles(d, &written);
    allWritten = allWritten && written;
  }
  return allWritten;
}

bool CArchiveWriter::WriteType1Download(DownloadHeaders& h) {
  static const ModelLayout kLayout{1,  74, 2,  1,  false, Firmware::kNibbles, 73, 0, 4, Interval::kAt, 10, 3, 38,
                                   52, true, {64, 66, 68, 70}, DataKind::kFixed, 4, false};
  return WriteModelHeaders(kLayout, h, 0);
}

bool CArchiveWriter::WriteType3Download(DownloadHeaders& h) {
  // The second setup time at offset 0 is a real field, since only a negative offset means none.
  // All seven channels share the interval at byte 37.
  static const ModelLayout kLayout{3, 184, 7, 3, false, Firmware::kDottedText, 138, 0, 89, Interval::kAt, 37, 0, 6,
                                   0, false, {154, 158, 166, 179}, DataKind::kFixed, 4, false};
  return WriteModelHeaders(kLayout, h, 0);
}

// The second bank has four channels and 16-bit values and is written as model 56; the first has
// eight channels and 32-bit values, keeps the download's model code and may carry the extra
// record. The layout is built on each call because it depends on the arguments.
bool CArchiveWriter::WriteType56Download(int secondBank, DownloadHeaders& h) {
  ModelLayout layout{secondBank ? 56 : h.modelCode,
                     426,
                     secondBank ? 4 : 8,
                     56,
                     !secondBank,
                     Firmware::kTwoDigitTexts,
                     286,
                     288,
                     46,
                     Interval::kAt,
                     secondBank ? 24 : 20,
                     0,
                     secondBank ? 14 : 8,
                     2,
                     secondBank != 0,
                     {0, 0, 0, 0},
                     DataKind::kFixed,
                     4,
                     !secondBank};
  if (secondBank) {
    layout.values[0] = 160, layout.values[1] = 162, layout.values[2] = 164, layout.values[3] = 204;
  } else {
    layout.values[0] = 136, layout.values[1] = 140, layout.values[2] = 144, layout.values[3] = 202;
  }
  return WriteModelHeaders(layout, h, secondBank);
}

bool CArchiveWriter::WriteType61Download(DownloadHeaders& h) {
  static const ModelLayout kLayout{61, 384, 16, 61, true, Firmware::kTwoDigitTexts, 220, 222, 38, Interval::kAt, 14,
                                   0,  8,   2,  false, {22, 26, 30, 36}, DataKind::kFixed, 4, false};
  return WriteModelHeaders(kLayout, h, 0);
}

bool CArchiveWriter::WriteType59Download(int secondBank, DownloadHeaders& h) {
  // Each field of the second bank lies 1600 bytes after that of the first: the interval at 44 +
  // 197 = 241 or 1644 + 197 = 1841, value 1 at 211 or 1811.
  int base = secondBank ? 1644 : 44;
  ModelLayout layout{59, 3201, secondBank ? 8 : 40, 59, true, Firmware::kOneZero, 0, 0, base, Interval::kAt,
                     base + 197, 0, base + 185, base + 191, false, {0, 0, 0, 0}, DataKind::kFixed, 5, false};
  if (secondBank) {
    layout.values[0] = 1811, layout.values[1] = 1815, layout.values[2] = 1819, layout.values[3] = 1809;
  } else {
    layout.values[0] = 211, layout.values[1] = 215, layout.values[2] = 219, layout.values[3] = 209;
  }
  return WriteModelHeaders(layout, h, secondBank);
}

bool CArchiveWriter::WriteType49Download(DownloadHeaders& h) {
  static const ModelLayout kLayout{49, 224, 2, 49, false, Firmware::kNibbles, 73, 0, 12, Interval::kByte20, 0, 0, 6,
                                   -1, true, {64, 66, 68, 70}, DataKind::kFixed, 4, false};
  return WriteModelHeaders(kLayout, h, 0);
}

bool CArchiveWriter::WriteDatabaseChannelDownload(DownloadHeaders& h) {
  static const ModelLayout kLayout{53, 224, 1, 53, false, Firmware::kNibbles, 73, 0, 12, Interval::kByte20, 0, 0, 6,
                                   -1, true, {64, 66, 68, 70}, DataKind::kFixed, 4, false};
  // The headers come first and carry the logger record as it stood before the update below.
  bool ok = WriteModelHeaders(kLayout, h, 0);

  // The logger's serial number and its date live in the logger record too.
  RecordView setup(h.setup);
  if (h.loggerRecord.size() < LoggerRecordOffset::kSize) return ok;
  char serial[16];
  // Each byte becomes two hex digits: 0x01, 0x2A, 0xFF give "012aff", six characters for a field
  // of 12.
  std::snprintf(serial, sizeof serial, "%02x%02x%02x", setup.U8(25), setup.U8(26), setup.U8(27));
  int32_t date = int32_t(DayStartOfDate(setup.U8(30), setup.U8(29), setup.U8(28)));
  RecordView record(Bytes(h.loggerRecord.data(), h.loggerRecord.size()));
  std::string stored = record.Text(LoggerRecordOffset::kSerialNumber, 12);
  int32_t storedDate = record.I32(LoggerRecordOffset::kSerialDate);
  if (stored == serial && storedDate == date) return ok;
  uint8_t* r = h.loggerRecord.data();
  std::memset(r + LoggerRecordOffset::kSerialNumber, 0, 12);
  std::memcpy(r + LoggerRecordOffset::kSerialNumber, serial, std::strlen(serial));
  PutI32(r + LoggerRecordOffset::kSerialDate, date);
  // Without a callback the change stays in h.loggerRecord alone and the result is that of the
  // headers; a failed save turns it to false.
  if (h.saveLoggerRecord && !h.saveLoggerRecord(Bytes(h.loggerRecord.data(), h.loggerRecord.size()))) ok = false;
  return ok;
}

bool CArchiveWriter::WriteBankedDownload(DownloadHeaders& h) {
  // Byte 54 tells the two models apart: 7 gives model 11 with data kind 84, any other value model
  // 66 with kind 4. Both use the bank indexes of model 56 and the offsets of its first bank.
  bool model11 = RecordView(h.setup).U8(54) == 7;
  ModelLayout layout{model11 ? 11 : 66, 426, 2, 56, false, Firmware::kTwoDigitTexts, 286, 288, 46, Interval::kAt, 20,
                     0, 8, 2, false, {136, 140, 144, 202}, DataKind::kFixed, uint8_t(model11 ? 84 : 4), false};
  return WriteModelHeaders(layout, h, 0);
}

bool CArchiveWriter::WriteType58Download(DownloadHeaders& h) {
  // setupSize limits only what is written as block 1; the fields, such as the version texts at 220
  // and 222, are read from h.setup itself. The offsets are those of WriteType61Download.
  static const ModelLayout kLayout{58, 74, 8, 58, false, Firmware::kTwoDigitTexts, 220, 222, 38, Interval::kAt, 14, 0,
                                   8,  2,  false, {22, 26, 30, 36}, DataKind::kOddEven58, 4, false};
  return WriteModelHeaders(kLayout, h, 0);
}

bool CArchiveWriter::WriteTenChannelDownload(DownloadHeaders& h) {
  // The download's model code also picks the interval: only 112 reads byte 27, other codes get 15
  // minutes. The four -1 leave the values out.
  ModelLayout layout{h.modelCode, 28, 10, h.modelCode, false, Firmware::kOneZero, 0, 0, 6, Interval::kMinutesByte27,
                     0, 0, 12, -1, false, {-1, -1, -1, -1}, DataKind::kFixed, 4, false};
  return WriteModelHeaders(layout, h, 0);
}

// As in WriteTenChannelDownload the version is 1.0 and there are no values, but the first setup
// time is the fixed one, for its offset is -1. Only code 113 takes its interval from bytes 29 to
// 31, the last of the 32 written; other codes get 15 minutes.
bool CArchiveWriter::WriteTenChannelDownloadB(DownloadHeaders& h) {
  // The block-B family numbers its channels 1 to 16.
  ModelLayout layout{h.modelCode, 32, 16, h.modelCode, false, Firmware::kOneZero, 0, 0, -1, Interval::kBytes29,
                     0, 0, 14, -1, false, {-1, -1, -1, -1}, DataKind::kFixed, 4, false};
  return WriteModelHeaders(layout, h, 0);
}

}  // namespace dh
