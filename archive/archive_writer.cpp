/*
 * Writes the header files that stand beside a logger channel's data files. A description of the
 * channel is turned into a list of tagged blocks, and the whole list goes to the archive container
 * in one write. WriteChannelFiles makes the full header and WriteShortChannelFiles a small one
 * with identity, times and count. The two message methods read a raw message channel record, fill
 * such a description from it and call one of these. The sample count comes from the data file
 * where there is one, so data files should be written before their header.
 */
#include "archive/archive_writer.h"

#include <cstring>
#include <ctime>

#include "archive/missing_data.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/logger_folders.h"
#include "platform/bytes.h"
#include "platform/context.h"

namespace dh {
namespace {

using namespace HeaderBlock;

// Scaling types 5 and 6 carry a 32-bit range here in a channel header.
constexpr size_t kScalingRange = 72;

// Collects a header's blocks; the descriptors point into payloads it owns.
class BlockListBuilder {
 public:
  // Copies the bytes, so callers may pass small buffers from their own stack.
  void Add(uint8_t tag, uint8_t sub, const uint8_t* data, size_t n) {
    items_.push_back({tag, sub, std::vector<uint8_t>(data, data + n)});
  }
  void AddBytes(uint8_t tag, uint8_t sub, RecordView source, size_t n) {
    // The block has n bytes whatever the source holds; what the source does not fill stays zero.
    std::vector<uint8_t> p(n, 0);
    source.Copy(0, p.data(), n);
    items_.push_back({tag, sub, std::move(p)});
  }
  void AddText(uint8_t tag, uint8_t sub, const std::string& text, size_t field) {
    std::vector<uint8_t> p(field, 0);
    // At most field - 1 characters are copied, so the text always ends in a zero byte. The field
    // must be at least 1 wide.
    std::memcpy(p.data(), text.data(), std::min(text.size(), field - 1));
    items_.push_back({tag, sub, std::move(p)});
  }
  void AddU8(uint8_t tag, uint8_t sub, uint8_t v) { Add(tag, sub, &v, 1); }
  void AddU32(uint8_t tag, uint8_t sub, uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    Add(tag, sub, b, 4);
  }
  void AddTime(uint8_t tag, uint8_t sub, const PackedTime& t) { Add(tag, sub, t.data(), t.size()); }

  // Written in replace mode: a rewrite replaces each block of the same tag, sub and size.
  // Blocks given in `appended` then follow at the end, in the same rewrite of the file.
  bool Write(const std::string& path, const std::vector<BlockDescriptor>* appended = nullptr) {
    // The descriptors hold bare pointers into items_, so they are made only now, when no more
    // blocks are being added, and are used before this method returns.
    std::vector<BlockDescriptor> list;
    list.reserve(items_.size());
    for (Item& i : items_) list.push_back({i.tag, i.sub, i.payload.data(), uint32_t(i.payload.size()), 1, 0});
    CArchiveFile container;
    return container.WriteBlockList(path, list, true, appended) == 1;
  }

 private:
  struct Item {
    uint8_t tag;
    uint8_t sub;
    std::vector<uint8_t> payload;
  };
  std::vector<Item> items_;
};

PackedTime TimeFrom(Bytes b, size_t off) {
  PackedTime t{};
  RecordView(b).Copy(off, t.data(), t.size());
  return t;
}

// Program seconds of the machine's local time, for writers that are given no clock.
// The write times come from the program clock: plain local time, and local time with
// the configured daylight-saving correction.
PackedTime StampFrom(int64_t (*take)(uint8_t*)) {
  // The number returned by the clock function is dropped; only the stamp it puts into the buffer
  // counts.
  PackedTime t{};
  take(t.data());
  return t;
}
PackedTime LocalNow() {
  return StampFrom([](uint8_t* s) { return Config().MakeLocalTimeStamp(s, 0); });
}
PackedTime LocalNowWithDst() {
  return StampFrom([](uint8_t* s) { return Config().GetNowStamp(s); });
}

// Samples held by a channel's data files, when they exist.
bool DataFileCount(const std::string& folder, char letter, int channel, int archiveNumber, uint8_t kind,
                   int32_t* count) {
  CArchiveFile container;
  int64_t bytes = 0;
  std::string path = FormatChannelFileName(folder, letter, 'D', channel + 1, archiveNumber);
  // On failure count is left untouched, so callers can set a fallback beforehand. Kinds 4 and 84
  // take two bytes a sample and the others four: 200 bytes are 100 or 50 samples.
  if (container.GetKindSize(path, kind, &bytes) < 0) return false;
  *count = int32_t((kind == 4 || kind == 84) ? bytes / 2 : bytes / 4);
  return true;
}

bool ValidChannel(int channel) { return channel >= 0 && channel < 64; }

}  // namespace

CArchiveWriter::CArchiveWriter(int mode, const std::string& minLabel, const std::string& maxLabel,
                               const std::string& avgLabel, const std::string& sdLabel)
    : mode_(mode), labels_{minLabel, maxLabel, avgLabel, sdLabel} {
  // The clocks are kept as functions and called for each header, so the stamps show when the
  // header was written, not when this object was made.
  clock_.local = LocalNow;
  clock_.withDst = LocalNowWithDst;
}

// Returns the sample count even when the file could not be written; only written tells whether it
// was. A channel outside 0 to 63 returns 0 and writes nothing.
int32_t CArchiveWriter::WriteChannelFiles(const ChannelHeaderDescription& d, bool* written) {
  if (written) *written = false;
  if (!ValidChannel(d.channel)) return 0;
  std::string headerPath = FormatChannelFileName(d.dataFolder, d.archiveLetter, 'H', d.channel + 1, d.archiveNumber);
  // With a status text the channel rules of model 63 apply. The real model code is still used
  // below for units taken from the channel type, default scaling and the scaling range.
  int ruleModel = d.statusText ? 63 : d.modelCode;
  RecordView setup(d.setup);
  RecordView record(d.loggerRecord);
  int kind = GetChannelKind(ruleModel, setup, d.channel, d.secondBank, record);

  std::string site = d.siteName ? *d.siteName : record.Text(LoggerRecordOffset::kSiteName, 40);
  if (site.size() > 40) site.resize(40);

  // Scaling, unit and description, and the gain the header states.
  uint8_t scaling[kScalingSize] = {};
  uint8_t unit[kUnitSize] = {};
  uint8_t description[kDescriptionSize] = {};
  bool typeUnits = (d.modelCode >= 96 && d.modelCode <= 99) || d.modelCode == 128;
  ChannelGain gain;
  // Scaling and unit must both be given, otherwise both come from the defaults. An absent
  // description alone does not lead there; its field was zeroed above.
  if (!d.scalingSource.empty() && !d.unitSource.empty()) {
    RecordView(d.scalingSource).Copy(0, scaling, kScalingSize);
    RecordView(d.unitSource).Copy(0, unit, kUnitSize);
    RecordView(d.descriptionSource).Copy(0, description, kDescriptionSize);
    gain = GetChannelGain(ruleModel, setup, d.channel, RecordView(d.gainExtra), d.secondBank);
    if (typeUnits) {
      SetUnitsFromChannelType(scaling, unit, setup);
    } else if (gain.numerator || gain.denominator) {
      // A pair of 5 and 2 stores 2.5. With a zero denominator the numerator itself is the gain,
      // which avoids the division.
      float g = gain.denominator ? float(gain.numerator) / float(gain.denominator) : float(gain.numerator);
      PutF32(scaling + Scl::kStoredGain, g);
      PutF32(scaling + Scl::kStoredOffset, float(gain.offset));
    } else {
      PutF32(scaling + Scl::kStoredGain, gain.gain);
      PutF32(scaling + Scl::kStoredOffset, gain.floatOffset);
    }
  } else {
    gain = DefaultChannelScaling(d.modelCode, d.statusText.has_value(), setup, kind, d.channel, record, scaling, unit,
                                 RecordView(d.gainExtra), d.secondBank);
    // The description is looked up by descriptionChannel, which the caller may set apart from the
    // channel being written. The assertion keeps the copy below within its buffer.
    const auto info = GetChannelTypeInfo(d.descriptionChannel, record.bytes());
    static_assert(info.size() == kDescriptionSize);
    std::memcpy(description, info.data(), info.size());
    if (typeUnits) SetUnitsFromChannelType(scaling, unit, setup);
  }

  // The channel's name, taken at its bank index and decorated for statistics channels.
  int nameIndex = ChannelBankIndex(ruleModel, d.channel);
  // Names given by the caller take precedence over those in the logger record. Both tables are
  // indexed alike, in steps of kNameSize.
  std::string name = d.channelNames.empty()
                         ? record.Text(LoggerRecordOffset::kChannelName + kNameSize * size_t(nameIndex), 40)
                         : RecordView(d.channelNames).Text(kNameSize * size_t(nameIndex), 40);
  name = DecorateChannelName(ruleModel, name, d.channel, setup);

  int type = int8_t(scaling[Scl::kType]);
  // Done after the scaling block has been filled, since filling it later would overwrite the
  // range.
  if (type == 5 || type == 6) PutU32(scaling + kScalingRange, d.modelCode == 58 ? setup.U32(232) : 307200);

  // The three bytes are seconds, minutes and hours: 30, 5, 1 gives 3930 seconds. Without them the
  // 16-bit interval is taken as seconds.
  int32_t intervalSeconds = d.interval3 ? (*d.interval3)[2] * 3600 + (*d.interval3)[1] * 60 + (*d.interval3)[0]
                                        : d.interval16;
  // Summed in 64 bits so that the addition cannot overflow; it is narrowed to 32 bits when written
  // and returned.
  int64_t count = int64_t(d.storedCount) + d.newCount + d.pendingCount;
  int64_t firstPending = 0;
  if (d.pendingCount > 0) {
    // The pending samples begin where the stored ones end: 100 stored samples at 60 seconds put
    // the first pending one 6000 seconds after the logging start.
    firstPending = CLoggerIdCodec::PackedTimeToSeconds(d.loggingStartTime) + int64_t(d.storedCount) * intervalSeconds;
  }
  int32_t stored = 0;
  // What the data file really holds overrides the sum, so header and data agree.
  if (DataFileCount(d.dataFolder, d.archiveLetter, d.channel, d.archiveNumber, d.dataKind, &stored)) count = stored;

  PackedTime start = d.startTime ? *d.startTime : d.loggingStartTime;
  bool requested = d.pendingCount > 0;
  if (d.archiveLetter == 'M' && d.pendingCount > 0) {
    // An 'M' archive starts after the pending samples and gets no requested-block record. With
    // logging started at 08:00:00, 100 stored and 5 pending samples at 60 seconds, the start
    // becomes 09:45:00.
    start = CLoggerIdCodec::SecondsToPackedTime(firstPending + int64_t(d.pendingCount) * intervalSeconds);
    requested = false;
  }

  BlockListBuilder b;
  b.AddText(kSiteTag, kSiteSub, site, kSiteSize);
  if (!d.setup.empty() && d.setupSize > 0) {
    // The sub-tag is the model code, or 63 with a status text, and so names the rules by which the
    // setup was read above.
    b.AddBytes(kSetupTag, uint8_t(d.statusText ? 63 : d.modelCode), setup, size_t(d.setupSize));
  }
  // A sub-tag of 255 means that there is no such block. The second extra block is written only
  // together with the first.
  if (d.extra1Sub != 255 && !d.extra1.empty()) {
    b.Add(kSetupTag, d.extra1Sub, d.extra1.data(), d.extra1.size());
    if (d.extra2Sub != 255 && !d.extra2.empty()) b.Add(kSetupTag, d.extra2Sub, d.extra2.data(), d.extra2.size());
  }
  b.AddBytes(kA, kIdentity, RecordView(d.loggerIdentity), kIdentitySize);
  b.AddTime(kB, kStart, start);
  b.AddTime(kA, kFirstSetupTime, d.firstSetupTime);
  // One form of the interval is written, never both, and its tag tells a reader which.
  if (d.interval3) {
    b.Add(kA, kInterval3, d.interval3->data(), 3);
  } else {
    uint8_t v[2];
    PutI16(v, d.interval16);
    b.Add(kA, kInterval16, v, 2);
  }
  // The integer pair is written only when both parts are nonzero, so a reader can divide by the
  // denominator. Other gains go out as floats under tags of their own.
  if (gain.numerator && gain.denominator) {
    uint8_t pair[4];
    PutU16(pair, gain.numerator);
    PutU16(pair + 2, gain.denominator);
    b.Add(kA, kGainPair, pair, 4);
    uint8_t off[2];
    PutI16(off, gain.offset);
    b.Add(kA, kOffset16, off, 2);
  } else {
    uint8_t f[4];
    PutF32(f, gain.gain);
    b.Add(kA, kGainFloat, f, 4);
    PutF32(f, gain.floatOffset);
    b.Add(kA, kOffsetFloat, f, 4);
  }
  b.AddTime(kA, kLoggingStart, d.loggingStartTime);
  if (d.secondSetupTime) b.AddTime(kA, kSecondSetupTime, *d.secondSetupTime);
  b.AddU8(kA, kKind, uint8_t(kind));
  b.AddU32(kA, kValue1, uint32_t(d.value1));
  b.AddU32(kA, kValue2, uint32_t(d.value2));
  b.AddU32(kA, kValue3, uint32_t(d.value3));
  b.AddU8(kA, kValue4, d.value4);
  // This is the same count that the method returns, after any correction from the data file.
  b.AddU32(kA, kCount, uint32_t(int32_t(count)));
  b.Add(kC, kScaling, scaling, kScalingSize);
  b.Add(kUnitTag, kUnitSub, unit, kUnitSize);
  b.Add(kC, kDescription, description, kDescriptionSize);
  b.AddU8(kA, kDataKind, d.dataKind);
  b.AddText(kNameTag, kNameSub, name, kNameSize);
  b.AddText(kA, kVersion, kSoftwareVersion, kVersionSize);
  if (d.statusText) b.AddText(kA, kStatus, *d.statusText, kStatusSize);
  b.AddTime(kA, kWriteTime, clock_.local());
  b.AddTime(kA, kWriteTimeDst, clock_.withDst());
  uint8_t firmware[kFirmwareSize] = {};
  // Major and minor number take two bytes each.
  PutU16(firmware, uint16_t(d.firmwareMajor));
  PutU16(firmware + 2, uint16_t(d.firmwareMinor));
  b.Add(kA, kFirmware, firmware, kFirmwareSize);
  // A value below 11 is left out even when its switch is set; the next value depends on its switch
  // alone.
  if (d.switchH && d.valueH >= 11) b.AddU8(kA, kValueH, d.valueH);
  if (d.switchI) b.AddU8(kA, kValueI, d.valueI);

  // The requested-block record goes in with the list, so the header on disk is always the
  // old one or the whole new one.
  uint8_t payload[kRequestedBlockSize];
  std::vector<BlockDescriptor> appended;
  if (requested) {
    RequestedBlockRecord r;
    r.start = CLoggerIdCodec::SecondsToPackedTime(firstPending);
    r.count = d.pendingCount;
    r.Encode(payload);
    // The descriptor points at payload, which is therefore declared outside this block and lives
    // until the write below is done.
    appended.push_back({kA, kSubRequested, payload, kRequestedBlockSize, 1, 0});
  }
  const bool ok = b.Write(headerPath, &appended);
  if (written) *written = ok;
  return int32_t(count);
}

// Unlike the full header, an invalid channel returns the caller's count unchanged; written stays
// false.
int32_t CArchiveWriter::WriteShortChannelFiles(const ShortHeaderDescription& d, bool* written) {
  if (written) *written = false;
  if (!ValidChannel(d.channel)) return d.count;
  int32_t count = d.count;
  // The result is ignored on purpose: without a data file count keeps the caller's number.
  DataFileCount(d.dataFolder, d.archiveLetter, d.channel, d.archiveNumber, d.dataKind, &count);
  BlockListBuilder b;
  b.AddBytes(kA, kIdentity, RecordView(d.loggerIdentity), kIdentitySize);
  b.AddTime(kA, kFirstSetupTime, d.setupTime);
  b.AddU32(kA, kCount, uint32_t(count));
  if (d.statusText) b.AddText(kA, kStatus, *d.statusText, kStatusSize);
  b.AddTime(kA, kWriteTime, clock_.local());
  b.AddTime(kA, kWriteTimeDst, clock_.withDst());
  if (d.switchH && d.valueH > 10) b.AddU8(kA, kValueH, d.valueH);
  if (d.switchI) b.AddU8(kA, kValueI, d.valueI);
  bool ok = b.Write(FormatChannelFileName(d.dataFolder, d.archiveLetter, 'H', d.channel + 1, d.archiveNumber));
  if (written) *written = ok;
  return count;
}

int CArchiveWriter::WriteMessageSamples(const std::optional<std::string>& statusText, char letter,
                                        Bytes loggerIdentity, const std::string& dataFolder, int32_t archiveNumber,
                                        int32_t count, Bytes record) {
  // Zero switches leave the two optional value blocks out of the header.
  return WriteMessageSamples(statusText, letter, loggerIdentity, dataFolder, archiveNumber, count, record, 0, 0, 0,
                             0);
}

int CArchiveWriter::WriteMessageSamples(const std::optional<std::string>& statusText, char letter,
                                        Bytes loggerIdentity, const std::string& dataFolder, int32_t archiveNumber,
                                        int32_t count, Bytes record, uint8_t switchH, uint8_t valueH,
                                        uint8_t switchI, uint8_t valueI) {
  RecordView r(record);
  // The size is checked first, so the channel byte is read only from a record that is long enough.
  // Nothing is written when either check fails.
  if (record.size() < kMessageChannelRecordSize || !ValidChannel(r.U8(0))) return -1;
  ShortHeaderDescription d;
  d.archiveLetter = letter;
  d.archiveNumber = archiveNumber;
  d.channel = r.U8(0);
  d.dataFolder = dataFolder;
  d.loggerIdentity = loggerIdentity;
  d.setupTime = TimeFrom(record, 4);
  d.count = count;
  // Byte 2 of the record selects the kind. Both kinds hold two-byte samples, so the count is
  // worked out alike.
  d.dataKind = r.U8(2) ? 84 : 4;
  d.statusText = statusText;
  d.switchH = switchH;
  d.valueH = valueH;
  d.switchI = switchI;
  d.valueI = valueI;
  bool ok = false;
  // The returned count is not needed here; ok alone decides between 0 and -1.
  WriteShortChannelFiles(d, &ok);
  return ok ? 0 : -1;
}

// Fills a full channel description from the record, whose byte 0 is the channel and whose times
// stand at offsets 4 and 10. Returns 0 when the header was written, otherwise -1.
int CArchiveWriter::WriteMessageChannel(const MessageChannel& m) {
  RecordView r(m.record);
  if (m.record.size() < kMessageChannelRecordSize || !ValidChannel(r.U8(0))) return -1;
  int channel = r.U8(0);
  ChannelHeaderDescription d;
  d.archiveLetter = m.letter;
  d.archiveNumber = m.archiveNumber;
  d.channel = channel;
  d.descriptionChannel = channel;
  d.dataFolder = m.dataFolder;
  d.siteName = m.siteName;
  d.modelCode = m.modelCode;
  // The record serves as the setup too: the channel rules read it, and it is stored in the header
  // in full.
  d.setup = m.record;
  d.setupSize = int32_t(kMessageChannelRecordSize);
  d.firmwareMajor = 1;
  d.firmwareMinor = 0;
  d.loggerRecord = m.loggerRecord;
  d.loggerIdentity = m.loggerIdentity;
  d.startTime = m.startTime;
  d.firstSetupTime = TimeFrom(m.record, 4);
  d.loggingStartTime = TimeFrom(m.record, 10);
  d.storedCount = m.storedCount;
  d.newCount = m.newCount;
  // The sources are three runs of 16: scaling, unit, description. Channel 3 uses entries 3, 19 and
  // 35. With fewer than 48 entries, or from channel 16 on, these stay empty and the default
  // scaling applies.
  if (m.sources.size() >= 48 && channel < 16) {
    d.scalingSource = m.sources[size_t(channel)];
    d.unitSource = m.sources[size_t(channel + 16)];
    d.descriptionSource = m.sources[size_t(channel + 32)];
  }
  d.channelNames = m.channelNames;
  // Byte 2 also decides how the interval at offset 16 is read: 0 means three bytes of seconds,
  // minutes and hours, 1 a 16-bit number. Other values have no fixed interval and store 0.
  if (r.U8(2) == 0) {
    d.interval3 = std::array<uint8_t, 3>{r.U8(16), r.U8(17), r.U8(18)};
    d.dataKind = 4;
  } else {
    d.interval16 = r.U8(2) == 1 ? r.I16(16) : 0;
    d.dataKind = 84;
  }
  d.statusText = m.statusText;
  d.switchH = m.switchH;
  d.valueH = m.valueH;
  d.switchI = m.switchI;
  d.valueI = m.valueI;
  bool ok = false;
  WriteChannelFiles(d, &ok);
  return ok ? 0 : -1;
}

}  // namespace dh
