/*
 * Keeps the per-slot status records in one byte array, and works out port labels and column widths
 * for the panels. Every setter finds its record through At, which refuses a slot out of range, and
 * the text setters share PutText. The label and width functions use no table state.
 */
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

// Clearing the whole field first removes the tail of a longer earlier text.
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
  // The text gets 99 bytes because the image byte follows directly. Once PutText succeeds the slot
  // is in range, so At cannot return null below.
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

namespace dh {

// Only the types listed here can show the given name; others are named by slot, counted from 1, so
// slot 0 is "Comm1".
PortLabel PortLabelFor(int portType, int slot, const std::string& givenName) {
  int image = -1;
  switch (portType) {
    case 14: case 21: image = 73; break;
    case 15: case 18: image = 150; break;
    case 19: image = 153; break;
    default: break;
  }
  if (image < 0) return {"Comm" + std::to_string(slot + 1), 26};
  return {givenName.empty() ? "Port" + std::to_string(slot + 1) : givenName, image};
}

// A width of 150 gives w = 12: columns 24, 36, 81 and 24, 117. Fractions are dropped, so some
// pixels stay unassigned.
PanelColumnWidths PanelColumnWidthsFor(int clientWidth) {
  const int w = clientWidth / 12;
  return {{2 * w, 3 * w, int(6.8 * w)}, {2 * w, int(9.8 * w)}};
}

// Widths 24, 36, 81 with needs 70, 30, 60 in 150 pixels: the first column lacks 46. It gets 9
// unused pixels, then 6 and 21 of surplus, then 10 from the last column, ending at 70, 30, 50. A
// first column already wide enough makes wanted zero or negative, and nothing moves.
std::vector<int> FitFirstColumn(std::vector<int> widths, const std::vector<int>& needs, int clientWidth) {
  if (widths.empty()) return widths;
  auto need = [&needs](size_t c) { return c < needs.size() ? std::max(0, needs[c]) : 0; };
  int total = 0;
  for (int w : widths) total += w;
  // Room nobody uses at the row's end comes first.
  int wanted = std::min(need(0), clientWidth) - widths[0];
  const int spare = std::max(0, std::min(wanted, clientWidth - total));
  widths[0] += spare;
  wanted -= spare;
  for (size_t c = 1; c < widths.size() && wanted > 0; ++c) {
    const int take = std::min(wanted, std::max(0, widths[c] - need(c)));
    widths[c] -= take;
    widths[0] += take;
    wanted -= take;
  }
  // Stopping at 1 spares the first column and keeps the unsigned index from wrapping.
  for (size_t c = widths.size() - 1; c >= 1 && wanted > 0; --c) {
    const int take = std::min(wanted, widths[c]);
    widths[c] -= take;
    widths[0] += take;
    wanted -= take;
  }
  return widths;
}

}  // namespace dh
