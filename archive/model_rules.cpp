/*
 * Answers questions about one channel of a logger (is it on, how it logs, its gain, its kind flag,
 * its name) from the raw setup record. Mode, enabled flags, gain and kind each have a table: Find
 * picks the model's row, or a default row, and a switch on the row's rule does the reading with
 * the row's offsets. ChannelBankIndex folds channel numbers onto bank slots for the name, enabled,
 * kind and gain code, so a change there moves the offsets of them all. GetChannelGain also asks
 * GetChannelKind for some models. No state is kept between calls, so their order is free.
 */
#include "archive/model_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/bytes.h"

namespace dh {

// The whole field must fit: in a 5-byte record U16(4) gives 0, although byte 4 exists.
uint16_t RecordView::U16(size_t off) const { return Has(off, 2) ? GetU16(&b_[off]) : 0; }
uint32_t RecordView::U32(size_t off) const { return Has(off, 4) ? GetU32(&b_[off]) : 0; }
float RecordView::F32(size_t off) const { return Has(off, 4) ? GetF32(&b_[off]) : 0.0f; }

// Goes byte by byte, so unlike the number readers it keeps the part of a field that lies inside
// the record. out must have room for n bytes.
void RecordView::Copy(size_t off, uint8_t* out, size_t n) const {
  for (size_t i = 0; i < n; ++i) out[i] = U8(off + i);
}

std::string RecordView::Text(size_t off, size_t width) const {
  // Must come before the subtraction below, which is unsigned and would wrap to a huge width for
  // an offset past the end.
  if (off >= b_.size()) return {};
  return FieldText(b_.data() + off, std::min(width, b_.size() - off));
}

namespace {

// A set of model codes as inclusive ranges.
struct Models {
  std::vector<std::pair<int, int>> ranges;
  // An empty list matches no model; the default rows rely on that.
  Models(std::initializer_list<std::pair<int, int>> r) : ranges(r) {}
  bool Has(int m) const {
    for (const auto& [lo, hi] : ranges) {
      if (m >= lo && m <= hi) return true;
    }
    return false;
  }
};

// The first matching row wins, so order matters once two rows share a model. The result refers
// into rows or to fallback, so both must outlive it; the tables here are namespace constants.
template <typename Row>
const Row& Find(const std::vector<Row>& rows, const Row& fallback, int model) {
  for (const Row& r : rows) {
    if (r.models.Has(model)) return r;
  }
  return fallback;
}

// A bit number outside 0 to 7 reads as clear. GetChannelKind relies on this when it passes a
// channel number as the bit.
bool Bit(uint8_t byte, int bit) { return bit >= 0 && bit < 8 && ((byte >> bit) & 1) != 0; }

// --- Banks and name decoration ---

const Models kFourChannelBanks{{12, 15}, {56, 56}, {60, 60}, {63, 63}, {65, 65}, {67, 69}, {72, 72}, {81, 82}, {84, 84}};
// The four-channel banks without model 63, whose channels fold in fours but keep their plain
// names.
const Models kDecoratedFour{{12, 15}, {56, 56}, {60, 60}, {65, 65}, {67, 69}, {72, 72}, {81, 82}, {84, 84}};

// --- Channel mode ---

enum class ModeRule { kBits, kWhole, kAlways2, kByte27 };
struct ModeRow {
  Models models;
  ModeRule rule;
  int offset;
  int secondOffset;  // the byte read with the second-bank flag; -1 the same byte
  int secondShift;   // its bits shifted right by this much
};
// Where both banks share byte 270, the first uses bits 0-1 and the second bits 2-3: 0x06 gives
// mode 2 for the first bank and 1 for the second.
const std::vector<ModeRow> kModeRows = {
    {{{3, 3}, {50, 50}}, ModeRule::kBits, 180, -1, 0},
    {{{10, 10}, {58, 58}, {61, 62}}, ModeRule::kBits, 196, -1, 0},
    {{{11, 13}, {56, 56}, {60, 60}, {65, 69}, {72, 73}, {81, 82}, {84, 84}}, ModeRule::kBits, 270, 270, 2},
    {{{14, 15}}, ModeRule::kWhole, 270, -1, 0},
    {{{59, 59}}, ModeRule::kBits, 208, 1808, 0},
    {{{7, 9}, {55, 55}, {63, 64}}, ModeRule::kAlways2, 0, -1, 0},
    {{{71, 71}}, ModeRule::kByte27, 27, -1, 0},
    {{{75, 75}, {77, 77}}, ModeRule::kBits, 100, -1, 0},
};
const ModeRow kModeDefault{{}, ModeRule::kBits, 71, -1, 0};

// --- Enabled channels ---

enum class EnabledRule {
  kBit0Each,       // j < limit and bit 0 of byte a + j
  kFirstOnly,      // j = 0
  kWordBits,       // bit j mod 8 of the 16-bit word at a + 32 (j / 8)
  kBanked,         // bits 7 and 5 of byte a + 2j; bit 6 with the second-bank flag
  kBankedNoSecond, // the same, ignoring the second-bank flag
  kModel48,
  kModel49,
  kFirstTwo,
  kModel58,
  kModel59,
  kModel63,
  kBit7Pairs,      // bit 7 of byte a + 2j
};
struct EnabledRow {
  Models models;
  EnabledRule rule;
  int a;
  int limit;
};
const std::vector<EnabledRow> kEnabledRows = {
    {{{3, 3}, {50, 50}}, EnabledRule::kBit0Each, 22, 7},
    {{{4, 9}, {53, 53}}, EnabledRule::kFirstOnly, 0, 1},
    {{{10, 10}, {61, 62}}, EnabledRule::kWordBits, 258, 0},
    {{{11, 13}, {56, 56}, {60, 60}, {65, 69}, {72, 73}, {81, 82}, {84, 84}}, EnabledRule::kBanked, 56, 4},
    {{{14, 15}}, EnabledRule::kBankedNoSecond, 56, 4},
    {{{48, 48}}, EnabledRule::kModel48, 2, 1},
    {{{49, 49}}, EnabledRule::kModel49, 56, 2},
    {{{55, 55}, {64, 64}}, EnabledRule::kFirstTwo, 0, 2},
    {{{58, 58}}, EnabledRule::kModel58, 257, 8},
    {{{59, 59}}, EnabledRule::kModel59, 289, 8},
    {{{63, 63}}, EnabledRule::kModel63, 56, 2},
    {{{71, 71}}, EnabledRule::kFirstOnly, 0, 1},
    {{{75, 75}, {77, 77}}, EnabledRule::kBit7Pairs, 46, 0},
};
// Channels 0 and 1 are on by bit 0 of bytes 2 and 3; higher channels are off.
const EnabledRow kEnabledDefault{{}, EnabledRule::kBit0Each, 2, 2};

// --- Gain ---

enum class GainRule {
  kPair,        // 16-bit pair at a + step b; offset at c + 2b (c < 0: none)
  kValues,      // 16-bit numerator at a, denominator at step; offset at c (c < 0: none)
  kFixed,       // a, step
  kIntervalKind,  // models 10, 61, 62
  kModel11,
  kBanked,
  kModel49,
  kModel53,
  kPipe,        // diameter float at a, offset of the other channels at c
  kModel59,
  kModel63,
};
// The meaning of a, step and c depends on the rule: step is a stride between channels for kPair,
// the denominator's offset for kValues and the denominator itself for kFixed.
struct GainRow {
  Models models;
  GainRule rule;
  int a;
  int step;
  int c;
};
const std::vector<GainRow> kGainRows = {
    {{{3, 3}, {50, 50}}, GainRule::kPair, 40, 4, 68},
    {{{7, 7}, {9, 9}}, GainRule::kValues, 34, 36, -1},
    {{{8, 8}}, GainRule::kFixed, 900, 1, -1},
    {{{10, 10}, {61, 62}}, GainRule::kIntervalKind, 0, 0, -1},
    {{{11, 11}, {66, 66}, {73, 73}}, GainRule::kModel11, 72, 4, -1},
    {{{14, 15}}, GainRule::kPair, 72, 4, -1},
    {{{12, 13}, {56, 56}, {60, 60}, {65, 65}, {67, 69}, {72, 72}, {81, 82}, {84, 84}}, GainRule::kBanked, 72, 4, -1},
    {{{48, 48}}, GainRule::kValues, 16, 18, -1},
    {{{49, 49}}, GainRule::kModel49, 0, 0, -1},
    {{{53, 53}}, GainRule::kModel53, 31, 33, -1},
    {{{55, 55}}, GainRule::kPipe, 21, 0, 27},
    {{{64, 64}}, GainRule::kPipe, 28, 0, 40},
    {{{58, 58}}, GainRule::kPair, 258, 18, -1},
    {{{59, 59}}, GainRule::kModel59, 292, 84, 300},
    {{{63, 63}}, GainRule::kModel63, 19, 21, 23},
    {{{71, 71}}, GainRule::kFixed, 1, 1, -1},
    {{{96, 99}, {112, 112}, {128, 128}}, GainRule::kValues, 20, 18, 22},
    {{{113, 113}}, GainRule::kValues, 22, 20, 24},
};
// Channel 1 reads its pair at 20 and 22 and its offset at 26.
const GainRow kGainDefault{{}, GainRule::kPair, 16, 4, 24};

// --- Channel kind flag ---

enum class KindRule {
  kBit4Bank,     // bit 4 of byte a + b
  kConst,        // a
  kGroups,       // four channel groups at a + 32k: count at 21, type at 20
  kTypeBank,     // t = byte a + b AND 7 (models 11 to 15 and their kin)
  kModel49,
  kFirstBank,    // 1 for bank index 0, else 0
  kByte71,       // bank 0: bit 6 of byte 71 clear; others: bit 7 clear
  kModel48,
  kModel59,
  kByte25,
  kType81,
  kRecordScaling,
};
struct KindRow {
  Models models;
  KindRule rule;
  // The flag itself for kConst, a base offset for the rules that add to it.
  int a;
};
const std::vector<KindRow> kKindRows = {
    {{{3, 3}, {50, 50}}, KindRule::kBit4Bank, 22},
    {{{7, 7}, {9, 9}, {58, 58}, {71, 71}}, KindRule::kConst, 0},
    {{{8, 8}, {53, 53}, {75, 75}, {77, 77}}, KindRule::kConst, 1},
    {{{10, 10}, {61, 62}}, KindRule::kGroups, 236},
    {{{11, 15}, {56, 56}, {60, 60}, {65, 69}, {72, 73}}, KindRule::kTypeBank, 282},
    {{{49, 49}}, KindRule::kModel49, 0},
    {{{55, 55}, {64, 64}}, KindRule::kFirstBank, 0},
    {{{57, 57}}, KindRule::kByte71, 71},
    {{{48, 48}}, KindRule::kModel48, 71},
    {{{59, 59}}, KindRule::kModel59, 256},
    {{{63, 63}}, KindRule::kByte25, 25},
    {{{81, 82}, {84, 84}}, KindRule::kType81, 282},
    {{{96, 99}, {112, 113}, {128, 128}}, KindRule::kRecordScaling, 0},
};
const KindRow kKindDefault{{}, KindRule::kByte71, 71};

// The negated test also sends NaN to 0. Both limits are checked before the cast, since converting
// an out-of-range double is undefined; fractions are cut off, so 509.3 gives 509.
uint16_t Saturate16(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65535.0) return 65535;
  return uint16_t(v);
}

}  // namespace

// With banks of four, channel 6 gives 2, while channel 8 gives 4, which is not below the bank size
// and becomes 0. A negative channel also gives 0.
int ChannelBankIndex(int model, int channel) {
  if (channel < 0) return 0;
  int index = channel;
  int bank = 16;
  if (kFourChannelBanks.Has(model)) {
    bank = 4;
    if (channel >= 4) index = channel - 4;
  } else if (model == 59) {
    bank = 8;
    // Four statistics channels share one bank: 8 to 11 give 0, 12 to 15 give 1.
    if (channel >= 8) index = (channel - 8) / 4;
  }
  return index < bank ? index : 0;
}

std::string DecorateChannelName(int model, const std::string& name, int channel, RecordView setup,
                                const std::string labels[4]) {
  // Stays null for a channel without statistics; its name is then returned whole, even beyond 39
  // bytes.
  const std::string* label = nullptr;
  if (kDecoratedFour.Has(model) && channel >= 4) {
    int b = ChannelBankIndex(model, channel);
    // For channel 5 the index is 1, so bit 4 of byte 58 chooses between the first two labels.
    label = Bit(setup.U8(size_t(56 + 2 * b)), 4) ? &labels[1] : &labels[0];
  } else if (model == 59 && channel >= 8) {
    label = &labels[(channel - 8) % 4];
  }
  if (!label) return name;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, " [ %s %d ]", label->c_str(), ChannelBankIndex(model, channel) + 1);
  std::string s = suffix;
  // The name gives way to the suffix: " [ Max 2 ]" takes 10 bytes, so at most 29 bytes of the name
  // stay. The subtraction is signed and held at 0 because a long label can make the suffix exceed
  // 39; the resize below then cuts it.
  size_t at = std::min(name.size(), size_t(std::max<int>(0, 39 - int(s.size()))));
  std::string out = name.substr(0, at) + s;
  if (out.size() > 39) out.resize(39);
  return out;
}

int GetChannelMode(RecordView setup, int model, int secondBank) {
  const ModeRow& row = Find(kModeRows, kModeDefault, model);
  int v = 0;
  switch (row.rule) {
    case ModeRule::kAlways2:
      return 2;
    case ModeRule::kByte27: {
      uint8_t b = setup.U8(size_t(row.offset));
      // Values above 2 mean off here, whereas the common return at the end turns them into mode 2.
      return b == 1 ? 1 : b == 2 ? 2 : 0;
    }
    case ModeRule::kWhole:
      v = setup.U8(size_t(row.offset));
      break;
    case ModeRule::kBits:
      // Rows with a secondOffset of -1 answer the same for both banks.
      if (secondBank && row.secondOffset >= 0) {
        v = (setup.U8(size_t(row.secondOffset)) >> row.secondShift) & 3;
      } else {
        v = setup.U8(size_t(row.offset)) & 3;
      }
      break;
  }
  return v == 0 ? 0 : v == 1 ? 1 : 2;
}

// flags needs room for channelCount bytes. Each of them is written, 0 included, so the caller need
// not clear the array first.
int ListEnabledChannels(int model, RecordView setup, uint8_t* flags, int channelCount, int secondBank) {
  const EnabledRow& row = Find(kEnabledRows, kEnabledDefault, model);
  int on = 0;
  for (int j = 0; j < channelCount; ++j) {
    bool e = false;
    switch (row.rule) {
      case EnabledRule::kBit0Each:
        e = j < row.limit && Bit(setup.U8(size_t(row.a + j)), 0);
        break;
      case EnabledRule::kFirstOnly:
        e = j == 0;
        break;
      case EnabledRule::kWordBits:
        // Channels come in groups of eight, 32 bytes apart: channel 10 is bit 2 of the word at
        // 290.
        e = ((setup.U16(size_t(row.a + 32 * (j / 8))) >> (j % 8)) & 1) != 0;
        break;
      case EnabledRule::kBanked:
        if (secondBank) {
          e = j < 4 && Bit(setup.U8(size_t(row.a + 2 * j)), 6);
          break;
        }
        [[fallthrough]];
      case EnabledRule::kBankedNoSecond:
        // Channel 5 uses bit 5 of byte 58, the same byte whose bit 7 switches channel 1.
        e = (j < 4 && Bit(setup.U8(size_t(row.a + 2 * j)), 7)) ||
            (j >= 4 && Bit(setup.U8(size_t(row.a + 2 * (j % 4))), 5));
        break;
      case EnabledRule::kModel48:
        e = j == 0 && Bit(setup.U8(2), 0);
        break;
      case EnabledRule::kModel49:
        e = j == 0 || (j == 1 && setup.U8(56) == 'R');
        break;
      case EnabledRule::kFirstTwo:
        e = j == 0 || j == 1;
        break;
      case EnabledRule::kModel58:
        e = j < 8 && Bit(setup.U8(size_t(257 + 18 * j)), 7);
        break;
      case EnabledRule::kModel59:
        if (secondBank) {
          // The second bank's blocks have the same 84-byte stride, 1600 bytes further on.
          e = j < 8 && Bit(setup.U8(size_t(1889 + 84 * j)), 0);
        } else if (j < 8) {
          e = Bit(setup.U8(size_t(289 + 84 * j)), 0);
        } else {
          int b = ChannelBankIndex(59, j);
          bool bankOn = Bit(setup.U8(size_t(289 + 84 * b)), 0);
          // A statistics channel is on only if its source channel is on too: channel 13 belongs to
          // bank 1 and needs bit 0 of byte 373 and bit 5 of the word there.
          e = bankOn && ((setup.U16(size_t(289 + 84 * b)) >> (4 + (j - 8) % 4)) & 1) != 0;
        }
        break;
      case EnabledRule::kModel63:
        e = !secondBank && j < 2 && Bit(setup.U8(size_t(56 + 2 * j)), 7);
        break;
      case EnabledRule::kBit7Pairs:
        // No channel limit is applied; channels whose byte lies past the record's end read 0 and
        // stay off.
        e = Bit(setup.U8(size_t(row.a + 2 * j)), 7);
        break;
    }
    flags[j] = e ? 1 : 0;
    if (e) ++on;
  }
  return on;
}

// 0x8A is 10 seconds and 0x05 is 300. The largest result is 127 minutes, 7620 seconds, so it fits
// a 16-bit numerator.
int32_t ByteIntervalSeconds(uint8_t b) { return (b & 0x80) ? (b & 0x7F) : int32_t(b) * 60; }

// Mostly 0 or 1, but type 5 of the kTypeBank models can give 2 or 3, and model 63 returns its byte
// unchanged. loggerRecord is read by kRecordScaling alone, so other models may pass an empty view.
int GetChannelKind(int model, RecordView setup, int channel, int secondBank, RecordView loggerRecord) {
  const KindRow& row = Find(kKindRows, kKindDefault, model);
  int b = ChannelBankIndex(model, channel);
  switch (row.rule) {
    case KindRule::kBit4Bank:
      return Bit(setup.U8(size_t(row.a + b)), 4) ? 1 : 0;
    case KindRule::kConst:
      return row.a;
    case KindRule::kGroups: {
      int first = 0;
      for (int k = 0; k < 4; ++k) {
        size_t g = size_t(row.a + 32 * k);
        int count = setup.U8(g + 21);
        // Groups cover consecutive channels by their counts. With counts 2 and 3, index 3 falls in
        // the second group and takes its type from byte 288; an index past the last group gives 0.
        if (b >= first && b < first + count) return setup.U8(g + 20) == 1 ? 1 : 0;
        first += count;
      }
      return 0;
    }
    case KindRule::kTypeBank: {
      int t = setup.U8(size_t(row.a + b)) & 7;
      if (t == 2 || t == 3 || t == 6) return 0;
      if (t == 5) {
        if (!Bit(setup.U8(426), 0)) return 0;
        // The bit is chosen by the channel number itself, not the bank index, so channels 4 to 7
        // have bits of their own.
        return Bit(setup.U8(535), channel) ? 3 : 2;
      }
      return 1;
    }
    case KindRule::kModel49:
      // The bytes run in reverse: index 0 reads byte 88, the others byte 87.
      return b == 0 ? (setup.U8(88) == 34 ? 1 : 0) : (setup.U8(87) == 34 ? 1 : 0);
    case KindRule::kFirstBank:
      return b == 0 ? 1 : 0;
    case KindRule::kByte71:
      // The flag is inverted: a set bit gives 0.
      return Bit(setup.U8(71), b == 0 ? 6 : 7) ? 0 : 1;
    case KindRule::kModel48:
      return Bit(setup.U8(71), 6) ? 0 : 1;
    case KindRule::kModel59: {
      int t = setup.U8(size_t((secondBank ? 1856 : 256) + 84 * b)) & 7;
      return (t == 3 || t == 5 || t == 6) ? 0 : 1;
    }
    case KindRule::kByte25:
      return setup.U8(25);
    case KindRule::kType81: {
      int t = setup.U8(size_t(row.a + b)) & 7;
      if (t == 4) return 1;
      return (t >= 2 && t <= 6) ? 0 : 1;
    }
    case KindRule::kRecordScaling: {
      // Scaling records are indexed by the plain channel number. Without this check a negative
      // channel would become a huge offset, and one too high would read bytes that are not its
      // scaling record.
      if (channel < 0 || channel >= LoggerRecordOffset::kChannels) return 0;
      int type = loggerRecord.U8(LoggerRecordOffset::kScaling + LoggerRecordOffset::kScalingSize * size_t(channel) +
                                 Scl::kType);
      return (type == 0 || type == 1) ? 1 : 0;
    }
  }
  return 0;
}

// A rule normally fills the integer pair and offset, and the end of the function derives the float
// values from them. Model 59 returns early with floats from the record, and the interval rule
// supplies its own float gain.
ChannelGain GetChannelGain(int model, RecordView setup, int channel, RecordView gainExtra, int secondBank) {
  ChannelGain g;
  const GainRow& row = Find(kGainRows, kGainDefault, model);
  int b = ChannelBankIndex(model, channel);
  bool haveFloatGain = false;  // the float gain is set by the rule, not from the pair
  auto pairAt = [&](size_t off) {
    g.numerator = setup.U16(off);
    g.denominator = setup.U16(off + 2);
  };
  switch (row.rule) {
    case GainRule::kPair:
      pairAt(size_t(row.a + row.step * b));
      if (row.c >= 0) g.offset = setup.I16(size_t(row.c + 2 * b));
      break;
    case GainRule::kValues:
      g.numerator = setup.U16(size_t(row.a));
      g.denominator = setup.U16(size_t(row.step));
      if (row.c >= 0) g.offset = setup.I16(size_t(row.c));
      break;
    case GainRule::kFixed:
      g.numerator = uint16_t(row.a);
      g.denominator = uint16_t(row.step);
      break;
    case GainRule::kIntervalKind:
      if (GetChannelKind(model, setup, channel, secondBank, RecordView{}) != 0) {
        // Bytes 16, 15 and 14 are hours, minutes and seconds. 24 hours is 86400, so the numerator
        // stops at 65535 while the float gain keeps 86400.
        int32_t seconds = setup.U8(16) * 3600 + setup.U8(15) * 60 + setup.U8(14);
        // An interval beyond 16 bits keeps its full value in the float gain; the pair
        // holds as much of it as fits.
        g.numerator = Saturate16(seconds);
        g.denominator = 1;
        g.gain = float(seconds);
        // Without this the division at the end would replace the full interval with the clipped
        // numerator.
        haveFloatGain = true;
      } else {
        g.numerator = 1;
        g.denominator = 1;
      }
      break;
    case GainRule::kModel11:
      if (setup.U8(54) == 7 && GetChannelKind(model, setup, channel, secondBank, RecordView{}) == 0) {
        g.numerator = 1;
        g.denominator = 1;
      } else {
        pairAt(size_t(row.a + row.step * b));
      }
      break;
    case GainRule::kBanked:
      // channel differs from b once it has been folded, so channel 5 reads the pair at 92, as
      // channel 1 does with the second-bank flag; channel 1 without it reads 76.
      pairAt(size_t(((channel != b || secondBank) ? 88 : 72) + 4 * b));
      break;
    case GainRule::kModel49: {
      // The interval is the starting value; the branches below replace it with a pair from
      // gainExtra. If that view is empty, they read zeros and the gain becomes 0.
      g.numerator = Saturate16(ByteIntervalSeconds(setup.U8(20)));
      g.denominator = 1;
      uint8_t kind = setup.U8(56);
      if (channel == 0 && ((kind == 'I' && setup.U8(21) != 0) || kind == 'R' || kind == 'S')) {
        g.numerator = gainExtra.U16(16);
        g.denominator = gainExtra.U16(18);
      } else if (channel == 1 && kind == 'R' && setup.U8(87) == 18) {
        g.numerator = gainExtra.U16(20);
        g.denominator = gainExtra.U16(22);
      }
      break;
    }
    case GainRule::kModel53:
      if (setup.U8(56) == 'I' && setup.U8(21) != 0) {
        g.numerator = setup.U16(size_t(row.a));
        g.denominator = setup.U16(size_t(row.step));
      } else {
        g.numerator = Saturate16(ByteIntervalSeconds(setup.U8(20)));
        g.denominator = 1;
      }
      break;
    case GainRule::kPipe:
      if (b == 0) {
        double d = setup.F32(size_t(row.a));
        // Flow per unit from the pipe's cross-section. A diameter that is not a positive
        // number has no cross-section: such a channel keeps the gain 1.
        if (d > 0 && std::isfinite(d)) {
          // A diameter of 50 has an area of about 1963.5, giving 509.3 and a numerator of 509.
          // Very small diameters saturate at 65535.
          g.numerator = Saturate16(1000000.0 / (3.14159265358979 * (d / 2) * (d / 2)));
        } else {
          g.numerator = 1;
        }
        g.denominator = 1;
      } else {
        g.numerator = 10000;
        g.denominator = 102;
        g.offset = setup.I16(size_t(row.c));
      }
      break;
    case GainRule::kModel59: {
      size_t base = size_t(secondBank ? 1892 : 292) + size_t(84 * b);
      g.gain = setup.F32(base);
      g.floatOffset = setup.F32(base + 8);
      // Leaves before the common ending, which would overwrite the gain with one worked out from
      // the empty pair. The integer fields stay 0.
      return g;
    }
    case GainRule::kModel63:
      if (setup.U8(2) == 1) {
        g.numerator = 1;
        g.denominator = 1;
      } else {
        g.numerator = setup.U16(size_t(row.a));
        g.denominator = setup.U16(size_t(row.step));
      }
      g.offset = setup.I16(size_t(row.c));
      break;
  }
  // A zero denominator is not divided by: 500 over 0 gives a gain of 500.
  if (!haveFloatGain) g.gain = g.denominator ? float(g.numerator) / float(g.denominator) : float(g.numerator);
  g.floatOffset = float(g.offset);
  return g;
}

}  // namespace dh
