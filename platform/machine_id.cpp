/*
 * Builds a 16-digit hexadecimal id from the hardware address of the first usable network adapter,
 * taking the adapters from the system or from a list function set for tests.
 */
#include "platform/machine_id.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

namespace dh {
namespace {

std::function<std::vector<NetworkAdapter>()>& TestList() {
  static std::function<std::vector<NetworkAdapter>()> list;
  return list;
}

std::vector<NetworkAdapter> SystemAdapters() {
  std::vector<NetworkAdapter> out;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return out;
  for (const ifaddrs* a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    NetworkAdapter n;
    n.index = ll->sll_ifindex;
    n.name = a->ifa_name ? a->ifa_name : "";
    n.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // The reported length can exceed the eight bytes the structure holds, so it is capped.
    n.address.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
    out.push_back(std::move(n));
  }
  ::freeifaddrs(all);
  return out;
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters() { return TestList() ? TestList()() : SystemAdapters(); }

void SetNetworkAdaptersForTesting(std::function<std::vector<NetworkAdapter>()> list) { TestList() = std::move(list); }

std::string GetMachineId() {
  std::vector<NetworkAdapter> adapters = ListNetworkAdapters();
  // Ordering by interface index makes the choice independent of the order in which adapters were
  // listed.
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.index < b.index; });
  unsigned char field[8] = {};
  for (const NetworkAdapter& a : adapters) {
    if (a.loopback) continue;
    // Also true for an empty address, so adapters without one are skipped too.
    if (std::all_of(a.address.begin(), a.address.end(), [](unsigned char b) { return b == 0; })) continue;
    std::copy_n(a.address.begin(), std::min<size_t>(a.address.size(), sizeof field), field);
    break;
  }
  char text[17];
  // Shorter addresses are padded with zeros: 02:00:00:00:00:01 gives 0200000000010000. With no
  // usable adapter the id is sixteen zeros.
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x%02x%02x", field[0], field[1], field[2], field[3],
                field[4], field[5], field[6], field[7]);
  return text;
}

}  // namespace dh
