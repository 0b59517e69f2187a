// The prefix code of the compressed stream: a 3-bit group, then a slot of 1 bit (groups
// 0 and 1) or of as many bits as the group number. Small signed deltas get short codes.
#include "archive/decoder.h"

#include <array>

namespace dh {
namespace {

struct Run {
  int first;
  int count;
  int step;  // +1 ascending, -1 descending
};

// The byte values of each group in slot order, as runs.
constexpr Run kGroup0[] = {{0x00, 2, 1}};
constexpr Run kGroup1[] = {{0xFF, 2, -1}};
constexpr Run kGroup2[] = {{0x02, 2, 1}, {0xFD, 2, -1}};
constexpr Run kGroup3[] = {{0x04, 4, 1}, {0xFB, 4, -1}};
constexpr Run kGroup4[] = {{0x08, 8, 1}, {0x60, 1, 1}, {0xF7, 7, -1}};
constexpr Run kGroup5[] = {{0x10, 16, 1}, {0xF0, 16, -1}};
constexpr Run kGroup6[] = {{0x20, 32, 1}, {0xE0, 32, -1}};
constexpr Run kGroup7[] = {{0x40, 32, 1}, {0xC0, 32, -1}, {0x61, 32, 1}, {0xA0, 31, -1}};

template <size_t N>
void FillGroup(std::array<int16_t, 128>& slots, const Run (&runs)[N]) {
  slots.fill(-2);
  int slot = 0;
  for (const Run& r : runs) {
    for (int i = 0; i < r.count; ++i) slots[size_t(slot++)] = int16_t(r.first + i * r.step);
  }
}

struct Table {
  std::array<std::array<int16_t, 128>, 8> slots;
  Table() {
    FillGroup(slots[0], kGroup0);
    FillGroup(slots[1], kGroup1);
    FillGroup(slots[2], kGroup2);
    FillGroup(slots[3], kGroup3);
    FillGroup(slots[4], kGroup4);
    FillGroup(slots[5], kGroup5);
    FillGroup(slots[6], kGroup6);
    FillGroup(slots[7], kGroup7);
    slots[7][127] = -1;  // escape: one more bit follows
  }
};

const Table& CodeTable() {
  static const Table table;
  return table;
}

}  // namespace

int PrefixCodeByte(int group, int slot) {
  if (group < 0 || group > 7 || slot < 0 || slot >= (1 << PrefixSlotBits(group))) return -2;
  return CodeTable().slots[size_t(group)][size_t(slot)];
}

}  // namespace dh
