// The machine's identity for the data server: the first network adapter's hardware address.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dh {

struct NetworkAdapter {
  int index = 0;  // the system's interface index
  std::string name;
  bool loopback = false;
  std::vector<unsigned char> address;  // hardware address, up to 8 bytes
};

// 16 lower-case hexadecimal digits: the 8-byte hardware-address field of the adapter with
// the lowest index that is no loopback and has a non-zero address (a 6-byte address ends in
// "0000"); 16 zeros when there is none.
std::string GetMachineId();

// The system's adapters (getifaddrs); tests put their own list in its place (nullptr
// restores the system's).
std::vector<NetworkAdapter> ListNetworkAdapters();
void SetNetworkAdaptersForTesting(std::function<std::vector<NetworkAdapter>()> list);

}  // namespace dh
