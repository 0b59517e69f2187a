// The stored layouts of the logger record and the steps between them, as data: each
// layout says where its blocks lie, each step is a list of moves that a generic copier
// runs from one layout's buffer into the next one's (pre-filled with that layout's
// defaults). Used by the conversion and by its tests; other code includes logger_record.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/logger_record.h"
#include "core/scaling.h"

namespace dh::lrv {

constexpr int32_t kNone = -1;

// Where the blocks of one stored layout lie (kNone: the layout has no such block).
struct Layout {
  int version;
  uint32_t size;
  int slots;               // channel slots
  int32_t float74;         // the float at 74
  int32_t phone;           // telephone number, 31 bytes
  int32_t nextCall;        // next call and, 4 bytes on, the call interval
  int32_t valuesA;         // per-channel int32 arrays
  int32_t valuesB;
  int32_t bytes[4];        // per-channel byte arrays
  uint8_t byteDefaults[4];
  int32_t scaling;         // 90-byte channel scaling records
  int32_t units;           // 32-byte unit entries
  int32_t entries38;       // 38-byte entries
  int32_t host;            // host entries of hostSize bytes
  uint32_t hostSize;
  int32_t serial;          // 40-byte serial-number group
  int32_t descriptions;    // 296-byte channel descriptions
  int32_t names;           // 41-byte channel names
  bool channel0Own;        // channel 0 has its own scaling and unit defaults
};

constexpr int kLayoutCount = 10;
// clang-format off
constexpr std::array<Layout, kLayoutCount> kLayouts = {{
  // ver  size  slots f74   phone nextC valA  valB  bytes                  byteDefaults  scal units e38   host  hsz  serial desc  names ch0
  {100,   844,  7, kNone, 74, kNone, kNone, kNone, {kNone, kNone, kNone, kNone}, {0, 0, 0, 0}, 214, kNone, kNone, kNone, 0, kNone, kNone, kNone, false},
  {120,  1810, 10, kNone, 74, 108, 120, 160, {200, kNone, kNone, kNone}, {0, 0, 0, 0}, 210, 1110, 1430, kNone, 0, kNone, kNone, kNone, false},
  {200,  1820, 10, kNone, 74, 108, 120, 160, {200, kNone, kNone, kNone}, {0, 0, 0, 0}, 210, 1110, 1430, kNone, 0, kNone, kNone, kNone, false},
  {210,  1840, 10, kNone, 74, 108, 120, 160, {200, 210, 220, 230}, {0, 1, 1, 1}, 240, 1140, 1460, kNone, 0, kNone, kNone, kNone, false},
  {220,  3180, 10, kNone, 74, 108, 120, 160, {200, 210, 220, 230}, {0, 1, 1, 1}, 240, 1140, 1460, 1840, 130, 3140, kNone, kNone, false},
  {230,  6144, 10, 74, 78, 112, 124, 164, {204, 214, 224, 234}, {0, 1, 1, 1}, 244, 1144, 1464, 1844, 130, 3144, 3184, kNone, false},
  {240,  6536, 10, 74, 78, 112, 124, 164, {204, 214, 224, 234}, {0, 0, 0, 1}, 276, 1176, 1496, 1876, 166, 3536, 3576, kNone, false},
  {250,  6946, 10, 74, 78, 112, 124, 164, {204, 214, 224, 234}, {0, 0, 0, 1}, 276, 1176, 1496, 1876, 166, 3536, 3576, 6536, true},
  {300, 10996, 16, 74, 78, 112, 124, 188, {252, 268, 284, 300}, {0, 0, 0, 1}, 348, 1788, 2300, 2908, 166, 5564, 5604, 10340, true},
  {310, 12476, 16, 74, 78, 112, 124, 188, {252, 268, 284, 300}, {0, 0, 0, 1}, 348, 1788, 2300, 2908, 166, 5564, 5604, 10340, true},
}};
// clang-format on

enum class OpKind : uint8_t {
  kCopy,                // len bytes
  kCopyText,            // a text of at most len bytes up to its NUL, always terminated
  kIntToFloat,          // the int32 at src becomes the float at dst
  kUnitIdByType,        // the int16 unit id at dst: 1 when the scaling type byte at src is 2, 3 or 4, else 2
  kClearIfLoopType,     // the byte at dst cleared when the scaling type byte at src is 3 or 4
  kSetByte,             // the byte at dst set to len
  kAltSensorToKind,     // byte dst (the sensor kind) = 2 when src byte 109 is 1 and src byte 61 is 0
};

// One move, repeated `count` times with the strides.
struct Op {
  OpKind kind;
  uint32_t src;
  uint32_t dst;
  uint32_t len;
  uint32_t count = 1;
  uint32_t srcStride = 0;
  uint32_t dstStride = 0;
};

constexpr int kMaxOps = 20;
struct Step {
  int from;  // index into kLayouts; the step writes layout from + 1
  int opCount;
  std::array<Op, kMaxOps> ops;
};

// clang-format off
constexpr std::array<Step, kLayoutCount - 1> kSteps = {{
  // 100 -> 120
  {0, 5, {{
    {OpKind::kCopy, 0, 0, 74},
    {OpKind::kCopyText, 74, 74, 31},
    {OpKind::kCopy, 105, 105, 1},
    {OpKind::kCopy, 214, 210, 90, 7, 90, 90},
    {OpKind::kUnitIdByType, 224, 1140, 2, 7, 90, 32},
  }}},
  // 120 -> 200
  {1, 1, {{
    {OpKind::kCopy, 0, 0, 1810},
  }}},
  // 200 -> 210
  {2, 4, {{
    {OpKind::kCopy, 0, 0, 210},
    {OpKind::kCopy, 210, 240, 90, 10, 90, 90},
    {OpKind::kCopy, 1110, 1140, 32, 10, 32, 32},
    // The 38-byte entries move with the rest; left behind they would be lost.
    {OpKind::kCopy, 1430, 1460, 38, 10, 38, 38},
  }}},
  // 210 -> 220
  {3, 1, {{
    {OpKind::kCopy, 0, 0, 1840},
  }}},
  // 220 -> 230
  {4, 9, {{
    {OpKind::kCopy, 0, 0, 74},
    {OpKind::kIntToFloat, 70, 70, 4},
    {OpKind::kCopy, 74, 78, 268},
    {OpKind::kCopy, 342, 346, 2},
    {OpKind::kCopy, 240, 244, 90, 10, 90, 90},
    {OpKind::kClearIfLoopType, 250, 260, 1, 10, 90, 90},
    {OpKind::kCopy, 1140, 1144, 32, 10, 32, 32},
    {OpKind::kCopy, 1460, 1464, 38, 10, 38, 38},
    {OpKind::kCopy, 1840, 1844, 1340},  // ten 130-byte entries and the serial-number group
  }}},
  // 230 -> 240 (the 130-byte entries grow to 166 bytes; the alternative-sensor flag
  // becomes sensor kind 2)
  {5, 9, {{
    {OpKind::kCopy, 0, 0, 244},
    {OpKind::kCopy, 244, 276, 90, 10, 90, 90},
    {OpKind::kCopy, 1144, 1176, 32, 10, 32, 32},
    {OpKind::kCopy, 1464, 1496, 38, 10, 38, 38},
    {OpKind::kCopy, 1844, 1876, 130, 10, 130, 166},
    {OpKind::kCopy, 3144, 3536, 40},
    {OpKind::kCopy, 3184, 3576, 296, 10, 296, 296},
    {OpKind::kSetByte, 0, 109, 0},
    {OpKind::kAltSensorToKind, 0, 61, 1},
  }}},
  // 240 -> 250
  {6, 1, {{
    {OpKind::kCopy, 0, 0, 6536},
  }}},
  // 250 -> 300 (sixteen channel slots)
  {7, 19, {{
    {OpKind::kCopy, 0, 0, 109},
    {OpKind::kCopy, 109, 109, 2},
    {OpKind::kCopy, 112, 112, 12},
    {OpKind::kCopy, 124, 124, 4, 10, 4, 4},
    {OpKind::kCopy, 164, 188, 4, 10, 4, 4},
    {OpKind::kCopy, 204, 252, 10},
    {OpKind::kCopy, 214, 268, 10},
    {OpKind::kCopy, 224, 284, 10},
    {OpKind::kCopy, 234, 300, 10},
    {OpKind::kCopy, 244, 316, 28},
    {OpKind::kCopy, 272, 344, 2},
    {OpKind::kCopy, 274, 346, 1},
    {OpKind::kCopy, 276, 348, 90, 10, 90, 90},
    {OpKind::kCopy, 1176, 1788, 32, 10, 32, 32},
    {OpKind::kCopy, 1496, 2300, 38, 10, 38, 38},
    {OpKind::kCopy, 1876, 2908, 166, 10, 166, 166},
    {OpKind::kCopy, 3536, 5564, 40},
    {OpKind::kCopy, 3576, 5604, 296, 10, 296, 296},
    {OpKind::kCopy, 6536, 10340, 41, 10, 41, 41},
  }}},
  // 300 -> 310
  {8, 1, {{
    {OpKind::kCopy, 0, 0, 10996},
  }}},
}};
// clang-format on

// The index of a stored version in kLayouts, -1 when there is none.
constexpr int LayoutIndex(int version) {
  for (int i = 0; i < kLayoutCount; ++i)
    if (kLayouts[size_t(i)].version == version) return i;
  return -1;
}

// Every move of every step lies inside both its layouts.
constexpr bool OpFits(const Op& op, uint32_t srcSize, uint32_t dstSize) {
  if (op.count == 0) return false;
  const uint32_t last = op.count - 1;
  uint32_t srcLen = op.len, dstLen = op.len;
  switch (op.kind) {
    case OpKind::kUnitIdByType:
    case OpKind::kClearIfLoopType: srcLen = 1; break;
    case OpKind::kSetByte: srcLen = 0; dstLen = 1; break;
    case OpKind::kAltSensorToKind: srcLen = 110; dstLen = 1; break;
    default: break;
  }
  return op.src + last * op.srcStride + srcLen <= srcSize && op.dst + last * op.dstStride + dstLen <= dstSize;
}
constexpr bool StepsFit() {
  for (size_t i = 0; i < kSteps.size(); ++i)
    if (kSteps[i].from != int(i)) return false;
  for (const Step& s : kSteps) {
    const uint32_t srcSize = kLayouts[size_t(s.from)].size, dstSize = kLayouts[size_t(s.from) + 1].size;
    if (s.opCount > kMaxOps) return false;
    for (int i = 0; i < s.opCount; ++i)
      if (!OpFits(s.ops[size_t(i)], srcSize, dstSize)) return false;
  }
  return true;
}
static_assert(StepsFit(), "a conversion move reaches outside its layout");
static_assert(kLayouts[kLayoutCount - 1].size == lrec::kSize);
static_assert(kLayouts[kLayoutCount - 1].version == kLoggerRecordVersion);
static_assert(LayoutIndex(250) == 7 && LayoutIndex(300) == 8);

// Every layout's last block ends at its stored size.
constexpr bool LayoutsEndAtSize() {
  for (const Layout& l : kLayouts) {
    uint32_t end = 0;
    if (l.scaling != kNone) end = uint32_t(l.scaling) + 90u * uint32_t(l.slots);
    if (l.units != kNone) end = uint32_t(l.units) + 32u * uint32_t(l.slots);
    if (l.entries38 != kNone) end = uint32_t(l.entries38) + 38u * uint32_t(l.slots);
    if (l.host != kNone) end = uint32_t(l.host) + l.hostSize * uint32_t(l.slots);
    if (l.serial != kNone) end = uint32_t(l.serial) + 40u;
    if (l.descriptions != kNone) end = uint32_t(l.descriptions) + 296u * uint32_t(l.slots);
    if (l.names != kNone) end = uint32_t(l.names) + 41u * uint32_t(l.slots);
    // Version 200 keeps ten spare bytes after its entries; the current layout continues
    // past the channel names with blocks older layouts do not have.
    const uint32_t spare = l.version == 200 ? 10u : l.version == 310 ? uint32_t(lrec::kSize - lrec::kEntries24) : 0u;
    if (end + spare != l.size) return false;
  }
  return true;
}
static_assert(LayoutsEndAtSize(), "a stored layout does not end at its stored size");

// What the defaults take from the configuration, the clock and the text table.
struct DefaultInputs {
  uint8_t typeCode = 0;
  uint8_t primaryChannel = 0;
  int32_t nextCall = 0;
  std::string siteText;   // configuration field 22
  std::string unitName1;  // text 60
  std::string unitName2;  // text 61
};
DefaultInputs CurrentDefaultInputs();

// The new-record defaults placed at one layout's offsets, over a zeroed buffer of its size.
void PlaceLayoutDefaults(const Layout& layout, const DefaultInputs& in, ByteRecord& out);

// Runs one step: `next` holds the next layout's defaults and receives the moves.
void RunStep(const Step& step, const ByteRecord& prev, ByteRecord& next);

}  // namespace dh::lrv
