// The phone book "kxphoneb.ook" of the data folder: 200 named numbers with a text each,
// kept by the suite's configuration component and only read here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dh {

constexpr int kPhoneBookEntries = 200;
constexpr size_t kPhoneEntrySize = 150;
constexpr size_t kPhoneBookSize = kPhoneBookEntries * kPhoneEntrySize;  // 30,000
constexpr size_t kPhoneStoredEntrySize = 90;                            // block 84/0 entries
constexpr size_t kPhoneTextSize = 60;                                   // block 84/1 entries
constexpr uint8_t kTagPhoneBook = 84;
constexpr const char kPhoneBookFile[] = "kxphoneb.ook";

// Entry offsets.
namespace PhoneEntry {
constexpr size_t kName = 0;
constexpr size_t kNameWidth = 28;
constexpr size_t kKind = 28;
constexpr size_t kNumber = 30;
constexpr size_t kNumberWidth = 60;
constexpr size_t kText = 90;
constexpr size_t kTextWidth = 60;
}  // namespace PhoneEntry

class CPhoneBook {
 public:
  // Loads the book of the configured data folder.
  CPhoneBook();
  // Loads the book of the folder given.
  explicit CPhoneBook(const std::string& dataFolder);
  virtual ~CPhoneBook() = default;

  const uint8_t* Table() const { return table_.data(); }
  // Entry i (0..199) at i x 150; null outside.
  const uint8_t* Entry(int index) const;
  std::string Name(int index) const;
  uint16_t NumberKind(int index) const;
  std::string Number(int index) const;
  std::string Text(int index) const;

 private:
  void Load(const std::string& dataFolder);

  std::array<uint8_t, kPhoneBookSize> table_{};
};

}  // namespace dh
