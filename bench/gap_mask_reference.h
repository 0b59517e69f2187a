// Counting a day's missing seconds the slow, plain way, to time the interval arithmetic of
// the report against. (The tests check the counts against tests/dialogs/data/day_mask_reference.py.)
#pragma once

#include <algorithm>
#include <vector>

#include "archive/missing_data.h"
#include "dialogs/missing_data_grid.h"

namespace dh::test {

// The per-second way: every second of a gap marked in a mask of the day, a second in both
// masks taken out of the map mask, runs found by walking the masks.
struct MaskDay {
  int32_t mapOnly = 0, missing = 0;
  std::vector<SecondRun> mapOnlyRuns, missingRuns;
};
inline MaskDay MaskReference(int64_t dayStart, const GapList& mapGaps, const GapList& readGaps, int32_t interval) {
  std::vector<uint16_t> read(kSecondsPerDay, 0), map(kSecondsPerDay, 0);
  auto mark = [&](const GapList& gaps, std::vector<uint16_t>& mask) {
    for (const GapNode& g : gaps) {
      if (g.start - dayStart >= kSecondsPerDay || g.end + interval - dayStart < 0) continue;
      for (int64_t s = std::max<int64_t>(g.start - dayStart, 0); s < std::min<int64_t>(g.end + interval - dayStart, kSecondsPerDay);
           ++s)
        mask[size_t(s)] = 1;
    }
  };
  mark(readGaps, read);
  mark(mapGaps, map);
  MaskDay out;
  for (size_t s = 0; s < size_t(kSecondsPerDay); ++s) {
    if (read[s]) map[s] = 0;
    out.missing += read[s];
    out.mapOnly += map[s];
  }
  for (const GapNode& n : BuildGapList(read.data(), read.size(), 1, dayStart, {}, 1))
    out.missingRuns.push_back({n.start, n.end});
  for (const GapNode& n : BuildGapList(map.data(), map.size(), 1, dayStart, {}, 1))
    out.mapOnlyRuns.push_back({n.start, n.end});
  return out;
}

}  // namespace dh::test
