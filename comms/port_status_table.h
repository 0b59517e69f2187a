// The port status records: one 608-byte record per port slot, kept back to back for the
// instance status file. Each port panel mirrors what it shows into its slot's record, so a
// viewer elsewhere can fill its panels from the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dh {

namespace port_status {
constexpr size_t kName = 0;          // 100 bytes
constexpr size_t kCount = 100;       // 100 bytes
constexpr size_t kState = 200;       // 99 bytes
constexpr size_t kStateImage = 299;  // 1 byte
constexpr size_t kLineImage = 300;   // 32-bit
constexpr size_t kLine = 304;        // 100 bytes
constexpr size_t kActivity = 404;    // 100 bytes
constexpr size_t kFailed = 504;
constexpr size_t kMode = 505;
constexpr size_t kRecordSize = 608;
constexpr int kSlots = 32;
static_assert(kState + 99 == kStateImage && kLineImage + 4 == kLine && kActivity + 100 == kFailed);
}  // namespace port_status

class CPortStatusTable {
 public:
  static constexpr size_t kSize = port_status::kRecordSize * port_status::kSlots;

  // Each setter writes the record of the slot; a slot outside 0-31 is refused (false).
  bool SetName(int slot, const std::string& text);
  bool SetCountText(int slot, const std::string& text);
  bool SetStateText(int slot, const std::string& text, int image);
  bool SetStatusLine(int slot, const std::string& text, int image);
  bool SetActivityText(int slot, const std::string& text);
  bool SetFailed(int slot);
  bool SetModeByte(int slot);
  bool ClearModeByte(int slot);

  // The record of a slot (nullptr outside 0-31), and all 32 as the status file holds them.
  const uint8_t* Record(int slot) const;
  const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }
  std::array<uint8_t, kSize>& Bytes() { return bytes_; }

 private:
  uint8_t* At(int slot);
  bool PutText(int slot, size_t offset, size_t width, const std::string& text);

  std::array<uint8_t, kSize> bytes_{};
};

}  // namespace dh

namespace dh {

// The name and icon a port panel shows for the port type of its slot.
struct PortLabel {
  std::string name;
  int image;
};
PortLabel PortLabelFor(int portType, int slot, const std::string& givenName);

// Column widths of the two lists from their client width: w = width / 12 whole pixels;
// 2w, 3w, 6.8w for the first list and 2w, 9.8w for the second.
struct PanelColumnWidths {
  int first[3];
  int second[2];
};
PanelColumnWidths PanelColumnWidthsFor(int clientWidth);

// The shares above, except that the first column (the port's name, the logger's identity)
// gets the width its text needs where the row has it: taken first from what the columns
// after it hold beyond their own texts' needs, then from the texts at the row's far end.
// needs[i] is what column i's text needs (image and margins included); the widths never
// add up to more than the client width.
std::vector<int> FitFirstColumn(std::vector<int> widths, const std::vector<int>& needs, int clientWidth);

// Images of the panel.
constexpr int kImageStatusLine = 56;
constexpr int kImageFailed = 27;

}  // namespace dh
