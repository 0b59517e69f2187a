// A work list kept ascending in time, a node going before the nodes of its own time, with a
// map from each time in the list to its first node: the place of a time is found without a
// walk of the list, whatever order the nodes come in.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <utility>

namespace dh {

template <class Node>
using FirstOfTime = std::map<int64_t, typename std::list<Node>::iterator>;

// Puts node (of `time`) before the first node of that time, or of the next later time, or
// at the end; returns where it went.
template <class Node>
typename std::list<Node>::iterator InsertByTime(std::list<Node>& nodes, FirstOfTime<Node>& firstOfTime, int64_t time,
                                                Node&& node) {
  const auto later = firstOfTime.lower_bound(time);
  const auto it = nodes.insert(later == firstOfTime.end() ? nodes.end() : later->second, std::move(node));
  if (later != firstOfTime.end() && later->first == time)
    later->second = it;
  else
    firstOfTime.emplace_hint(later, time, it);
  return it;
}

}  // namespace dh
