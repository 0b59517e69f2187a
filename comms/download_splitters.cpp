// The splitters: each reads the capture file of a download once to count and check its
// samples and once more to fill one buffer per channel, then writes the channels.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "archive/capture_file.h"
#include "archive/decoder.h"
#include "comms/download_store.h"
#include "core/archive_file.h"
#include "core/textfile.h"
#include "platform/bytes.h"

namespace dh {
namespace {

// No channel holds more samples than its 999 data files take; a larger count can only
// come from a damaged capture or decoder output and never sizes a buffer.
constexpr int64_t kMaxChannelSamples = 999LL * 32000;

// The data bytes of a capture file in order, from its records or its blocks.
class CaptureStream {
 public:
  // Packet form: blocks of the accepted types; record form: Intel-HEX data records.
  CaptureStream(const std::string& path, bool packets, std::vector<uint8_t> types)
      : packets_(packets), types_(std::move(types)) {
    // A failed open only leaves open_ false; the splitters test IsOpen before they call Next or
    // Rewind.
    open_ = file_.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary);
    if (open_ && packets_) blocks_ = std::make_unique<CaptureBlockReader>(file_);
  }
  bool IsOpen() const { return open_; }
  // Puts the stream back to its first byte for a second pass. The block reader is rebuilt because
  // the old one belongs to the position the first pass had reached.
  void Rewind() {
    file_.Seek(0, SEEK_SET);
    if (packets_) blocks_ = std::make_unique<CaptureBlockReader>(file_);
  }
  // The next accepted record: its type, address and data. False at the end.
  bool Next(uint8_t& type, uint32_t& address, std::vector<uint8_t>& data) {
    // Loops over blocks and records that are not wanted, so a caller sees accepted ones only and
    // false means the stream has ended.
    for (;;) {
      if (packets_) {
        block_.resize(kBlockLongSize);
        // Any answer other than 1 ends the stream, so a pass stops there and the splitters judge
        // the capture by the samples counted up to that point.
        if (blocks_->ReadNextCaptureBlock(block_.data()) != 1) return false;
        type = block_[0];
        if (std::find(types_.begin(), types_.end(), type) == types_.end()) continue;
        address = GetU32(&block_[1]);
        const size_t n = CaptureBlockDataCount(block_.data());
        // Copies the data bytes without the block header; assign replaces what the caller's vector
        // held from the block before.
        data.assign(block_.begin() + kBlockHeaderSize, block_.begin() + long(kBlockHeaderSize + n));
        return true;
      }
      uint8_t raw[kHexCaptureRecordSize];
      // A last record that is cut off counts as the end of the file.
      if (!ReadFully(file_, raw, sizeof raw)) return false;
      HexCaptureRecord r;
      // A record that does not decode is passed over and reading goes on with the next one; the
      // loss shows up later as a sample count that is too low.
      if (!DecodeHexCaptureRecord(raw, r)) continue;
      type = uint8_t(r.type);
      address = r.address;
      data = std::move(r.data);
      return true;
    }
  }

 private:
  CTextFile file_;
  bool open_ = false;
  bool packets_;
  // Used in packet form only. In record form every decoded record is handed out and the splitters
  // test its type themselves.
  std::vector<uint8_t> types_;
  // Built on file_ and declared after it, so it is destroyed before the file.
  std::unique_ptr<CaptureBlockReader> blocks_;
  std::vector<uint8_t> block_;
};

// Only the value 1 means on, the same test the splitters use; any other nonzero byte counts as
// off.
int CountEnabled(const uint8_t* enabled, int channels) {
  int e = 0;
  for (int i = 0; i < channels; ++i) e += enabled[i] == 1;
  return e;
}

// Tagged samples: bit 15 names the channel, bits 0-14 hold a signed 15-bit value.
int TagOf(uint16_t word) { return word >> 15; }
// Copies bit 14, the sign, into bit 15 in place of the channel tag. 0x8005 gives 5 and 0xFFFF
// gives -1, both for channel 1; 0x4000 becomes 0xC000, which is -16384 for channel 0.
int16_t TaggedValue(uint16_t word) {
  uint16_t v = word & 0x7FFF;
  if (v & 0x4000) v |= 0x8000;
  return int16_t(v);
}

}  // namespace

// Describes one logger form to StoreInterleaved. The callers fill it by position, so a change in
// the order of the fields must be made in each of them too.
struct CDownloadStore::Interleaved {
  int channels;
  bool packets;
  std::vector<uint8_t> types;
  bool skipHeader;
  bool checkBlocks;   // first block at address 0 with 12 bytes, second at most at 438
  bool checkSegment;  // the low 4 bits of the first data address against A
  int bankModel;      // -1 none
};

// Splits samples that carry no channel mark: the enabled channels take turns in ascending order.
// The first pass counts and checks, an incomplete download is then cut to equal channels, and the
// second pass fills the buffers. Nothing is written once a result code is set.
int CDownloadStore::StoreInterleaved(const Interleaved& how, int32_t* counts, const uint8_t* enabled,
                                     int complete) {
  CallEntry& e = *ctx_.entry;
  DownloadValues& dv = *ctx_.values;
  std::vector<int> order;
  for (int i = 0; i < how.channels; ++i) {
    counts[i] = 0;
    if (enabled[i] == 1) order.push_back(i);
  }
  const int channelsOn = int(order.size());
  CaptureStream in(ctx_.capturePath, how.packets, how.types);
  if (!in.IsOpen()) {
    SetResult(kResultShortDownload);
    return kStoreNothing;
  }
  // Must come before the walk, which takes the turn modulo the number of enabled channels.
  // Standing after the open test, it lets a missing capture be reported even when no channel is
  // on.
  if (channelsOn == 0) return kStoreNothing;

  // Two bytes make a sample, and a negative byte count is taken as 0. The value is fixed before
  // byteCount is shortened below, so both passes stop at the same sample.
  const int64_t wanted = std::max<int32_t>(dv.byteCount, 0) / 2;
  // Walks the samples of the stream; each goes to the channel whose turn it is.
  auto walk = [&](auto&& take) {
    uint8_t type;
    uint32_t address;
    std::vector<uint8_t> data;
    // These variables start afresh in each call of walk, so after a Rewind the second pass skips
    // the same header and gives each sample to the same channel as the first.
    int64_t skip = how.skipHeader ? int64_t(kCaptureHeaderBytes) : 0;
    // Holds the low byte of a sample until its high byte arrives, or -1. It lives outside the
    // block loop so that a sample may be split across two blocks.
    int pending = -1;
    size_t turn = 0;
    int64_t taken = 0;
    int dataBlocks = 0;
    bool blocksOk = true, segmentSeen = false;
    uint32_t segment = 0;
    bool haveSegment = false;
    while (in.Next(type, address, data)) {
      if (!how.packets && type == kHexExtended) {
        // An extended record carries no samples, only the segment for the addresses that follow.
        segment = address;
        haveSegment = true;
        continue;
      }
      if (!how.packets && type != kHexData) continue;
      if (how.checkBlocks && type == kBlockData) {
        ++dataBlocks;
        if (dataBlocks == 1 && (address != 0 || data.size() != kCaptureHeaderBytes)) blocksOk = false;
        if (dataBlocks == 2 && address > 438) blocksOk = false;
      }
      if (how.checkSegment && !segmentSeen) {
        segmentSeen = true;
        // The segment counts in units of 16 bytes: segment 0x1000 with address 0x0024 gives
        // 0x10024. Only the low 4 bits, here 4, are compared with the requested start.
        const uint32_t first = (haveSegment ? segment * 16 : 0) | address;
        if ((first & 0xF) != (uint32_t(dv.startAddress) & 0xF)) SetResult(kResultWrongStart);
      }
      for (uint8_t b : data) {
        // The header is skipped by bytes and not by blocks, so it may end in the middle of one.
        if (skip > 0) {
          --skip;
          continue;
        }
        if (pending < 0) {
          pending = b;
          continue;
        }
        // The low byte comes first: 0x34 followed by 0x12 is the sample 0x1234.
        const uint16_t word = uint16_t(pending | (b << 8));
        pending = -1;
        // Samples beyond the wanted number are still counted but not handed on; the returned count
        // is limited to wanted.
        if (taken < wanted) take(order[turn], int16_t(word));
        ++taken;
        turn = (turn + 1) % order.size();
      }
    }
    return std::pair<int64_t, bool>(std::min(taken, wanted), blocksOk);
  };

  std::vector<int64_t> found(size_t(how.channels), 0);
  auto [taken, blocksOk] = walk([&](int ch, int16_t) { ++found[size_t(ch)]; });
  if (how.checkBlocks && !blocksOk) {
    SetResult(kResultShortDownload);
    return kStoreNothing;
  }
  int result = kStoreWritten;
  // Evens out an incomplete download. With two channels, 100 bytes requested and 20 and 19 samples
  // found, m is 19, s is 76 and d is 24: sampleTotal falls by 12 and byteCount by 24. The totals
  // must be corrected before the writing, since WriteChannelData places the samples by
  // sampleTotal.
  if (complete == 0 && e.ResultCode == 0) {
    int64_t m = std::numeric_limits<int64_t>::max();
    for (int ch : order) m = std::min(m, found[size_t(ch)]);
    for (int ch : order) found[size_t(ch)] = m;
    const int64_t s = 2 * m * channelsOn;
    const int64_t d = int64_t(dv.requestedBytes) - s;
    if (d > 0) result = kStoreShortened;
    dv.sampleTotal = int32_t(dv.sampleTotal - d / 2);
    dv.byteCount = int32_t(dv.byteCount - d);
  }
  // Compares with byteCount as just corrected, so an incomplete download is measured against what
  // was kept of it, a complete one against the full number expected.
  if (taken < std::max<int32_t>(dv.byteCount, 0) / 2) {
    SetResult(kResultShortDownload);
    return kStoreNothing;
  }
  const int64_t common = found[size_t(order[0])];
  for (int ch : order) {
    // A complete download must divide evenly: 10 samples over three channels give 4, 3 and 3 and
    // are refused.
    if (found[size_t(ch)] != common) {
      SetResult(kResultUnequalChannels);
      return kStoreNothing;
    }
  }
  // Also stops here for a code the walk set, such as a wrong start address. The upper limit is
  // tested before any buffer is reserved.
  if (common < 1 || common > kMaxChannelSamples || e.ResultCode != 0) return kStoreNothing;

  std::vector<std::vector<int16_t>> buffers(size_t(how.channels));
  for (int ch : order) buffers[size_t(ch)].reserve(size_t(common));
  in.Rewind();
  walk([&](int ch, int16_t v) {
    // The limit drops the surplus samples of channels that were cut to the shortest one.
    if (int64_t(buffers[size_t(ch)].size()) < common) buffers[size_t(ch)].push_back(v);
  });

  for (int ch : order) {
    const std::vector<int16_t>& buf = buffers[size_t(ch)];
    const ChannelGain g = ctx_.writer->GetChannelGain(ctx_.modelCode, ctx_.header, ch, {}, 0);
    const int index = how.bankModel >= 0 ? ctx_.writer->ChannelBankIndex(how.bankModel, ch) : -1;
    // The first time of 0 makes the writer work out the position from sampleTotal. That total
    // covers all channels, hence channelsOn as the divisor. A bank index of -1 makes it use the
    // channel's own number.
    WriteChannelData(buf.data(), nullptr, int32_t(buf.size()), ch, channelsOn, g.gain, g.floatOffset, index, 0, 0, 0);
    // Read at once, because the next WriteChannelData call resets it.
    counts[ch] = int32_t(LastAppended());
  }
  return result;
}

int CDownloadStore::StoreDownload8Ch(int32_t* counts, const uint8_t* enabled, int complete) {
  return StoreInterleaved({8, true, {kBlockData}, true, true, false, 56}, counts, enabled, complete);
}
// Long blocks carry samples here as well, so both types are accepted; other types are skipped by
// the stream.
int CDownloadStore::StoreDownload16Ch(int32_t* counts, const uint8_t* enabled, int complete) {
  return StoreInterleaved({16, true, {kBlockData, kBlockLong}, true, false, false, 61}, counts, enabled, complete);
}
int CDownloadStore::StoreDownload2Ch(int32_t* counts, const uint8_t* enabled, int complete) {
  return StoreInterleaved({2, true, {kBlockData}, true, false, false, 66}, counts, enabled, complete);
}
// Record form needs no list of block types, and no header is skipped: the first data record
// already starts with a sample.
int CDownloadStore::StoreDownload7Ch(int32_t* counts, const uint8_t* enabled, int complete) {
  return StoreInterleaved({7, false, {}, false, false, true, -1}, counts, enabled, complete);
}

// Splits samples that name their own channel, so the count per channel comes from the tags and not
// from a turn order. That also reveals samples of a channel that is off.
int CDownloadStore::StoreTaggedDownload2Ch(int32_t* counts, const uint8_t* enabled, int complete) {
  CallEntry& e = *ctx_.entry;
  DownloadValues& dv = *ctx_.values;
  counts[0] = counts[1] = 0;
  const bool on0 = enabled[0] == 1, on1 = enabled[1] == 1;
  const int channelsOn = int(on0) + int(on1);
  CaptureStream in(ctx_.capturePath, false, {});
  if (!in.IsOpen()) {
    SetResult(kResultShortDownload);
    return kStoreNothing;
  }
  // The wanted samples are a window of running indexes: 6 bytes to skip and 20 expected give first
  // 3 and window 10, so indexes 3 to 12 are counted.
  const int64_t first = std::max<int32_t>(dv.skipBytes, 0) / 2;
  const int64_t window = std::max<int32_t>(dv.byteCount, 0) / 2;
  const std::vector<uint8_t>* setup = ctx_.setupCopy;
  // Both readers give 0 when the setup is missing or too short, which leaves skipFirstSlot false.
  auto setupU16 = [&](size_t off) -> unsigned { return setup && setup->size() >= off + 2 ? GetU16(&(*setup)[off]) : 0; };
  auto setupU8 = [&](size_t off) -> unsigned { return setup && setup->size() > off ? (*setup)[off] : 0; };
  const bool skipFirstSlot = ctx_.modelCode != 49 && setupU16(64) == 0x302 && (setupU8(71) & 2) == 0;

  // Walks the data records' samples with their running index; the record at 0x300 of a
  // logger that starts there has no sample in its first slot.
  auto walk = [&](auto&& take) {
    uint8_t type;
    uint32_t address;
    std::vector<uint8_t> data;
    int64_t index = 0;
    bool firstRecord = true;
    uint32_t firstAddress = 0;
    while (in.Next(type, address, data)) {
      if (type != kHexData) continue;
      if (firstRecord) firstAddress = address;
      firstRecord = false;
      const bool special = skipFirstSlot && address == 0x300;
      // A single byte left at the end of a record is dropped and not joined to the next record,
      // unlike in StoreInterleaved.
      for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const uint16_t word = GetU16(&data[i]);
        const int slot = int(i / 2);
        // The index runs over every word, including the empty first slot, so both passes number
        // the samples alike.
        take(index, word, special, slot);
        ++index;
      }
    }
    return std::pair<int64_t, uint32_t>(index, firstAddress);
  };

  int64_t found[2] = {0, 0};
  auto [all, firstAddress] = walk([&](int64_t index, uint16_t word, bool, int) {
    if (index >= first && index < first + window) ++found[TagOf(word)];
  });
  int64_t a = all;
  int result = kStoreWritten;
  if (complete == 0) {
    if (on0 && on1) {
      const int64_t diff = found[0] - found[1];
      // A break in the middle of a pair leaves the channels one sample apart, which is accepted:
      // 51 and 50 become 50 each.
      if (diff >= -1 && diff <= 1) {
        found[0] = found[1] = std::min(found[0], found[1]);
        a = found[0] + found[1];
      } else {
        // Does not return yet, because the test for a short download below may replace this code
        // with its own.
        SetResult(kResultUnequalChannels);
      }
    }
    const int64_t d = int64_t(dv.requestedBytes) - 2 * a;
    if (d > 0) result = kStoreShortened;
    dv.sampleTotal = int32_t(dv.sampleTotal - d / 2);
    dv.byteCount = int32_t(dv.byteCount - d);
  }
  if (firstAddress != (uint32_t(dv.startAddress) & 0xFFFF)) {
    SetResult(kResultWrongStart);
  } else if (a < first + std::max<int32_t>(dv.byteCount, 0) / 2 &&
             (e.ResultCode == 0 || e.ResultCode == kResultUnequalChannels)) {
    // A download that came short says so, not that its channels differ.
    SetResult(kResultShortDownload);
  }
  if (e.ResultCode != 0) return kStoreNothing;
  const int64_t count = on0 ? found[0] : on1 ? found[1] : 0;
  // With one channel on, a sample tagged for the other one means the capture does not match the
  // enabled table.
  if (channelsOn == 1 && found[on0 ? 1 : 0] > 0) {
    SetResult(kResultChannelOff);
    return kStoreNothing;
  }
  if (channelsOn == 2 && found[0] != found[1]) {
    SetResult(kResultUnequalChannels);
    return kStoreNothing;
  }
  if (count < 1 || count > kMaxChannelSamples) return kStoreNothing;

  std::vector<int16_t> buffers[2];
  buffers[0].reserve(size_t(count));
  buffers[1].reserve(size_t(count));
  // The second pass tests only the lower end of the window; the limit of count samples per buffer
  // sets the upper end.
  in.Rewind();
  walk([&](int64_t index, uint16_t word, bool special, int slot) {
    if (index < first) return;
    if (special && slot == 0) return;
    std::vector<int16_t>& buf = buffers[TagOf(word)];
    // The word in slot 0 of the special record is dropped and the one in slot channelsOn stored
    // twice to make up for it. With two channels on, slots 0, 1, 2, 3 are stored as 1, 2, 2, 3.
    const int times = special && slot == channelsOn ? 2 : 1;
    for (int t = 0; t < times; ++t)
      if (int64_t(buf.size()) < count) buf.push_back(TaggedValue(word));
  });
  for (int ch = 0; ch < 2; ++ch) {
    if (buffers[ch].empty() || enabled[ch] != 1) continue;
    const ChannelGain g = ctx_.writer->GetChannelGain(ctx_.modelCode, ctx_.header, ch, {}, 0);
    WriteChannelData(buffers[ch].data(), nullptr, int32_t(buffers[ch].size()), ch, channelsOn, g.gain, g.floatOffset,
                     -1, 0, 0, 0);
    counts[ch] = int32_t(LastAppended());
  }
  return result;
}

// Takes the enabled channels from the logger header and not from the table passed in. The two
// channels may differ in length here, since each is written with its own count.
int CDownloadStore::StoreType49Download(int32_t* counts, const uint8_t* enabledIn, int complete) {
  counts[0] = counts[1] = 0;
  if (complete == 0) return kStoreNothing;
  uint8_t enabled[2] = {0, 0};
  const int channelsOn = ctx_.writer->ListEnabledChannels(49, ctx_.header, enabled, 2, 0);
  CaptureStream in(ctx_.capturePath, false, {});
  if (!in.IsOpen()) return kStoreNothing;
  constexpr size_t kSetupBytes = 74;

  // The stream's first 74 bytes are the logger's setup; the samples start with the record
  // after them.
  auto walk = [&](bool copySetup, auto&& take) {
    uint8_t type;
    uint32_t address;
    std::vector<uint8_t> data;
    size_t setupBytes = 0;
    int64_t index = 0;
    while (in.Next(type, address, data)) {
      if (type != kHexData) continue;
      if (setupBytes < kSetupBytes) {
        // Only the first pass copies the setup. A record that would reach past byte 74 is not
        // copied, but it is still counted and skipped as a whole.
        if (copySetup && ctx_.setupCopy && setupBytes + data.size() <= kSetupBytes) {
          // Grows a short copy only, so bytes a longer one holds after the first 74 stay as they
          // are.
          if (ctx_.setupCopy->size() < kSetupBytes) ctx_.setupCopy->resize(kSetupBytes);
          std::copy(data.begin(), data.end(), ctx_.setupCopy->begin() + long(setupBytes));
        }
        setupBytes += data.size();
        continue;
      }
      for (size_t i = 0; i + 1 < data.size(); i += 2) take(index++, GetU16(&data[i]));
    }
  };
  int64_t found[2] = {0, 0};
  walk(true, [&](int64_t, uint16_t word) { ++found[TagOf(word)]; });
  for (int ch = 0; ch < 2; ++ch) {
    // The first pass counts from index 0, so a sample of a disabled channel fails the call even
    // when it lies before the first wanted one.
    if (enabled[ch] != 1 && found[ch] > 0) {
      SetResult(kResultChannelOff);
      return kStoreNothing;
    }
  }
  const int64_t first = std::max<int32_t>(ctx_.values->skipBytes, 0) / 2;
  std::vector<int16_t> buffers[2];
  in.Rewind();
  walk(false, [&](int64_t index, uint16_t word) {
    std::vector<int16_t>& buf = buffers[TagOf(word)];
    if (index >= first && int64_t(buf.size()) < std::min(found[TagOf(word)], kMaxChannelSamples))
      buf.push_back(TaggedValue(word));
  });
  bool any = false;
  for (int ch = 0; ch < 2; ++ch) {
    if (buffers[ch].empty()) continue;
    const ChannelGain g = ctx_.writer->GetChannelGain(49, ctx_.header, ch, {}, 0);
    const int32_t w = WriteChannelData(buffers[ch].data(), nullptr, int32_t(buffers[ch].size()), ch,
                                       std::max(channelsOn, 1), g.gain, g.floatOffset, -1, 0, 0, 0);
    counts[ch] = int32_t(LastAppended());
    // Success needs new samples in at least one channel; gap filling alone does not count.
    any = any || w > 0;
  }
  (void)enabledIn;
  return any ? kStoreWritten : kStoreNothing;
}

// The decoder leaves one data file per channel in the logger's folder under the letter T. The
// channels are compared by the counts it reports, then read back and passed to the writer one at a
// time.
int CDownloadStore::StoreDecoded(int channels, bool allWide, int bankModel, int32_t* counts,
                                 const uint8_t* enabled) {
  CallEntry& e = *ctx_.entry;
  const std::string& folder = e.LoggerFolder;
  std::vector<int32_t> perChannel;
  int decodedChannels = 0;
  const int single =
      DecodeDownloadFile(ctx_.capturePath, folder, 'T', 1, 0, int(kCaptureHeaderBytes), kDecodeByteStream, 1,
                         &perChannel, &decodedChannels, 0);
  for (int i = 0; i < channels; ++i) counts[i] = 0;
  auto decodedCount = [&](int ch) -> int64_t {
    // Without a list per channel, the decoder's return value is the count of channel 0 and the
    // others have none.
    if (perChannel.empty()) return ch == 0 ? single : 0;
    return size_t(ch) < perChannel.size() ? perChannel[size_t(ch)] : 0;
  };
  int firstOn = -1;
  for (int i = 0; i < channels; ++i)
    if (enabled[i] == 1 && firstOn < 0) firstOn = i;
  if (firstOn < 0 || e.ResultCode != 0) return kStoreNothing;
  const int channelsOn = CountEnabled(enabled, channels);
  const int64_t common = decodedCount(firstOn);
  for (int i = 0; i < channels; ++i) {
    if (enabled[i] == 1 && decodedCount(i) != common) {
      SetResult(kResultUnequalChannels);
      return kStoreNothing;
    }
  }
  if (common < 1 || common > kMaxChannelSamples) return kStoreNothing;
  CArchiveFile file;
  for (int i = 0; i < channels; ++i) {
    if (enabled[i] != 1) continue;
    // File names number the channels from 1, the tables from 0.
    const std::string path = FormatChannelFileName(folder, 'T', 'D', i + 1, 1);
    // Channels 1, 3, 5 and 7 (from 0: even indexes) of the eight-channel loggers are wide.
    const bool wide = allWide || i % 2 == 0;
    const ChannelGain g = ctx_.writer->GetChannelGain(ctx_.modelCode, ctx_.header, i, {}, 0);
    const int index = bankModel >= 0 ? ctx_.writer->ChannelBankIndex(bankModel, i) : -1;
    if (wide) {
      std::vector<int32_t> buf(static_cast<size_t>(common));
      const int64_t got = file.ReadSamples(path, 5, buf.data(), 4, 0, common, 0);
      // A channel whose file gives no samples is passed over and its count stays 0.
      if (got < 1) continue;
      WriteChannelData(nullptr, buf.data(), int32_t(got), i, channelsOn, g.gain, g.floatOffset, index, 0, 0, 0);
    } else {
      std::vector<int16_t> buf(static_cast<size_t>(common));
      const int64_t got = file.ReadSamples(path, 4, buf.data(), 2, 0, common, 0);
      if (got < 1) continue;
      WriteChannelData(buf.data(), nullptr, int32_t(got), i, channelsOn, g.gain, g.floatOffset, index, 0, 0, 0);
    }
    counts[i] = int32_t(LastAppended());
  }
  return kStoreWritten;
}

int CDownloadStore::StoreCompressedDownload8Ch(int32_t* counts, const uint8_t* enabled, int complete) {
  if (complete == 0) return kStoreNothing;
  return StoreDecoded(8, false, -1, counts, enabled);
}

int CDownloadStore::StoreCompressedDownload40Ch(int32_t* counts, const uint8_t* enabled, int complete) {
  if (complete == 0) return kStoreNothing;
  return StoreDecoded(40, true, 59, counts, enabled);
}

int CDownloadStore::StoreCompressedDownload1Ch(int32_t* counts, const uint8_t* enabled, int complete) {
  counts[0] = 0;
  if (complete == 0) return kStoreNothing;
  const std::string& folder = ctx_.entry->LoggerFolder;
  // Removes decoded files of an earlier call first, so that old samples cannot be read back as
  // part of this download.
  DeleteLoggerDataFiles('T', folder, 1);
  const uint8_t form = ctx_.setupCopy && ctx_.setupCopy->size() > 73 ? (*ctx_.setupCopy)[73] : 0;
  // Signed only for the values 0x20 and 0x21: the high half must be 2 and the low half at most 1.
  // A missing setup gives form 0 and so unsigned.
  const int signedFlag = (form >> 4) == 2 && (form & 0x0F) <= 1 ? 1 : 0;
  std::vector<int32_t> perChannel;
  int decodedChannels = 0;
  const int decoded = DecodeDownloadFile(ctx_.capturePath, folder, 'T', 1, 0, 224, kDecodeByteStream, 0, &perChannel,
                                         &decodedChannels, signedFlag);
  const int64_t n = perChannel.empty() ? decoded : perChannel[0];
  if (n < 1 || n > kMaxChannelSamples) return kStoreNothing;
  std::vector<int16_t> buf(static_cast<size_t>(n));
  CArchiveFile file;
  const int64_t got = file.ReadSamples(FormatChannelFileName(folder, 'T', 'D', 1, 1), 4, buf.data(), 2, 0, n, 0);
  if (got < 1) return kStoreNothing;
  const ChannelGain g = ctx_.writer->GetChannelGain(ctx_.modelCode, ctx_.header, 0, {}, 0);
  const int32_t w = WriteChannelData(buf.data(), nullptr, int32_t(got), 0, 1, g.gain, g.floatOffset, -1, 0, 0, 0);
  counts[0] = int32_t(LastAppended());
  (void)enabled;
  // A download whose samples were all in the archive already appends nothing and is reported as
  // nothing written.
  return w > 0 ? kStoreWritten : kStoreNothing;
}

}  // namespace dh
