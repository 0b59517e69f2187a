#include "messages/data_message.h"

#include <cmath>
#include <cstring>

#include "archive/capture_file.h"
#include "archive/decoder.h"
#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "core/textfile.h"

namespace dh {

namespace {

int DaysInMonth(int month, int year2) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  const int year = PackedYearToFull(uint8_t(year2));
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

}  // namespace

bool IsRealTime(const PackedTime& t) {
  if (t[4] < 1 || t[4] > 12) return false;
  if (t[3] < 1 || t[3] > DaysInMonth(t[4], t[5])) return false;
  return t[2] <= 23 && t[1] <= 59 && t[0] <= 59;
}

namespace {

PackedTime DayMessageTime(uint16_t dateWord, uint16_t channelWord) {
  PackedTime t{};
  t[0] = 0;
  t[1] = 0;
  t[2] = uint8_t(channelWord >> 11);
  t[3] = uint8_t(dateWord & 0x1F);
  t[4] = uint8_t((dateWord >> 5) & 0x0F);
  t[5] = uint8_t(((dateWord >> 9) & 0x1F) % 100);
  return t;
}

PackedTime WordTime(uint32_t w) {
  PackedTime t{};
  t[0] = 0;
  t[1] = uint8_t(w & 0x3F);
  t[2] = uint8_t((w >> 6) & 0x1F);
  t[3] = uint8_t((w >> 11) & 0x1F);
  t[4] = uint8_t((w >> 16) & 0x0F);
  t[5] = uint8_t(((w >> 20) & 0x3F) % 100);
  return t;
}

int32_t IntervalFromByte(uint8_t b) {
  const int32_t v = b & 0x3F;
  switch (b >> 6) {
    case 1: return v * 60;
    case 2: return v * 3600;
    default: return v;
  }
}

bool ChecksumHolds(const DataMessageView& m) {
  unsigned sum = m.messageType + m.typeExtra;
  for (int i = 0; i < m.length; ++i) sum += m.data[i];
  return (sum & 0xFF) == 0;
}

double GetF64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

int64_t GetI64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  return int64_t(bits);
}

}  // namespace

int DataHeaderLength(int messageType) {
  switch (messageType) {
    case 1:
    case 2: return 4;
    case 6:
    case 7: return 5;
    case 8: return 11;
    case 9: return 16;
    case 10: return 15;
    default: return 0;
  }
}

int DecodeDataMessage(const DataMessageView& m, MessageDataHeader& h, bool& checksumPresent, bool& checksumOk,
                      int& status) {
  status = 1;
  h = MessageDataHeader{};
  checksumPresent = false;
  checksumOk = false;
  const int type = m.messageType;
  const int length = (m.data && m.length > 0) ? std::min(m.length, 160) : 0;
  const uint8_t* d = m.data;

  const bool dayType = type == 1 || type == 2 || type == 6 || type == 7;
  const bool intervalType = type >= 8 && type <= 10;
  if (type == 13) return 0;  // a configuration block, not a data message
  if (!dayType && !intervalType) {
    status = 5;
    return 0;
  }
  // The header, and the checksum byte where one is flagged, must lie within the data.
  bool flagged = false;
  if (length >= 4) {
    if (type == 6 || type == 7) flagged = (GetU16(d) & 0x8000) != 0;
    if (intervalType && length >= 5) flagged = (GetU32(d + 1) & 0x80000000u) != 0;
  }
  if (length < DataHeaderLength(type) + (flagged ? 1 : 0)) {
    status = 4;
    return 0;
  }

  bool timeOk = true;
  if (dayType) {
    const uint16_t w0 = GetU16(d), w1 = GetU16(d + 2);
    h.IntervalSeconds = 900;
    h.DataType = uint8_t(type);
    h.DataTime = DayMessageTime(w0, w1);
    h.Compressed = 1;
    h.FirstChannel = w1 & 0x0F;
    h.SecondChannel = (w1 >> 4) & 0x0F;
    if (h.SecondChannel == 0) {
      h.Compressed = (w1 & 0x100) ? 0 : 1;
      h.FirstHalfOnly = (w1 & 0x200) ? 1 : 0;
      h.SecondHalfOnly = (w1 & 0x400) ? 1 : 0;
    }
    h.FirstMultiplier = h.SecondMultiplier = 1;
    if (type == 6 || type == 7) {
      h.FirstMultiplier = 1 << (d[4] & 0x0F);
      h.SecondMultiplier = 1 << (d[4] >> 4);
    }
    if (h.FirstChannel == 0) {
      status = 8;
      return 0;
    }
    timeOk = IsRealTime(h.DataTime);
  } else {
    const uint32_t t = GetU32(d + 1), u = GetU32(d + 5);
    h.IntervalSeconds = IntervalFromByte(d[0]);
    h.DataType = uint8_t(type);
    h.FirstChannel = int32_t((t >> 26) & 0x0F);
    h.SecondChannel = 0;
    h.Compressed = (t >> 30) & 1;
    h.SeriesStart = WordTime(u);
    h.FirstMultiplier = h.SecondMultiplier = 1;
    if (type != 8) {
      h.GainNumerator = GetU16(d + 9);
      h.GainDenominator = d[11];
    }
    const PackedTime loggerTime = WordTime(t);
    timeOk = IsRealTime(loggerTime);
    if (type == 10 && timeOk) {
      // 64-bit: a large count times a long interval must not wrap into a plausible time.
      const int64_t first =
          CLoggerIdCodec::PackedTimeToSeconds(loggerTime) - int64_t(GetU16(d + 13)) * int64_t(h.IntervalSeconds);
      if (first < 0) {
        timeOk = false;
      } else {
        CLoggerIdCodec::SecondsToPackedTime(first, h.DataTime.data());
        h.DataTime[0] = 0;
      }
    } else {
      h.DataTime = loggerTime;
    }
  }

  int result = 1;
  if (!timeOk || CLoggerIdCodec::PackedTimeToSeconds(h.DataTime) > m.messageTime + kLoggerTimeSlack) {
    status = 7;
    result = 0;
  }
  if (flagged) {
    checksumPresent = true;
    checksumOk = ChecksumHolds(DataMessageView{m.messageType, m.typeExtra, d, length, m.messageTime});
  }
  if (result == 1 && h.IntervalSeconds <= 0) {
    status = 11;
    result = 0;
  }
  return result;
}

int64_t GetMessageTime(const DataMessageView& message, bool useDataHeader) {
  if (useDataHeader) {
    MessageDataHeader h;
    bool present = false, ok = false;
    int status = 0;
    if (DecodeDataMessage(message, h, present, ok, status) == 1) return CLoggerIdCodec::PackedTimeToSeconds(h.DataTime);
  }
  return message.messageTime;
}

std::string MessageWorkFilePath(int portIndex) {
  char name[32];
  std::snprintf(name, sizeof name, "smsdata%03d.tmp", portIndex + 1);
  return JoinPath(Ctx().programFolder, name);
}

std::string WriteMessageWorkFile(int portIndex, const std::vector<uint8_t>& bytes) {
  const std::string path = MessageWorkFilePath(portIndex);
  DeleteFileSafe(path, false);
  CTextFile f;
  if (!f.OpenWithRetry(path, OpenFlag::kWrite | OpenFlag::kCreate | OpenFlag::kBinary)) return {};
  const bool ok = bytes.empty() || f.Write(bytes.data(), bytes.size());
  f.Close();
  return ok ? path : std::string();
}

// ---- configuration blocks ---------------------------------------------------------------

CDataMessageBlock::CDataMessageBlock(const uint8_t* data, size_t length, const std::string& loggerId,
                                     const std::string& loggerDbFolder, int portIndex)
    : loggerId_(loggerId), loggerDbFolder_(loggerDbFolder), portIndex_(portIndex) {
  if (data) Parse(data, length);
}

void CDataMessageBlock::Free() {
  samples_.clear();
  chunks_.clear();
}

uint32_t CDataMessageBlock::TimeB() const { return headerLength_ >= 14 ? GetU32(&header_[10]) : 0; }
uint32_t CDataMessageBlock::TimeA() const { return headerLength_ >= 18 ? GetU32(&header_[14]) : 0; }

int64_t CDataMessageBlock::StreamSampleCount() const { return hasStream_ ? int64_t(streamLength_) * 8 / 12 : 0; }

int64_t CDataMessageBlock::OffsetIndex() const { return hasSamples_ ? int64_t(samplesOffset_) * 8 / 12 : 0; }

void CDataMessageBlock::Parse(const uint8_t* data, size_t length) {
  size_t pos = 0;
  while (pos + 3 <= length) {
    const uint8_t type = data[pos];
    const size_t len = GetU16(data + pos + 1);
    // Shorter than type, length and sum cannot be a record; the rest cannot be trusted.
    if (len < 4) break;
    if (pos + len > length) break;
    unsigned sum = 0;
    for (size_t i = 0; i < len; ++i) sum += data[pos + i];
    if ((sum & 0xFF) == kBlockRecordSum) TakeRecord(type, data + pos + 3, len - 4);
    pos += len;
  }
}

void CDataMessageBlock::TakeRecord(uint8_t type, const uint8_t* d, size_t n) {
  if (type == 0) {
    headerLength_ = std::min(n, kHeaderKept);
    header_.fill(0);
    std::memcpy(header_.data(), d, headerLength_);
  } else if (type == 9) {
    TakeStream(d, n);
  } else if (type == 10) {
    TakeSamples(d, n);
  } else if (type >= 16 && type <= 31) {
    TakeChannel(type - 16, d, n);
  } else if (type == 64) {
    TakeChunk(d, n);
  }
}

void CDataMessageBlock::TakeStream(const uint8_t* d, size_t n) {
  if (n < 22) return;
  const uint16_t interval = GetU16(d + 9);
  if ((interval & 0x8000) && (interval & 0x7FFF) == 0) return;  // no rate: no stream
  hasStream_ = true;
  streamStart_ = GetU32(d);
  streamChannelCode_ = d[4];
  streamLength_ = GetU32(d + 5);
  if (interval & 0x8000) {
    streamInterval_ = 0;
    streamPerSecond_ = interval & 0x7FFF;
  } else {
    streamInterval_ = interval;
    streamPerSecond_ = 0;
  }
  streamGain_ = GetF32(d + 11);
  streamOffset_ = GetF32(d + 15);
  streamSkip_ = d[19];
  streamKind_ = (d[21] & 1) ? 3 : 2;
}

void CDataMessageBlock::TakeSamples(const uint8_t* d, size_t n) {
  if (n < 10) return;
  hasSamples_ = true;
  samplesTime_ = GetU32(d + 1);
  samplesChannelCode_ = d[5];
  samplesOffset_ = GetU16(d + 6);
  const size_t count = (n * 8 - 80) / 12;
  samples_.assign(count, 0);
  const uint8_t* s = d + 10;
  for (size_t k = 0; k < count; ++k) {
    const size_t at = (k / 2) * 3;
    if (k % 2 == 0)
      samples_[k] = uint16_t(s[at] + 256 * (s[at + 1] & 0x0F));
    else
      samples_[k] = uint16_t((s[at + 1] >> 4) + 16 * s[at + 2]);
  }
}

void CDataMessageBlock::TakeChannel(int slot, const uint8_t* d, size_t n) {
  if (n < 1) return;
  const uint8_t f = d[0];
  BlockChannel c;  // a new slot: only what this record says
  bool valueSet = false;
  auto need = [n](size_t bytes) { return n >= bytes; };
  if ((f & 0x80) && !(f & 0x40)) {
    if (!need(13)) return;
    c.value = GetF32(d + 1);
    c.gain = GetF32(d + 5);
    c.offset = GetF32(d + 9);
    valueSet = true;
    if (n >= 40) {
      const int8_t exponent = int8_t(d[21]);
      // The extreme exponents mark a reading the logger has none of.
      if (exponent >= 127 || exponent <= -127) return;
      c.value = double(GetI64(d + 30)) * c.gain / std::pow(10.0, exponent) + GetF32(d + 22);
    }
  } else if ((f & 0x80) && (f & 0x40) && (f & 0x20)) {
    c.gain = 1.0;
    c.offset = 0;
  } else if (f & 0x80) {
    if (!need(9)) return;
    c.gain = GetF32(d + 1);
    c.offset = GetF32(d + 5);
    if (f & 0x10) {
      c.raw1 = c.gain;
      c.raw2 = c.offset;
      c.gain = (c.raw1 - c.raw2) * 0.000625;
      c.offset = c.raw2 - (c.raw1 - c.raw2) * 0.25;
    }
    if (n >= 21 && GetF32(d + 17) != 0.0f) {
      c.value = double(GetF32(d + 17)) * 1000;
      valueSet = true;
    }
    if (n >= 29 && GetF64(d + 21) != 0.0) {
      c.value = GetF64(d + 21) * 1000;
      valueSet = true;
    }
  } else if ((f & 0x4F) == 0) {
    if (!need(7)) return;
    c.value = double(GetU32(d + 1)) * 10;
    c.gain = GetU16(d + 5) * 0.1;
    c.offset = 0;
    valueSet = true;
  } else if ((f & 0x4F) == 1) {
    if (!need(5)) return;
    c.gain = GetU16(d + 1) * 0.001;
    c.offset = GetU16(d + 3);
  } else if ((f & 0x4F) == 2) {
    c.gain = 1.0;
    c.offset = 0;
  } else {
    return;
  }
  if (f & 0x80) {
    c.flag6 = (f & 0x40) != 0;
    c.flag5 = (f & 0x20) != 0;
    c.flag4 = (f & 0x10) != 0;
  } else {
    c.flag6 = (f & 0x4F) == 1;
    c.flag5 = (f & 0x4F) == 2;
    c.flag4 = false;
  }
  const bool finite = std::isfinite(c.value) && std::isfinite(c.gain) && std::isfinite(c.offset);
  c.present = valueSet && finite && c.value != 0.0;
  if (!finite) {
    c.value = 0;
    if (!std::isfinite(c.gain)) c.gain = 0;
    if (!std::isfinite(c.offset)) c.offset = 0;
  }
  channels_[size_t(slot)] = c;
}

void CDataMessageBlock::TakeChunk(const uint8_t* d, size_t n) {
  if (n < 12) return;
  if (d[0] >= kChannels) return;
  BlockChunk chunk;
  chunk.channel = d[0];
  chunk.firstTime = GetU32(d + 1);
  chunk.gainNumerator = GetU16(d + 5);
  chunk.gainDenominator = d[7];
  chunk.interval = GetU16(d + 8);
  chunk.loggerKind = d[10];
  const uint8_t* bytes = d + 11;
  const size_t count = n - 12;
  if (!loggerDbFolder_.empty() && count > 0) {
    std::vector<uint8_t> file;
    uint32_t packet = 0;
    for (size_t at = 0; at < count; at += kBlockLongData, ++packet) {
      const size_t take = std::min(kBlockLongData, count - at);
      EncodeCaptureBlock(kBlockVeryLong, packet * uint32_t(kBlockLongData), bytes + at, take, file);
    }
    std::string folder = BuildLoggerPathPrefix(loggerDbFolder_, nullptr, nullptr, &loggerId_);
    CreatePath(folder);
    const std::string work = WriteMessageWorkFile(portIndex_, file);
    if (!work.empty()) {
      std::vector<int32_t> counts;
      int channelCount = 0;
      const int decoded = DecodeDownloadFile(work, folder, 'T', 1, chunk.channel, 0, kDecodePrefixCode, 1, &counts,
                                             &channelCount, 0);
      if (decoded > 0) {
        CArchiveFile f;
        const std::string path = FormatChannelFileName(folder, 'T', 'D', chunk.channel + 1, 1);
        chunk.samples.assign(size_t(decoded), 0);
        if (f.ReadKind(path, 4, chunk.samples.data(), 2, decoded, 0) <= 0)
          chunk.samples.clear();
      }
    }
  }
  chunks_.push_back(std::move(chunk));
}

}  // namespace dh
