/*
 * Reads the office table into memory once, on construction, and cuts texts from it by index; an
 * index outside 0 to 99 gives an empty text.
 */
#include "core/office_names.h"

#include <vector>

#include "platform/bytes.h"
#include "platform/paths.h"

namespace dh {

COfficeNames::COfficeNames(const std::string& folder) : folder_(folder) { Load(); }

void COfficeNames::Load() {
  table_.fill(0);
  std::vector<BlockDescriptor> list(1);
  list[0].tag = kTagOfficeNames;
  list[0].sub = 0;
  list[0].buffer = table_.data();
  list[0].size = uint32_t(kOfficeTableSize);
  list[0].count = 1;
  // Clearing again drops whatever a failed read left in the buffer.
  if (ReadBlockList(JoinPath(folder_, kOfficeNamesFile), list) != 0) table_.fill(0);
}

std::string COfficeNames::FirstText(int index) const {
  if (index < 0 || index >= kOfficeCount) return {};
  return FieldText(&table_[size_t(index) * kOfficeEntrySize], kOfficeFirstWidth);
}

std::string COfficeNames::SecondText(int index) const {
  if (index < 0 || index >= kOfficeCount) return {};
  // The second text of entry 2 starts at 2 x 60 + 10 = byte 130.
  return FieldText(&table_[size_t(index) * kOfficeEntrySize + kOfficeSecondOffset], kOfficeSecondWidth);
}

}  // namespace dh
