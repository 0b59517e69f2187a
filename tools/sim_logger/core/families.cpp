// Which request family a logger model speaks, and the plain memory model.
#include <algorithm>

#include "tools/sim_logger/sim_logger.h"

namespace dh::simlog {

Family FamilyOfModel(int model) {
  switch (model) {
    case 3: case 50:
      return Family::Vok20;
    case 49:
      return Family::Vok50;
    case 53:
      return Family::Vok40;
    case 10: case 61: case 62:
      return Family::BscPaged;
    case 58:
      return Family::BscAck;
    case 59:
      return Family::BscUnit;
    case 11: case 12: case 13: case 56: case 60: case 63: case 65: case 66:
    case 67: case 68: case 69: case 71: case 72: case 81: case 82: case 84:
      return Family::Bsc;
    default:
      return Family::Vok10;
  }
}

size_t HeaderSizeOf(Family f) {
  switch (f) {
    case Family::Vok10: return 74;
    case Family::Vok20: return 184;
    case Family::Vok50: case Family::Vok40: return 224;
    case Family::Bsc: return 426;
    case Family::BscPaged: return 384;
    case Family::BscAck: return 400;
    case Family::BscUnit: return 1600;
  }
  return 74;
}

const char* FamilyName(Family f) {
  switch (f) {
    case Family::Vok10: return ".VOK10";
    case Family::Vok20: return "VOK20";
    case Family::Vok50: return ".VOK50";
    case Family::Vok40: return ".VOK40";
    case Family::Bsc: return "VOKBSC";
    case Family::BscPaged: return "VOKBSC paged";
    case Family::BscAck: return "VOKBSC acknowledged";
    case Family::BscUnit: return "VOKBSC unit";
  }
  return "?";
}

Bytes ImageMemory::Header(Family f) {
  // A header given shorter than the family's stays short: that is how a test
  // makes a logger that answers with too little.
  if (header_.empty()) return Bytes(HeaderSizeOf(f), 0);
  const size_t n = std::min(header_.size(), HeaderSizeOf(f));
  return Bytes(header_.begin(), header_.begin() + static_cast<long>(n));
}

Bytes ImageMemory::Read(uint32_t address, uint32_t length) {
  if (address >= memory_.size()) return {};
  const size_t n = std::min<size_t>(length, memory_.size() - address);
  return Bytes(memory_.begin() + address, memory_.begin() + static_cast<long>(address + n));
}

void ImageMemory::WriteHeader(uint32_t offset, const Bytes& data) {
  // Writes land only inside the header the logger has; nothing grows it.
  for (size_t i = 0; i < data.size() && offset + i < header_.size(); ++i) header_[offset + i] = data[i];
}

}  // namespace dh::simlog
