// The missing-data map: a channel's status words (one 16-bit word per sample, bit 0 set
// for a sample the base station should fetch again), the requested-block records of its
// header file, and the list of gaps with their times. Also the status-file operations
// through which the download and message paths record gaps and received ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/logger_id.h"

namespace dh {

constexpr uint8_t kTagA = 'A';
constexpr uint8_t kTagB = 'B';
constexpr uint8_t kTagC = 'C';
constexpr uint8_t kSubRequested = '0';  // 'A'/'0': a requested-block record
constexpr uint16_t kStatusMissing = 1;  // bit 0 of a status word
constexpr int32_t kDefaultInterval = 900;
// No channel series holds more samples than 999 one-block files: status words beyond
// that come only from a damaged file or record and are not loaded or marked.
constexpr int64_t kMaxStatusWords = 999LL * 32000;

// 'A'/'0' payload, 10 bytes: packed time of the first requested sample, then the number
// of requested samples (32-bit).
constexpr size_t kRequestedBlockSize = 10;
struct RequestedBlockRecord {
  PackedTime start{};
  int32_t count = 0;

  void Encode(uint8_t out[kRequestedBlockSize]) const;
  static RequestedBlockRecord Decode(const uint8_t in[kRequestedBlockSize]);
};

// One range of the map's list: a requested block or a gap built from status words.
struct GapNode {
  RequestedBlockRecord record;  // packed start time and sample count
  int32_t blockPosition = -1;   // the record's block in the header file, -1 for a gap
  int64_t start = 0;            // time of the first sample, seconds
  int64_t end = 0;              // time of the last sample
  int32_t interval = 0;
};
using GapList = std::vector<GapNode>;

// 84 for data kinds 83, 84, 85 and 113 (16-block kinds), else 4.
uint8_t StatusKindForDataKind(uint8_t dataKind);

// Status words of a channel: the status file is the path with its last character 'S'.
// Empty when the file holds none.
std::vector<uint16_t> ReadStatusWords(const std::string& channelPath);

// Sets (set = 1) or clears (set = 0) the mask bits of the status words of samples
// first .. first + count - 1 of channel `channel` (from 0). The data kind is the given one
// when kindGiven, else the header's 'A'/64 block (4 when absent).
void SetStatusRange(const std::string& folder, char archiveLetter, int channel, int archiveNumber, int64_t first,
                    int64_t count, uint16_t mask, int set, int kindGiven, uint8_t dataKind);
// Writes `word` into the status words of samples first .. first + count - 1.
void FillStatusRange(const std::string& folder, char archiveLetter, int channel, int archiveNumber, int64_t first,
                     int64_t count, uint16_t word, int kindGiven, uint8_t dataKind);

// Appends one node per run of consecutive words that have every mask bit set. An
// interval of 0 or less builds nothing.
GapList BuildGapList(const uint16_t* words, size_t count, int32_t interval, int64_t start, GapList list,
                     uint16_t mask);

class CMissingDataMap : public CArchiveFile {
 public:
  // path: a channel file path (any kind letter) or empty. An interval or start of 0 or
  // less is read from the header file. The lists and words are owned by the map; `owns`
  // is kept for callers that pass it and changes nothing. channelFlags (one byte per
  // channel, channel i at i - 1) combines the status words of the flagged channels.
  CMissingDataMap(const std::string& path, int32_t interval, int owns = 1, const uint8_t* channelFlags = nullptr,
                  int channelCount = 0);
  ~CMissingDataMap() override = default;

  void Load();
  // Interval from 'A'/31 (900 when absent) and start from 'B'/0 (0 when absent).
  static void ReadTiming(const std::string& headerPath, int32_t* interval, int64_t* start);
  void LoadStatusWords();
  void MarkRequested();
  void OnBlock(const uint8_t* payload, uint32_t headPosition) override;
  // Notes that samples from start (inclusive) to end (exclusive) arrived: clears the mask
  // bits of their status words and trims the requested-block records over the range.
  void TrimRequests(int64_t start, int64_t end, uint16_t mask);
  // Carries the other channel's status over the time range into this channel's file.
  void ApplyReceived(int64_t start, int64_t end, CMissingDataMap& other);

  int32_t Interval() const { return interval_; }
  int64_t Start() const { return start_; }
  const std::vector<uint16_t>& Words() const { return words_; }
  const GapList& List() const { return list_; }
  GapList TakeList() { return std::move(list_); }
  const std::string& HeaderPath() const { return headerPath_; }
  // Nodes kept for the owner; nothing here produces them.
  std::vector<std::vector<uint8_t>>& SecondList() { return secondList_; }

 private:
  bool ReadTimingIfMissing();
  // Archive letter, channel number (1-based), archive number and folder of the header path.
  bool ParseHeaderPath(char* letter, int* channel, int* archiveNumber, std::string* folder) const;
  void TrimRequestRecords(int64_t a, int64_t b);

  int32_t interval_ = 0;
  int64_t start_ = 0;
  std::vector<uint16_t> words_;
  std::string headerPath_;
  GapList list_;
  std::vector<std::vector<uint8_t>> secondList_;
  std::vector<uint8_t> channelFlags_;
  int channelCount_ = 0;
};

}  // namespace dh
