/*
 * Keeps one 16-bit status word per sample in a channel's 'S' file and turns those words, together
 * with the requested-block records of the 'H' file, into a list of gaps with times. Loading a map
 * reads the timing, collects the records, reads the words, marks the records in them and then
 * builds the gap list from the words alone. The range functions and the trimming methods change
 * the files instead, so a loaded map keeps its old words and gaps until Load runs again. Positions
 * count from the start time in steps of the interval.
 */
#include "archive/missing_data.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/bytes.h"
#include "platform/paths.h"

namespace dh {
namespace {

// The last character of a channel path selects the file kind, so swapping it leads from one file
// of a channel to another. An empty path is returned as it is, since back() needs at least one
// character.
std::string WithLastChar(const std::string& path, char c) {
  if (path.empty()) return path;
  std::string out = path;
  out.back() = c;
  return out;
}

// The interval must not be 0. Division drops the remainder: with start 1000 and interval 900, time
// 2799 gives 1799 / 900 = 1.
int64_t HeaderIndex(int64_t time, int64_t start, int32_t interval) { return (time - start) / interval; }

}  // namespace

// The 6 bytes of packed time and the 4 bytes of count fill the 10-byte payload exactly; Decode
// relies on the same offsets.
void RequestedBlockRecord::Encode(uint8_t out[kRequestedBlockSize]) const {
  std::copy(start.begin(), start.end(), out);
  PutI32(out + 6, count);
}

RequestedBlockRecord RequestedBlockRecord::Decode(const uint8_t in[kRequestedBlockSize]) {
  RequestedBlockRecord r;
  std::copy(in, in + 6, r.start.begin());
  r.count = GetI32(in + 6);
  return r;
}

uint8_t StatusKindForDataKind(uint8_t dataKind) {
  return (dataKind == 83 || dataKind == 84 || dataKind == 85 || dataKind == 113) ? 84 : 4;
}

std::vector<uint16_t> ReadStatusWords(const std::string& channelPath) {
  std::vector<uint16_t> words;
  std::string path = WithLastChar(channelPath, 'S');
  CArchiveFile container;
  int64_t bytes = 0;
  uint8_t kind = 4;
  uint8_t fill = 1;
  // The caller gives no data kind, so the file is tried as kind 4 and then as kind 84; the kind
  // that answers is also used for the read below.
  if (container.GetKindSize(path, 4, &bytes) != 1) {
    bytes = 0;
    kind = 84;
    fill = 0;
    if (container.GetKindSize(path, 84, &bytes) != 1) return words;
  }
  // Halving drops an odd last byte, and the cap bounds the buffer whatever size the file reports.
  int64_t n = std::min<int64_t>(bytes / 2, kMaxStatusWords);
  if (n <= 0) return words;
  std::vector<uint8_t> raw(size_t(n) * 2);
  int got = container.ReadSamples(path, kind, raw.data(), 2, 0, n, fill);
  if (got <= 0) return words;
  // A short read shrinks the result to the words that really arrived, so no zero words are
  // invented at the end.
  words.resize(size_t(std::min<int64_t>(got, n)));
  for (size_t i = 0; i < words.size(); ++i) words[i] = GetU16(&raw[i * 2]);
  return words;
}

namespace {

// The status kind of a channel: from the given data kind or the header's 'A'/64 block.
uint8_t StatusKindOf(const std::string& folder, char letter, int channel, int archiveNumber, int kindGiven,
                     uint8_t dataKind) {
  // Without a given kind the argument is overwritten: the header's value counts, or 4 when it has
  // none. File names number channels from 1, hence channel + 1.
  if (!kindGiven) {
    dataKind = 4;
    uint8_t stored = 0;
    CArchiveFile container;
    std::string header = FormatChannelFileName(folder, letter, 'H', channel + 1, archiveNumber);
    if (container.ReadBlock(header, kTagA, 64, &stored, 1, 1, false) == 1) dataKind = stored;
  }
  return StatusKindForDataKind(dataKind);
}

// The shared walk of SetStatusRange and FillStatusRange: `update` turns the words read
// from first on (zeros beyond the end of the file) into the words to store.
template <typename Update>
void UpdateStatusRange(const std::string& folder, char letter, int channel, int archiveNumber, int64_t first,
                       int64_t count, int kindGiven, uint8_t dataKind, uint16_t appendWord, Update update) {
  // A negative first index drops the whole call rather than just the part before sample 0.
  // Checking first against the limit keeps the subtraction below positive.
  if (first < 0 || count < 0 || first >= kMaxStatusWords) return;
  count = std::min(count, kMaxStatusWords - first);
  uint8_t kind = StatusKindOf(folder, letter, channel, archiveNumber, kindGiven, dataKind);
  std::string path = FormatChannelFileName(folder, letter, 'S', channel + 1, archiveNumber);
  CArchiveFile container;
  int64_t bytes = 0;
  // A failed size query counts as an empty file, which sends the call to the append branch.
  int64_t n = container.GetKindSize(path, kind, &bytes) >= 0 ? bytes / 2 : 0;
  if (first < n) {
    if (count == 0) return;
    // Covers the words past the end too, where the zeros stand for words not stored yet. With n =
    // 10, first = 8 and count = 5, two words are read, three start as 0, and all five are written
    // from 8 on.
    std::vector<uint8_t> raw(size_t(count) * 2, 0);
    container.ReadSamples(path, kind, raw.data(), 2, first, std::min(count, n - first), 0);
    for (int64_t i = 0; i < count; ++i) PutU16(&raw[size_t(i) * 2], update(GetU16(&raw[size_t(i) * 2])));
    container.WriteSamplesAt(folder, letter, 'S', channel + 1, archiveNumber, kind, first, raw.data(), 2, count);
  } else {
    // An empty range past the end still brings the file up to its first sample.
    int64_t total = first + count - n;
    // With n = 10, first = 15 and count = 3, total is 8: five zero words to close the distance,
    // then the three of the range. It is 0 only for an empty range right at the end.
    if (total <= 0) return;
    std::vector<uint8_t> raw(size_t(total) * 2, 0);
    // The new words have no old value, so appendWord must equal what update would make of 0. A
    // zero word is already in the buffer.
    if (appendWord != 0)
      for (uint8_t *p = raw.data() + size_t(first - n) * 2, *end = raw.data() + raw.size(); p < end; p += 2)
        PutU16(p, appendWord);
    container.AppendSamples(folder, letter, 'S', channel + 1, archiveNumber, kind, raw.data(), 2, total);
  }
}

}  // namespace

// For words past the end, setting appends the mask and clearing appends 0, the same results the
// lambda gives for an old word of 0.
void SetStatusRange(const std::string& folder, char archiveLetter, int channel, int archiveNumber, int64_t first,
                    int64_t count, uint16_t mask, int set, int kindGiven, uint8_t dataKind) {
  UpdateStatusRange(folder, archiveLetter, channel, archiveNumber, first, count, kindGiven, dataKind,
                    set ? mask : uint16_t(0),
                    [&](uint16_t w) { return set ? uint16_t(w | mask) : uint16_t(w & ~mask); });
}

void FillStatusRange(const std::string& folder, char archiveLetter, int channel, int archiveNumber, int64_t first,
                     int64_t count, uint16_t word, int kindGiven, uint8_t dataKind) {
  UpdateStatusRange(folder, archiveLetter, channel, archiveNumber, first, count, kindGiven, dataKind, word,
                    [&](uint16_t) { return word; });
}

// Takes the list by value and returns it extended, so earlier nodes stay in front. Words 0, 1, 1,
// 0, 1 with mask 1, start 1000 and interval 900 give the nodes 1900 to 2800 (count 2) and 4600 to
// 4600 (count 1).
GapList BuildGapList(const uint16_t* words, size_t count, int32_t interval, int64_t start, GapList list,
                     uint16_t mask) {
  if (interval <= 0 || !words) return list;
  // Run by run: a map may hold tens of millions of words.
  for (size_t i = 0; i < count;) {
    if ((words[i] & mask) != mask) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < count && (words[j] & mask) == mask) ++j;
    GapNode node;
    node.start = start + int64_t(i) * interval;
    // j is one past the run, so j - 1 makes end the time of the last missing sample, not the time
    // after it.
    node.end = start + int64_t(j - 1) * interval;
    node.record.start = CLoggerIdCodec::SecondsToPackedTime(node.start);
    node.record.count = int32_t(std::min<size_t>(j - i, size_t(INT32_MAX)));
    node.blockPosition = -1;
    node.interval = interval;
    list.push_back(node);
    i = j;
  }
  return list;
}

// --- The map ---

CMissingDataMap::CMissingDataMap(const std::string& path, int32_t interval, int owns, const uint8_t* channelFlags,
                                 int channelCount)
    : interval_(interval), headerPath_(WithLastChar(path, 'H')), channelCount_(std::max(0, channelCount)) {
  // The flags are copied, so the caller's array need not outlive the constructor.
  if (channelFlags && channelCount_ > 0) channelFlags_.assign(channelFlags, channelFlags + channelCount_);
  if (!path.empty()) Load();
}

// Writes both outputs in every case. The three interval bytes are seconds, minutes and hours, so
// {0, 15, 0} gives 900. A block that is not found in its full length counts as absent.
void CMissingDataMap::ReadTiming(const std::string& headerPath, int32_t* interval, int64_t* start) {
  uint8_t hms[3] = {0, 0, 0};
  uint8_t packed[6] = {0, 0, 0, 0, 0, 0};
  std::vector<BlockDescriptor> list(2);
  list[0] = {kTagA, 31, hms, 3, 1, 0};
  list[1] = {kTagB, 0, packed, 6, 1, 0};
  CArchiveFile container;
  container.ReadBlockList(headerPath, list);
  *interval = list[0].found == 3 ? hms[2] * 3600 + hms[1] * 60 + hms[0] : kDefaultInterval;
  *start = list[1].found == 6 ? CLoggerIdCodec::PackedTimeToSeconds(packed) : 0;
}

// ReadTiming replaces both values even when just one was missing. The result speaks for the
// interval alone; methods that need a start time test it themselves.
bool CMissingDataMap::ReadTimingIfMissing() {
  if (interval_ <= 0 || start_ <= 0) ReadTiming(headerPath_, &interval_, &start_);
  return interval_ > 0;
}

void CMissingDataMap::Load() {
  if (headerPath_.empty()) return;
  // An interval of 0 or less has no sample positions: no map.
  if (!ReadTimingIfMissing()) return;
  // OnBlock inserts into this list, so it must be empty before the walk, and the interval must be
  // known by then because OnBlock computes end times with it.
  list_.clear();
  uint8_t buffer[kRequestedBlockSize];
  // With an empty callback the records come in through OnBlock.
  ForEachBlock(headerPath_, kTagA, kSubRequested, buffer, kRequestedBlockSize, 1, BlockCallback{});
  LoadStatusWords();
  // The list so far holds requested records. Once they are marked in the words it is emptied, so
  // that a sample both requested and flagged in the status file appears in one gap only.
  if (!list_.empty()) {
    MarkRequested();
    list_.clear();
  }
  list_ = BuildGapList(words_.data(), words_.size(), interval_, start_, GapList{}, kStatusMissing);
}

void CMissingDataMap::OnBlock(const uint8_t* payload, uint32_t headPosition) {
  if (interval_ <= 0) return;
  GapNode node;
  node.record = RequestedBlockRecord::Decode(payload);
  node.blockPosition = int32_t(headPosition);
  node.start = CLoggerIdCodec::PackedTimeToSeconds(node.record.start.data());
  // Widened to 64 bits before multiplying. Three samples at 900 seconds end 1800 after the start;
  // a count of 0 puts end before start, and MarkRequested skips such a node.
  node.end = node.start + (int64_t(node.record.count) - 1) * interval_;
  node.interval = interval_;
  // After the last node that does not start later: start order, equal starts in file order.
  auto at = std::upper_bound(list_.begin(), list_.end(), node.start,
                             [](int64_t s, const GapNode& n) { return s < n.start; });
  list_.insert(at, node);
}

void CMissingDataMap::LoadStatusWords() {
  words_.clear();
  if (interval_ <= 0 || start_ <= 0) ReadTiming(headerPath_, &interval_, &start_);
  if (interval_ <= 0 || start_ <= 0) return;
  // Without flags the map shows its own channel; with flags it shows the flagged channels
  // combined, and its own only if that is flagged too.
  if (channelFlags_.empty()) {
    words_ = ReadStatusWords(headerPath_);
    return;
  }
  // The last three characters are two channel digits and the kind letter; they are replaced below,
  // which also limits the loop to channel 99.
  if (headerPath_.size() < 3) return;
  for (int i = 1; i <= channelCount_ && i <= 99; ++i) {
    // A flag byte of 0 or with its top bit set leaves the channel out.
    if (channelFlags_[size_t(i - 1)] == 0 || int8_t(channelFlags_[size_t(i - 1)]) < 0) continue;
    std::string path = headerPath_.substr(0, headerPath_.size() - 3);
    path += char('0' + i / 10);
    path += char('0' + i % 10);
    path += 'H';
    std::vector<uint16_t> w = ReadStatusWords(path);
    // Grows to the longest file, so a shorter channel adds nothing to the later samples and a bit
    // set in any one channel shows in the result.
    if (w.size() > words_.size()) words_.resize(w.size(), 0);
    for (size_t k = 0; k < w.size(); ++k) words_[k] |= w[k];
  }
}

void CMissingDataMap::MarkRequested() {
  // Without a start time there is no word 0 to count from: the times of the records
  // would place their samples tens of millions of words out.
  if (interval_ <= 0 || start_ <= 0) return;
  // Each record's range of word indices, cut to what a channel can hold; a record that
  // lies wholly beyond that holds nothing to mark.
  std::vector<std::pair<int64_t, int64_t>> ranges;
  ranges.reserve(list_.size());
  int64_t highest = -1;
  for (const GapNode& n : list_) {
    if (n.record.count <= 0) continue;
    // May be negative for a record older than the start time. With start 10000 and interval 900,
    // five samples from 8200 give first = -2 and last = 2, so words 0 to 2 are marked.
    const int64_t first = HeaderIndex(n.start, start_, interval_);
    const int64_t last = std::min(first + (n.end - n.start) / interval_, kMaxStatusWords - 1);
    const int64_t from = std::max<int64_t>(0, first);
    if (last < from) continue;
    ranges.emplace_back(from, last);
    highest = std::max(highest, last);
  }
  if (highest < 0) return;
  // Requested samples may lie past the end of the status file; the words grow in memory only.
  if (int64_t(words_.size()) < highest + 1) words_.resize(size_t(highest + 1), 0);
  // Overlapping records are walked once between them, so no word is visited twice and
  // the whole marking costs no more than the map's length.
  std::sort(ranges.begin(), ranges.end());
  int64_t done = -1;  // every word up to here is marked
  for (const auto& [from, last] : ranges) {
    for (int64_t i = std::max(from, done + 1); i <= last; ++i) words_[size_t(i)] |= kStatusMissing;
    done = std::max(done, last);
  }
}

// Expects a letter, four archive digits and, just before the last character, two channel digits:
// "V0012001.03H" gives 'V', 12 and 3. Channel 0 is refused because callers pass channel - 1 on.
// Outputs may be partly set when it returns false.
bool CMissingDataMap::ParseHeaderPath(char* letter, int* channel, int* archiveNumber, std::string* folder) const {
  std::string name = NamePart(headerPath_);
  if (name.size() < 12) return false;
  auto digits = [&](size_t at, size_t n, int* out) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
      v = v * 10 + (name[i] - '0');
    }
    *out = v;
    return true;
  };
  *letter = name[0];
  if (!digits(1, 4, archiveNumber) || !digits(name.size() - 3, 2, channel) || *channel < 1) return false;
  *folder = FolderPart(headerPath_);
  return true;
}

void CMissingDataMap::TrimRequests(int64_t start, int64_t end, uint16_t mask) {
  if (!ReadTimingIfMissing()) return;
  char letter;
  int channel, number;
  std::string folder;
  if (!ParseHeaderPath(&letter, &channel, &number, &folder)) return;
  // The end is exclusive, so the difference divided by the interval is the count: from 1800 to
  // 4500 after the start at 900 seconds is index 2, count 3.
  SetStatusRange(folder, letter, channel - 1, number, HeaderIndex(start, start_, interval_),
                 (end - start) / interval_, mask, 0, 0, 0);
  TrimRequestRecords(start, end);
}

// A received range [a, b) takes its samples out of the requested-block records, so a
// later load does not mark them missing again.
void CMissingDataMap::TrimRequestRecords(int64_t a, int64_t b) {
  if (b <= a) return;
  // The records are copied out first and changed afterwards, so the header is not rewritten while
  // it is being walked. Each copy then serves as the key that finds its record again.
  std::vector<std::vector<uint8_t>> records;
  uint8_t buffer[kRequestedBlockSize];
  ForEachBlock(headerPath_, kTagA, kSubRequested, buffer, kRequestedBlockSize, 1,
               [&](const uint8_t* payload, uint32_t length) {
                 if (length == kRequestedBlockSize) records.emplace_back(payload, payload + kRequestedBlockSize);
               });
  for (const std::vector<uint8_t>& key : records) {
    RequestedBlockRecord r = RequestedBlockRecord::Decode(key.data());
    if (r.count <= 0) continue;
    int64_t s = CLoggerIdCodec::PackedTimeToSeconds(r.start.data());
    int64_t e = s + int64_t(r.count) * interval_;  // just after the last requested sample
    // Both ranges exclude their end, so ranges that merely touch do not overlap.
    if (b <= s || a >= e) continue;
    uint8_t out[kRequestedBlockSize];
    if (a <= s && b >= e) {
      DeleteRecordByKey(headerPath_, kTagA, kSubRequested, key.data(), kRequestedBlockSize, kRequestedBlockSize, 1);
      continue;
    }
    // Samples remain before the received range. A record from 0 with 10 samples at interval 100,
    // hit by 300 to 500, keeps a head of 3, and a new record takes the 5 samples from 500 on.
    if (s < a) {
      RequestedBlockRecord head = r;
      head.count = int32_t((a - s) / interval_);
      head.Encode(out);
      ReplaceRecordByKey(headerPath_, kTagA, kSubRequested, out, key.data(), kRequestedBlockSize,
                         kRequestedBlockSize, 1);
      if (b < e) {
        RequestedBlockRecord tail;
        tail.start = CLoggerIdCodec::SecondsToPackedTime(b);
        tail.count = int32_t((e - b) / interval_);
        tail.Encode(out);
        if (tail.count > 0) WriteBlock(headerPath_, kTagA, kSubRequested, out, kRequestedBlockSize, 1, false);
      }
    } else {
      // The received range covers the beginning only, so the record is replaced by its rest,
      // starting at b.
      RequestedBlockRecord tail;
      tail.start = CLoggerIdCodec::SecondsToPackedTime(b);
      tail.count = int32_t((e - b) / interval_);
      tail.Encode(out);
      ReplaceRecordByKey(headerPath_, kTagA, kSubRequested, out, key.data(), kRequestedBlockSize,
                         kRequestedBlockSize, 1);
    }
  }
}

// Uses the other map's words as last loaded. Zero words are passed over, so this only sets bits in
// the channel's file and clears none.
void CMissingDataMap::ApplyReceived(int64_t start, int64_t end, CMissingDataMap& other) {
  bool mine = ReadTimingIfMissing();
  bool theirs = other.ReadTimingIfMissing();
  if (!mine || !theirs) return;
  char letter;
  int channel, number;
  std::string folder;
  if (!ParseHeaderPath(&letter, &channel, &number, &folder)) return;
  int64_t k0 = std::max<int64_t>(0, HeaderIndex(start, other.start_, other.interval_));
  int64_t k1 = std::min<int64_t>(HeaderIndex(end, other.start_, other.interval_), int64_t(other.words_.size()));
  // Turns an index of the other map into one of this map. With interval 100, starts 100 here and
  // 1000 there, time 1500 is index 14 here and 5 there, so d = 9. One shift for the whole range
  // presumes equal intervals.
  int64_t d = HeaderIndex(start, start_, interval_) - HeaderIndex(start, other.start_, other.interval_);
  const std::vector<uint16_t>& w = other.words_;
  for (int64_t m = k0; m < k1;) {
    if (w[size_t(m)] == 0) {
      ++m;
      continue;
    }
    // Equal neighbours go out in one call, since each SetStatusRange call opens the files anew.
    int64_t q = m;
    while (q + 1 < k1 && w[size_t(q + 1)] == w[size_t(m)]) ++q;
    SetStatusRange(folder, letter, channel - 1, number, m + d, q - m + 1, w[size_t(m)], 1, 0, 0);
    m = q + 1;
  }
}

}  // namespace dh
