// The header blocks of the setup file's companion: which block a logger type keeps, the
// default header of each kind, and the date sanity applied to their packed times.
#include "core/logger_id.h"
#include "core/logger_record_env.h"
#include "core/setup_file.h"

namespace dh {

namespace {

constexpr HeaderSpec kHeader74{1, 74};
constexpr HeaderSpec kHeader184{3, 184};
constexpr HeaderSpec kHeader384{61, 384};
constexpr HeaderSpec kHeader426{56, 426};
constexpr HeaderSpec kHeader426Type63{63, 426};

struct Clock {
  PackedTime now{};
  PackedTime evening{};
};
// Both times come from a single clock reading, so they cannot fall on either side of a change of
// day.
Clock NowAndEvening() {
  Clock c;
  GetNowPacked(ProgramClockNow(), c.now, &c.evening, nullptr);
  return c;
}

// The flag is the top bit of the first byte and must be set after the copy, which would overwrite
// it. A first byte of 5 is stored as 0x85.
void PutPacked(ByteRecord& h, size_t at, const PackedTime& t, bool flag = false) {
  h.CopyIn(at, t.data(), t.size());
  if (flag) h.SetU8(at, uint8_t(h.U8(at) | 0x80));
}

// A part brought to its width for the joined identity of the larger headers: a short part
// becomes that many '0' characters, spaces become '_'.
std::string PartForHeader(const std::string& part, int width) {
  // A short part is replaced, not padded: with width 3, "7" becomes "000" and not "007". A part
  // longer than the width is not cut here; the callers cut the joined text to 8 characters.
  std::string p = int(part.size()) < width ? std::string(size_t(width), '0') : part;
  for (char& c : p)
    if (c == ' ') c = '_';
  return p;
}

std::string JoinedForHeader(const std::string& part1, const std::string& part2) {
  const CLoggerIdCodec codec;
  return codec.JoinParts(PartForHeader(part1, codec.Width1()), PartForHeader(part2, codec.Width2()));
}

void PutText(ByteRecord& h, size_t at, const std::string& s) { h.CopyIn(at, s.data(), s.size()); }

// Both ends are included, so 200 to 207 fills 8 bytes.
void FillSpaces(ByteRecord& h, size_t from, size_t to) {
  for (size_t i = from; i <= to; ++i) h.SetU8(i, ' ');
}

}  // namespace

HeaderSpec HeaderSpecForWriting(int loggerType) {
  switch (loggerType) {
    case 51: case 52: return kHeader74;
    case 50: return kHeader184;
    case 10: case 62: return kHeader384;
    case 12: case 13: case 60: case 65: case 67: case 68: case 69: case 72: case 82: case 84: return kHeader426;
    case 63: return kHeader426Type63;
    default: return HeaderSpec{};
  }
}

// Besides the logger types known for writing, this takes 1, 3, 56 and 61, which are the sub values
// of the blocks themselves. A code added for writing must be added here too, or its header could
// not be read back.
HeaderSpec HeaderSpecForReading(int typeCode) {
  switch (typeCode) {
    case 1: case 51: case 52: return kHeader74;
    case 3: case 50: return kHeader184;
    case 10: case 61: case 62: return kHeader384;
    case 12: case 13: case 56: case 60: case 65: case 67: case 68: case 69: case 72: case 82: case 84:
      return kHeader426;
    case 63: return kHeader426Type63;
    default: return HeaderSpec{};
  }
}

void FixPackedDate(uint8_t* packed) {
  // Only bytes 3 to 5 change, so the time of day and the flag that PutPacked sets in byte 0
  // survive.
  const uint8_t year = packed[5];
  if ((year >= 26 && year <= 69) || (year >= 100 && year <= 127)) {
    packed[5] = 70;
    packed[4] = 1;
    packed[3] = 1;
  }
}

void InitHeader74(ByteRecord& h, const std::string& part1, const std::string& part2) {
  h = ByteRecord(kHeader74.size);
  const Clock c = NowAndEvening();
  // Sets the top bit that StampIdentity later keeps when it replaces the number.
  h.SetU16(0, uint16_t(CLoggerIdCodec().PartsToNumber(part1, part2) | 0x8000));
  // The two rounds fill the byte triples at 10 and 13 and the word pairs at 16 and 20.
  for (size_t i = 0; i < 2; ++i) {
    h.SetU8(10 + 3 * i, 0);
    h.SetU8(11 + 3 * i, 15);
    h.SetU8(12 + 3 * i, 0);
    h.SetU16(16 + 4 * i, 1);
    h.SetU16(18 + 4 * i, 1);
  }
  PutPacked(h, 4, c.now);
  PutPacked(h, 38, c.evening);
  PutPacked(h, 52, c.evening, true);
  h.SetU8(58, 1);
  h.SetU8(71, 192);
}

void InitHeader184(ByteRecord& h, const std::string& part1, const std::string& part2) {
  h = ByteRecord(kHeader184.size);
  const Clock c = NowAndEvening();
  // Cut to 8 characters, the text ends at byte 21, just before the bytes set from 22 on.
  // StampIdentity rewrites the same place for type 50.
  PutText(h, 14, CLoggerIdCodec().MakeIdRecord(part1, part2, ConfiguredIdSpelling()).substr(0, 8));
  h.SetU8(12, 128);
  for (size_t i = 22; i <= 28; ++i) h.SetU8(i, 1);
  h.SetU8(37, 0);
  h.SetU8(38, 15);
  h.SetU8(39, 0);
  // Seven rounds fill the words from 40 to 67 and the bytes 82 to 88, right up to the time at 89.
  for (size_t i = 0; i < 7; ++i) {
    h.SetU16(40 + 4 * i, 1);
    h.SetU16(42 + 4 * i, 1);
    h.SetU8(82 + i, 1);
  }
  PutPacked(h, 89, c.now);
  PutPacked(h, 6, c.evening);
  PutPacked(h, 0, c.evening, true);
}

void InitHeader384(ByteRecord& h, const std::string& part1, const std::string& part2) {
  h = ByteRecord(kHeader384.size);
  const Clock c = NowAndEvening();
  PutText(h, 44, JoinedForHeader(part1, part2).substr(0, 8));
  h.SetU8(34, 128);
  h.SetU8(14, 0);
  h.SetU8(15, 15);
  h.SetU8(16, 0);
  PutPacked(h, 38, c.now);
  PutPacked(h, 8, c.evening);
  PutPacked(h, 2, c.evening, true);
  FillSpaces(h, 200, 207);
}

void InitHeader426(ByteRecord& h, const std::string& part1, const std::string& part2) {
  h = ByteRecord(kHeader426.size);
  const Clock c = NowAndEvening();
  PutText(h, 38, JoinedForHeader(part1, part2).substr(0, 8));
  h.SetU8(21, 15);
  h.SetU8(25, 15);
  h.SetU8(28, 128);
  h.SetU8(29, 128);
  // Four rounds fill two adjoining groups of words, 72 to 87 and 88 to 103, and the bytes 282 to
  // 285.
  for (size_t i = 0; i < 4; ++i) {
    h.SetU16(72 + 4 * i, 1);
    h.SetU16(74 + 4 * i, 1);
    h.SetU16(88 + 4 * i, 1);
    h.SetU16(90 + 4 * i, 1);
    h.SetU8(282 + i, 1);
  }
  PutPacked(h, 46, c.now);
  PutPacked(h, 8, c.evening);
  PutPacked(h, 14, c.evening);
  PutPacked(h, 2, c.evening, true);
  FillSpaces(h, 274, 281);
}

void InitHeader426Type63(ByteRecord& h, const std::string& part1, const std::string& part2) {
  // Must come first, because it replaces the whole record and would drop the four words set below.
  InitHeader426(h, part1, part2);
  for (size_t at : {56, 58, 60, 62}) h.SetU16(at, 1);
}

}  // namespace dh
