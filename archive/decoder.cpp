// The decoder's segment loop and its three stages. Every stage looks at the stop count
// first, so a byte fetched after the input ended is never decoded.
#include "archive/decoder.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "archive/capture_file.h"
#include "core/archive_file.h"
#include "platform/bytes.h"
#include "platform/paths.h"

namespace dh {
namespace {

constexpr uint8_t kAbsoluteMark = 0x60;  // '`': the next two bytes are an absolute value
constexpr uint8_t kEscapeByte = 0x30;    // '0': the next byte is a data byte + 16
constexpr size_t kPacketDataOffset = kBlockHeaderSize;

bool SafeLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

CDownloadDecoder::CDownloadDecoder() : record_(kBlockLongSize, 0), samples_(size_t(kDecoderBlockSamples) * 2, 0) {}

void CDownloadDecoder::ResetDecoderState() {
  inputPosition_ = 0;
  stopCount_ = 0;
  switchPending_ = false;
  bitByte_ = 0;
  bitsUsed_ = 8;
  codeStatus_ = 0;
  runState_ = 0;
  runPrev_ = 2;
  runPrev2_ = 3;
  deltaCounter_ = 0;
  escapePending_ = 0;
  deltaLast_ = 0;
  deltaPrev2_ = 0;
  runningValue_ = 0;
  blockPosition_ = 0;
  sampleCount_ = 0;
  fileNumber_ = 0;
  segmentWritten_ = 0;
}

// --- Byte source ---

bool CDownloadDecoder::FetchHexRecord() {
  // A data record with no data bytes carries nothing: it is passed over.
  for (;;) {
    if (input_.Read(record_.data(), kHexCaptureRecordSize) != kHexCaptureRecordSize) return false;
    if (GetU16(&record_[HexCaptureOffset::kType]) != kHexData) return false;
    uint8_t count = record_[HexCaptureOffset::kCount];
    if (count == 0) continue;
    // A count beyond the record's data field would read past the record.
    if (count > kHexCaptureMaxData) return false;
    dataOffset_ = HexCaptureOffset::kData;
    dataLength_ = count;
    return true;
  }
}

bool CDownloadDecoder::FetchPacket() {
  if (!blocks_ || blocks_->ReadNextCaptureBlock(record_.data()) != 1) return false;
  const uint8_t type = record_[0];
  // A control packet names the next channel in its first data bytes; its length field
  // means nothing, so it is not looked at.
  if (type == kBlockRestart) {
    std::copy(record_.begin() + kPacketDataOffset, record_.begin() + kPacketDataOffset + 4, nextChannel_);
    switchPending_ = true;
    return false;
  }
  if (type != kBlockData && !IsLongBlockType(type)) return false;
  const int32_t length = GetI32(&record_[5]);
  const size_t room = IsLongBlockType(type) ? kBlockLongData : kBlockShortData;
  // A data length the block cannot hold is a damaged stream: it ends here.
  if (length <= 0 || size_t(length) > room) return false;
  dataOffset_ = kPacketDataOffset;
  dataLength_ = length;
  return true;
}

bool CDownloadDecoder::FetchRecord() { return packets_ ? FetchPacket() : FetchHexRecord(); }

uint8_t CDownloadDecoder::ReadDecoderByte() {
  if (stopCount_ != 0) return 0;
  if (inputPosition_ == 0 && !FetchRecord()) {
    ++stopCount_;
    return 0;
  }
  uint8_t b = record_[dataOffset_ + size_t(inputPosition_)];
  ++inputPosition_;
  if (inputPosition_ >= dataLength_) inputPosition_ = 0;
  return b;
}

// --- Prefix code ---

uint8_t CDownloadDecoder::ReadBit() {
  uint8_t bit = uint8_t((bitByte_ >> (7 - bitsUsed_)) & 1);
  ++bitsUsed_;
  // The next byte is fetched as soon as the 8th bit is taken, even at a code's end.
  if (bitsUsed_ >= 8) {
    bitByte_ = ReadDecoderByte();
    bitsUsed_ = 0;
  }
  return bit;
}

void CDownloadDecoder::ReadPrefixCode() {
  codeStatus_ = 0;
  if (bitsUsed_ >= 8) {
    bitByte_ = ReadDecoderByte();
    bitsUsed_ = 0;
  }
  if (stopCount_ != 0) {
    codeStatus_ = -1;
    return;
  }
  int group = 0;
  for (int i = 0; i < 3; ++i) group = (group << 1) | ReadBit();
  int slot = 0;
  for (int i = 0; i < PrefixSlotBits(group); ++i) slot = (slot << 1) | ReadBit();
  int value = PrefixCodeByte(group, slot);
  if (value == -1) {
    if (ReadBit() == 0) {
      value = 0x81;
    } else {
      ++stopCount_;  // end mark
    }
  }
  if (stopCount_ != 0 || value < 0) {
    codeStatus_ = -1;
    return;
  }
  DecodeRunLength(uint8_t(value), true);
}

// --- Run-length stages ---

void CDownloadDecoder::PassToDelta(uint8_t b, int times) {
  for (int i = 0; i < times && codeStatus_ != -1; ++i) DecodeDeltaByte(b);
}

// A byte seen three times running is followed by a repeat count. The prefix-code stream
// (longCounts) also has a 15-bit count over two bytes, marked by a first byte above 0x7F.
void CDownloadDecoder::DecodeRunLength(uint8_t b, bool longCounts) {
  if (runState_ > 5) {
    runState_ = 0;
    runPrev_ = uint8_t(b + 1);  // so b does not count as a repeat
  }
  if (stopCount_ == 0) {
    if (longCounts && runState_ == 4) {
      int count = int(b) * 128 + (runPrev_ & 0x7F);
      PassToDelta(runPrev2_, count);
      runState_ = 10;
    } else if (runState_ == 3) {
      if (longCounts && b > 0x7F) {
        runState_ = 4;
      } else {
        PassToDelta(runPrev_, b);
        runState_ = 10;
      }
    } else {
      runState_ = (b == runPrev_) ? runState_ + 1 : 1;
      DecodeDeltaByte(b);
    }
  }
  runPrev2_ = runPrev_;
  runPrev_ = b;
}

// --- Delta stage ---

void CDownloadDecoder::DecodeDeltaByte(uint8_t b) {
  if (stopCount_ != 0) return;
  if (b == kAbsoluteMark) {
    deltaCounter_ = 1;
  } else if (b == kEscapeByte) {
    escapePending_ = 1;  // not counted, no trace in the history
    return;
  } else {
    ++deltaCounter_;
  }
  uint8_t x = b;
  if (escapePending_) {
    x = uint8_t(b - 16);
    escapePending_ = 0;
  }
  uint8_t recorded = (deltaLast_ == kAbsoluteMark) ? x : b;
  bool absolute = false;
  if (deltaCounter_ > 2) {
    if (deltaPrev2_ == kAbsoluteMark) {
      runningValue_ = int32_t(x) * 256 + deltaLast_;  // low byte first in the stream
      absolute = true;
    } else {
      // Wrapping addition: a long run of deltas must not overflow the running value.
      runningValue_ = int32_t(uint32_t(runningValue_) + uint32_t(int32_t(int8_t(x))));
      if (runningValue_ < 0) runningValue_ |= 0x8000;
    }
    StoreDecodedSample(runningValue_);
  }
  if (absolute) {
    deltaPrev2_ = 0;
    deltaLast_ = 0;
  } else {
    deltaPrev2_ = deltaLast_;
    deltaLast_ = recorded;
  }
}

// --- Sample store ---

std::string CDownloadDecoder::MakeDecoderFileName() const {
  std::string first = FormatChannelFileName(folder_, letter_, kindLetter_, channelIndex_ + 1, archiveNumber_);
  return SeriesPath(first, fileNumber_ + 1);
}

bool CDownloadDecoder::WriteBufferedBlock(int samples) {
  if (samples <= 0) return true;
  CArchiveFile container;
  if (container.WriteSampleBlocks(MakeDecoderFileName(), 4, samples_.data(), 2, samples, 0) != 1) return false;
  segmentWritten_ += samples;
  return true;
}

// Writes the full block and moves on to the next file. When the block could not be
// written or no file is left there is nowhere to put more samples: the segment ends.
bool CDownloadDecoder::FlushFullBlock() {
  const bool ok = WriteBufferedBlock(blockPosition_);
  blockPosition_ = 0;
  ++fileNumber_;
  if (ok && fileNumber_ < kDecoderMaxFiles) return true;
  ++stopCount_;
  codeStatus_ = -1;
  return false;
}

void CDownloadDecoder::StoreDecodedSample(int32_t v) {
  if (codeStatus_ == -1) return;
  // A full block waits for the next sample in the prefix-code mode, where the last
  // decoded sample of a segment is not data; so the block is written now.
  if (blockPosition_ == kDecoderBlockSamples && !FlushFullBlock()) return;
  uint16_t sample = uint16_t(v);
  if (signed_ && (sample & 0x4000)) sample = uint16_t(0x8000 - (sample & 0x7FFF));
  PutU16(&samples_[size_t(blockPosition_) * 2], sample);
  ++blockPosition_;
  ++sampleCount_;
  if (!prefixMode_ && blockPosition_ == kDecoderBlockSamples) FlushFullBlock();
}

// --- Output files ---

void CDownloadDecoder::ClearOutputFiles(char kindLetter, int channel) {
  char pattern[32];
  if (channel > 0) {
    std::snprintf(pattern, sizeof pattern, "%c%04d???.%02d%c", letter_, archiveNumber_, channel, kindLetter);
  } else {
    std::snprintf(pattern, sizeof pattern, "%c%04d???.??%c", letter_, archiveNumber_, kindLetter);
  }
  for (const FoundFile& f : FindFiles(JoinPath(folder_, pattern))) {
    if (!f.isFolder) DeleteFileSafe(f.path, true);
  }
}

// --- The segment loop ---

int CDownloadDecoder::Decode(const std::string& path, const std::string& folder, char archiveLetter,
                             int archiveNumber, int firstChannel, int skipBytes, int mode, int packetFlag,
                             std::vector<int32_t>* channelCounts, int* channelCount, int signedFlag) {
  if (channelCounts) channelCounts->clear();
  if (channelCount) *channelCount = 0;
  if (!SafeLetter(archiveLetter) || archiveNumber < 0 || archiveNumber > 9999 || firstChannel < 0 ||
      firstChannel >= kDecoderMaxChannels) {
    return 0;
  }
  if (!input_.OpenWithRetry(path, OpenFlag::kRead | OpenFlag::kBinary | OpenFlag::kShareDenyNone)) return 0;
  blocks_ = std::make_unique<CaptureBlockReader>(input_);

  folder_ = folder;
  letter_ = archiveLetter;
  archiveNumber_ = archiveNumber;
  packets_ = packetFlag != 0;
  prefixMode_ = mode != kDecodeByteStream;
  signed_ = signedFlag != 0;
  // Files left by an earlier decoding would otherwise be read back as this one's.
  for (char k : {kKindWhole, kKindHighHalf, kKindLowHalf}) ClearOutputFiles(k, 0);

  int highest = -1;
  bool switched = false;
  kindLetter_ = kKindWhole;
  channelIndex_ = firstChannel;
  std::fill(std::begin(nextChannel_), std::end(nextChannel_), 0);
  bool first = true;
  int64_t lastSegmentResult = 0;
  for (;;) {
    ResetDecoderState();
    // A channel sent twice starts again at file 001: its older files go first.
    if (!first) ClearOutputFiles(kindLetter_, channelIndex_ + 1);
    if (first) {
      for (int i = 0; i < skipBytes && stopCount_ == 0; ++i) ReadDecoderByte();
      first = false;
    }
    if (prefixMode_) {
      do {
        ReadPrefixCode();
      } while (codeStatus_ != -1);
    } else {
      while (stopCount_ == 0) DecodeRunLength(ReadDecoderByte(), false);
    }
    // Final block; the prefix-code mode drops the segment's last decoded sample.
    int tail = prefixMode_ ? std::max(0, blockPosition_ - 1) : blockPosition_;
    WriteBufferedBlock(tail);
    lastSegmentResult = segmentWritten_;
    if (prefixMode_ && sampleCount_ == 0) lastSegmentResult = -1;

    if (!switchPending_) break;
    int channel = int(nextChannel_[0]) - 1;
    if (channel < 0 || channel >= kDecoderMaxChannels) break;  // a damaged control packet ends the decoding
    channelIndex_ = channel;
    uint8_t flags = nextChannel_[2];
    kindLetter_ = (flags & 0x02) ? ((flags & 0x01) ? kKindHighHalf : kKindLowHalf) : kKindWhole;
    highest = std::max(highest, channel);
    switched = true;
  }
  blocks_.reset();
  input_.Close();

  if (!switched) {
    if (channelCount) *channelCount = 1;
    return int(lastSegmentResult);
  }
  int n = highest + 1;
  std::vector<int32_t> counts(size_t(n), 0);
  MergeWordHalfFiles(n, folder_, archiveNumber_, letter_, counts.data());
  if (channelCount) *channelCount = n;
  int32_t largest = 0;
  for (int32_t c : counts) largest = std::max(largest, c);
  if (channelCounts) *channelCounts = std::move(counts);
  return largest;
}

int DecodeDownloadFile(const std::string& path, const std::string& folder, char archiveLetter, int archiveNumber,
                       int firstChannel, int skipBytes, int mode, int packetFlag,
                       std::vector<int32_t>* channelCounts, int* channelCount, int signedFlag) {
  CDownloadDecoder decoder;
  return decoder.Decode(path, folder, archiveLetter, archiveNumber, firstChannel, skipBytes, mode, packetFlag,
                        channelCounts, channelCount, signedFlag);
}

}  // namespace dh
