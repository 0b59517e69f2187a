// The download stream decoder: turns the compressed sample stream of the newer logger
// families, as captured in a download file, into channel data files of 16-bit samples
// (and 32-bit samples for channels sent as two 16-bit halves).
//
// Stages, in the order the decoder applies them: an optional prefix code that yields
// bytes, a run-length stage that repeats bytes, and a delta stage that turns bytes into
// sample values. In the packet form a control packet ends one channel's segment and
// names the channel of the next.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/capture_file.h"
#include "core/textfile.h"

namespace dh {

// Decoding modes: 3 is the byte stream (second run-length stage, no prefix code); any
// other value is the prefix-code mode. The message path passes 7.
constexpr int kDecodeByteStream = 3;
constexpr int kDecodePrefixCode = 7;

constexpr int kDecoderBlockSamples = 32000;  // samples per output file (one 64,000-byte block)
constexpr int kDecoderMaxChannels = 64;      // channel numbers 1..64 in file names
constexpr int kDecoderMaxFiles = 999;        // by the 3-digit file number

// Kind letters of the decoder's output files.
constexpr char kKindWhole = 'D';
constexpr char kKindHighHalf = 'U';
constexpr char kKindLowHalf = 'L';

// Prefix code table: the byte of (group, slot), -1 for the escape (group 7, slot 127),
// -2 for a slot outside the group.
int PrefixCodeByte(int group, int slot);
// Slot bits of a group: 1 for groups 0 and 1, else the group number.
inline int PrefixSlotBits(int group) { return group == 0 ? 1 : group; }

// Decodes a download file into channel files "%s\%c%04d%03d.%02d%c" of the folder.
// Returns the sample count of the single segment (less one in the prefix-code mode, -1
// when that mode decoded nothing) or, when the stream switched channels, the largest
// per-channel count; 0 when the input cannot be opened. `channelCounts` is emptied at
// entry and filled only when the stream switched channels; `channelCount` is set to 0
// at entry.
int DecodeDownloadFile(const std::string& path, const std::string& folder, char archiveLetter, int archiveNumber,
                       int firstChannel, int skipBytes, int mode, int packetFlag,
                       std::vector<int32_t>* channelCounts, int* channelCount, int signedFlag);

// Joins the 'U' and 'L' half files of channels 1..n into 32-bit 'D' files; counts[k-1]
// receives channel k's sample count. `counts` must hold n values.
void MergeWordHalfFiles(int channelCount, const std::string& folder, int archiveNumber, char archiveLetter,
                        int32_t* counts);

// One decoding: all working state lives here, so decodings never share variables.
class CDownloadDecoder {
 public:
  CDownloadDecoder();

  int Decode(const std::string& path, const std::string& folder, char archiveLetter, int archiveNumber,
             int firstChannel, int skipBytes, int mode, int packetFlag, std::vector<int32_t>* channelCounts,
             int* channelCount, int signedFlag);

 private:
  // Segment-level state, set afresh at every segment start.
  void ResetDecoderState();
  uint8_t ReadDecoderByte();
  bool FetchRecord();
  bool FetchHexRecord();
  bool FetchPacket();
  void ReadPrefixCode();
  uint8_t ReadBit();
  void DecodeRunLength(uint8_t b, bool longCounts);
  void PassToDelta(uint8_t b, int times);
  void DecodeDeltaByte(uint8_t b);
  void StoreDecodedSample(int32_t v);
  bool WriteBufferedBlock(int samples);
  bool FlushFullBlock();
  std::string MakeDecoderFileName() const;
  void ClearOutputFiles(char kindLetter, int channel);

  // Input.
  CTextFile input_;
  std::unique_ptr<CaptureBlockReader> blocks_;
  bool packets_ = false;
  bool prefixMode_ = false;
  bool signed_ = false;
  std::vector<uint8_t> record_;  // the current record or packet
  size_t dataOffset_ = 0;        // where its data bytes begin
  int32_t dataLength_ = 0;       // its data byte count

  // Output naming.
  std::string folder_;
  char letter_ = 'T';
  int archiveNumber_ = 1;

  // Working variables.
  int32_t inputPosition_ = 0;
  int32_t stopCount_ = 0;
  bool switchPending_ = false;
  uint8_t nextChannel_[4] = {0, 0, 0, 0};
  uint8_t bitByte_ = 0;
  int32_t bitsUsed_ = 8;
  int32_t codeStatus_ = 0;
  uint32_t runState_ = 0;
  uint8_t runPrev_ = 2;
  uint8_t runPrev2_ = 3;
  int32_t deltaCounter_ = 0;
  int32_t escapePending_ = 0;
  uint8_t deltaLast_ = 0;
  uint8_t deltaPrev2_ = 0;
  int32_t runningValue_ = 0;
  int32_t blockPosition_ = 0;
  int32_t sampleCount_ = 0;
  int32_t fileNumber_ = 0;
  char kindLetter_ = kKindWhole;
  int32_t channelIndex_ = 0;

  // What this decoding wrote in the current segment.
  int64_t segmentWritten_ = 0;
  std::vector<uint8_t> samples_;  // the sample buffer, little-endian 16-bit
};

}  // namespace dh
