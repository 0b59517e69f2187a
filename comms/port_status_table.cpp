#include "comms/port_status_table.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace dh {

using namespace port_status;

uint8_t* CPortStatusTable::At(int slot) {
  if (slot < 0 || slot >= kSlots) return nullptr;
  return bytes_.data() + size_t(slot) * kRecordSize;
}

const uint8_t* CPortStatusTable::Record(int slot) const {
  if (slot < 0 || slot >= kSlots) return nullptr;
  return bytes_.data() + size_t(slot) * kRecordSize;
}

bool CPortStatusTable::PutText(int slot, size_t offset, size_t width, const std::string& text) {
  uint8_t* r = At(slot);
  if (!r) return false;
  // At most the field's width is copied and its last byte is always the terminator, so a
  // long text is kept as its first width - 1 characters.
  std::memset(r + offset, 0, width);
  std::memcpy(r + offset, text.data(), std::min(text.size(), width));
  r[offset + width - 1] = 0;
  return true;
}

bool CPortStatusTable::SetName(int slot, const std::string& text) { return PutText(slot, kName, 100, text); }
bool CPortStatusTable::SetCountText(int slot, const std::string& text) { return PutText(slot, kCount, 100, text); }

bool CPortStatusTable::SetStateText(int slot, const std::string& text, int image) {
  if (!PutText(slot, kState, 99, text)) return false;
  At(slot)[kStateImage] = uint8_t(image);
  return true;
}

bool CPortStatusTable::SetStatusLine(int slot, const std::string& text, int image) {
  if (!PutText(slot, kLine, 100, text)) return false;
  PutI32(At(slot) + kLineImage, int32_t(image));
  return true;
}

bool CPortStatusTable::SetActivityText(int slot, const std::string& text) {
  return PutText(slot, kActivity, 100, text);
}

bool CPortStatusTable::SetFailed(int slot) {
  uint8_t* r = At(slot);
  if (!r) return false;
  r[kFailed] = 1;
  return true;
}

bool CPortStatusTable::SetModeByte(int slot) {
  uint8_t* r = At(slot);
  if (!r) return false;
  r[kMode] = 1;
  return true;
}

bool CPortStatusTable::ClearModeByte(int slot) {
  uint8_t* r = At(slot);
  if (!r) return false;
  r[kMode] = 0;
  return true;
}

}  // namespace dh
