// The office names "officena.mes": 100 entries of a 10-byte and a 50-byte text, kept by the
// suite's configuration component and only read here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/archive_file.h"

namespace dh {

constexpr int kOfficeCount = 100;
constexpr size_t kOfficeEntrySize = 60;
constexpr size_t kOfficeTableSize = kOfficeCount * kOfficeEntrySize;  // 6,000
constexpr size_t kOfficeFirstWidth = 10;
constexpr size_t kOfficeSecondOffset = 10;
constexpr size_t kOfficeSecondWidth = 50;
constexpr uint8_t kTagOfficeNames = 65;
constexpr const char kOfficeNamesFile[] = "officena.mes";

class COfficeNames : public CArchiveFile {
 public:
  // Loads the table from the folder; a missing or damaged file leaves every entry empty.
  explicit COfficeNames(const std::string& folder);
  ~COfficeNames() override = default;

  const uint8_t* Table() const { return table_.data(); }
  const std::string& Folder() const { return folder_; }
  std::string FirstText(int index) const;
  std::string SecondText(int index) const;

 private:
  void Load();

  std::array<uint8_t, kOfficeTableSize> table_{};
  std::string folder_;
};

}  // namespace dh
