/*
 * Turns setup file blocks and frame logger headers into the bytes sent to a logger, orders the
 * script codes of pending jobs, and turns a frame logger's reply back into a set-up record. The
 * functions share no state: what they need comes in as spans or plain values. Block builders use
 * default bytes when a block is too short, while the item and reply code reads through At, so
 * payload and item lengths do not depend on how much input arrived.
 */
#include "comms/setup_payloads.h"

#include <algorithm>
#include <initializer_list>

#include "core/setup_file.h"

namespace dh {
namespace {

bool IsIn(int value, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), value) != set.end(); }

// A read past the end gives 0 instead of failing, so callers can use fixed offsets on a short or
// empty span.
uint8_t At(ByteSpan s, size_t i) { return i < s.size() ? s[i] : 0; }

void Append(PayloadBytes& out, ByteSpan s, size_t from, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(At(s, from + i));
}

PayloadBytes Item(uint8_t code, std::initializer_list<uint8_t> data) {
  // The braces make a vector holding the one byte code; parentheses would make code zero bytes
  // instead.
  PayloadBytes b{code};
  b.insert(b.end(), data);
  return b;
}

PayloadBytes ItemFrom(uint8_t code, ByteSpan s, size_t from, size_t n) {
  PayloadBytes b{code};
  Append(b, s, from, n);
  return b;
}

// Items 16 and 17: four bytes, a byte, and a year byte.
PayloadBytes TimeItem(uint8_t code, ByteSpan h, size_t from) {
  PayloadBytes b = ItemFrom(code, h, from, 5);
  b.push_back(ItemYear(At(h, from + 5)));
  return b;
}

void PutWindow(uint8_t* p, uint8_t startMinute, uint8_t startHour, uint16_t minutes) {
  p[0] = startMinute;
  p[1] = startHour;
  PutU16(p + 2, minutes);
}

}  // namespace

PayloadBytes BuildEntriesPayload(ByteSpan entries, ByteSpan texts) {
  PayloadBytes b{9, 0};
  if (entries.size() >= setup_block::kEntriesSize) {
    Append(b, entries, 0, setup_block::kEntriesSize);
  } else {
    // 24 times 4 bytes fills the same 96 bytes as a real block, which keeps the texts at offset
    // 98.
    for (int i = 0; i < 24; ++i) b.insert(b.end(), {4, 0, 0, 0});
  }
  // Missing texts go as empty texts.
  Append(b, texts.size() >= setup_block::kTextsSize ? texts : ByteSpan(), 0, setup_block::kTextsSize);
  return b;
}

PayloadBytes BuildWindowPayload(ByteSpan w) {
  if (w.size() < setup_block::kWindowSize) return {11, 0, 0, 0, 0, 0, 0, 1};
  // The block's second byte is not passed on; a 0 goes in its place.
  return {11, 0, w[0], 0, w[2], w[3], w[4], w[5]};
}

// From 22:30 to 06:15 the difference is -16 * 60 + 15 - 30 = -975, and adding 1440 gives 465
// minutes. Equal start and end times give 0, not a whole day.
uint16_t WindowMinutes(uint8_t startMinute, uint8_t startHour, uint8_t endMinute, uint8_t endHour) {
  int minutes = (int(endHour) - int(startHour)) * 60 + int(endMinute) - int(startMinute);
  if (minutes < 0) minutes += 1440;
  return uint16_t(minutes);
}

PayloadBytes BuildEntriesFrame(ByteSpan entries, ByteSpan texts, ByteSpan window0, ByteSpan windows) {
  // Starting from zeros means a block that is too short leaves its area 0 without moving the
  // others: 1 + 32 + 128 + 8 * 4 = 193 bytes.
  PayloadBytes b(kEntriesFrameSize, 0);
  b[0] = 'c';
  // The whole 96-byte block must be there although only its first eight entries (32 bytes) fit the
  // frame.
  if (entries.size() >= setup_block::kEntriesSize) std::copy_n(entries.begin(), 32, &b[1]);
  if (texts.size() >= setup_block::kTextsSize) std::copy_n(texts.begin(), 128, &b[33]);
  if (window0.size() >= setup_block::kWindowSize) {
    const uint16_t minutes = window0[0] == 1 ? WindowMinutes(window0[2], window0[3], window0[4], window0[5]) : 0;
    PutWindow(&b[161], window0[2], window0[3], minutes);
  }
  // Windows 1-7 are the first seven further windows, four bytes each, so the block ends
  // with the last of them at 189-192.
  if (windows.size() >= 7 * setup_block::kWindowSize) {
    for (size_t i = 0; i < 7; ++i) {
      // Six-byte records become four-byte ones: for i = 2, bytes 12-17 are read and 173-176
      // written.
      const uint8_t* w = &windows[i * setup_block::kWindowSize];
      PutWindow(&b[165 + 4 * i], w[2], w[3], WindowMinutes(w[2], w[3], w[4], w[5]));
    }
  }
  return b;
}

PayloadBytes BuildClockPayload(uint8_t code, uint8_t second, uint8_t minute, uint8_t hour) {
  return {code, 0, '0', '0', '0', '0', second, minute, hour, 0};
}

// Year 26 becomes 126, while 50 to 255 pass unchanged, so a year already converted is not shifted
// twice.
uint8_t ItemYear(uint8_t year) { return year < 50 ? uint8_t(year + 100) : year; }

PayloadBytes BuildDateItem(uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month, uint8_t year) {
  return {1, second, minute, hour, day, month, ItemYear(year)};
}

// Each byte at 56 + 2 * i packs several settings. For 0xB2 with kind 0, the low two bits give 2
// for item 'A', bit 7 sets 0x20 in item 64, and bits 4-5 give 3 for item 'D'. Other kinds test bit
// 6 instead, read their own offsets, and send neither item 17 nor the 'D' items.
std::vector<PayloadBytes> SetupItems426(ByteSpan h, int kind) {
  std::vector<PayloadBytes> items;
  items.push_back(ItemFrom(9, h, 120, 16));
  items.push_back(ItemFrom(13, h, 298, 128));
  for (uint8_t i = 0; i < 4; ++i) items.push_back(Item('A', {uint8_t(i + 1), uint8_t(At(h, 56 + 2 * i) & 3), 0, 0}));
  const size_t rangeBase = kind == 0 ? 30 : 34;
  const uint8_t rangeBit = kind == 0 ? 0x80 : 0x40;
  for (uint8_t i = 0; i < 4; ++i) {
    uint8_t v = At(h, rangeBase + i);
    if (At(h, 56 + 2 * i) & rangeBit) v |= 0x20;
    items.push_back(Item(64, {uint8_t(i + 1), v}));
  }
  if (kind == 0) {
    items.push_back(TimeItem(16, h, 8));
    items.push_back(TimeItem(17, h, 2));
    items.push_back(ItemFrom(31, h, 20, 3));
    // Only the top bit counts, sent as 0 or 1.
    items.push_back(Item(35, {uint8_t(At(h, 28) >> 7)}));
    items.push_back(Item(28, {}));
    for (uint8_t i = 0; i < 4; ++i)
      items.push_back(Item('D', {uint8_t(i + 1), uint8_t((At(h, 56 + 2 * i) >> 4) & 3), At(h, 57 + 2 * i)}));
  } else {
    items.push_back(TimeItem(16, h, 14));
    items.push_back(ItemFrom(31, h, 24, 3));
    items.push_back(Item(35, {uint8_t(At(h, 29) >> 7)}));
    items.push_back(Item(28, {}));
  }
  return items;
}

std::vector<PayloadBytes> SetupItems384(ByteSpan h) {
  std::vector<PayloadBytes> items;
  items.push_back(ItemFrom(9, h, 52, 16));
  items.push_back(ItemFrom(13, h, 68, 128));
  for (uint8_t index = 0; index < 2; ++index) {
    // 18 bytes with the code: index, 0, 8, the 16-bit value and twelve bytes that carry
    // nothing (0).
    PayloadBytes e{101, index, 0, 8, At(h, 258 + 32 * index), At(h, 259 + 32 * index)};
    // The six bytes set above grow to 18 with zeros.
    e.resize(18, 0);
    items.push_back(e);
  }
  items.push_back(TimeItem(16, h, 8));
  items.push_back(TimeItem(17, h, 2));
  items.push_back(ItemFrom(31, h, 14, 3));
  items.push_back(Item(35, {uint8_t(At(h, 34) >> 7)}));
  items.push_back(Item(28, {}));
  return items;
}

// Codes are appended in the order the script runs them, starting with 1. With flags 1, 2 and 3
// set, no download or clock option, no second jobs and portKind 1, model 60 gives 1, 60, 42, 37,
// and a model outside both families gives 1, 36, 38, 42, 43, 37.
std::vector<int8_t> PendingJobCodes(int model, const PendingJobs& jobs, bool downloadWanted, bool clockOption,
                                    uint8_t portKind) {
  std::array<uint8_t, setup_block::kPendingFlagsSize> f = jobs.flags;
  if (!jobs.flagsFound) {
    // Without a found block, whatever the array holds is dropped.
    f.fill(0);
    f[0] = 1;
  }
  // The caller can add a download but not cancel one that the flags ask for.
  if (downloadWanted) f[0] = 1;
  const bool frameFamily = IsIn(model, {56, 60, 65});
  const bool pagedFamily = IsIn(model, {10, 61, 62});
  std::vector<int8_t> codes{1};
  if (frameFamily) {
    if (f[1] || f[3]) codes.push_back(60);
  } else if (pagedFamily) {
    // The paged family's own step for its entries and windows: it writes them as a paged
    // frame and the call goes on, so the read-back and the download still follow.
    if (f[1] || f[3]) codes.push_back(63);
  } else {
    if (f[1]) codes.push_back(36);
    if (f[3]) codes.push_back(38);
  }
  if (f[5]) codes.push_back(40);
  if (f[4] || clockOption) codes.push_back(39);
  if (f[7]) codes.push_back(41);
  if (f[0]) codes.push_back(2);
  if (f[2]) {
    if (IsIn(model, {10, 56, 60, 61, 62, 65}))
      codes.insert(codes.end(), {42, 37});
    else
      codes.insert(codes.end(), {42, 43, 37});
  }
  if (jobs.secondFound && jobs.second[0]) codes.insert(codes.end(), {62, 61});
  if (portKind != 1) codes.push_back(10);
  return codes;
}

void ConvertFrameSetupReply(ByteSpan r, ByteRecord& setup) {
  // The defaults must go in before the reply's values, which would otherwise be overwritten.
  InitLoggerSetupRecord(setup);
  uint8_t* s = setup.data();
  for (size_t i = 0; i < 8; ++i) {
    s[srec::kSlots + 3 * i] = At(r, 10 + 4 * i);
    s[srec::kSlots + 3 * i + 1] = At(r, 11 + 4 * i);
    const uint8_t type = At(r, 8 + 4 * i);
    // Types 1 to 4 are stored as 0 to 3; 0 and anything above 4 become 4.
    s[srec::kSlots + 3 * i + 2] = type == 0 || type > 4 ? 4 : uint8_t(type - 1);
  }
  for (size_t i = 0; i < 4; ++i) {
    uint8_t* text = s + srec::kPhones + 29 * i;
    for (size_t k = 0; k < 28; ++k) {
      const uint8_t c = At(r, 43 + 32 * i + k);
      // A carriage return ends the text, so it is stored as the terminator.
      text[k] = c == '\r' ? 0 : c;
    }
    // Replaces the last byte copied, so a text has at most 27 characters and is terminated even
    // when the reply fills the field.
    text[27] = 0;
  }
  for (size_t j = 0; j < 8; ++j) {
    uint8_t* w = s + srec::kMainWindow + 6 * j;
    const uint16_t duration = uint16_t(At(r, 170 + 4 * j) | At(r, 171 + 4 * j) << 8);
    const uint8_t startMinute = At(r, 168 + 4 * j), startHour = At(r, 169 + 4 * j);
    // The reply gives a start and a duration, the record needs an end: 23:30 plus 90 minutes is
    // 1500, stored as minute 0 and hour 25 % 24 = 1.
    const int end = startHour * 60 + startMinute + duration;
    w[0] = duration > 0 ? 1 : 0;
    w[1] = 0;
    w[2] = startMinute;
    w[3] = startHour;
    w[4] = uint8_t(end % 60);
    w[5] = uint8_t((end / 60) % 24);
  }
}

}  // namespace dh
