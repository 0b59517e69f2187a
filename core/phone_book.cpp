/*
 * Builds a table of 150-byte entries in memory from two stored blocks, one with name, kind and
 * number, the other with the texts. Loading happens once, in the constructor, and reports no
 * failure: what could not be read stays zero. The getters go through Entry, which checks the
 * index, and turn its null into an empty text or 0.
 */
#include "core/phone_book.h"

#include <cstring>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "platform/bytes.h"
#include "platform/paths.h"

namespace dh {

CPhoneBook::CPhoneBook() { Load(Config().GetDataFolder()); }

CPhoneBook::CPhoneBook(const std::string& dataFolder) { Load(dataFolder); }

void CPhoneBook::Load(const std::string& dataFolder) {
  table_.fill(0);
  std::vector<uint8_t> entries(kPhoneBookEntries * kPhoneStoredEntrySize, 0);
  std::vector<uint8_t> texts(kPhoneBookEntries * kPhoneTextSize, 0);
  std::vector<BlockDescriptor> list(2);
  list[0].tag = kTagPhoneBook;
  list[0].sub = 0;
  list[0].buffer = entries.data();
  list[0].size = uint32_t(entries.size());
  list[0].count = 1;
  list[1].tag = kTagPhoneBook;
  list[1].sub = 1;
  list[1].buffer = texts.data();
  list[1].size = uint32_t(texts.size());
  list[1].count = 1;
  CArchiveFile archive;
  // The table was zeroed above, so returning here leaves an empty book.
  if (archive.ReadBlockList(JoinPath(dataFolder, kPhoneBookFile), list) != 0) return;
  // A block that is missing or short stays empty as a whole, never half filled.
  if (list[0].found != entries.size()) std::fill(entries.begin(), entries.end(), 0);
  // Each block is judged separately, so names and numbers survive when only the texts are missing.
  if (list[1].found != texts.size()) std::fill(texts.begin(), texts.end(), 0);
  for (int i = 0; i < kPhoneBookEntries; ++i) {
    uint8_t* e = &table_[size_t(i) * kPhoneEntrySize];
    // For i = 2 the stored entry at 180 goes to table offset 300, and its text at 120 goes to 390.
    std::memcpy(e, &entries[size_t(i) * kPhoneStoredEntrySize], kPhoneStoredEntrySize);
    std::memcpy(e + PhoneEntry::kText, &texts[size_t(i) * kPhoneTextSize], kPhoneTextSize);
  }
}

const uint8_t* CPhoneBook::Entry(int index) const {
  return index >= 0 && index < kPhoneBookEntries ? &table_[size_t(index) * kPhoneEntrySize] : nullptr;
}

std::string CPhoneBook::Name(int index) const {
  const uint8_t* e = Entry(index);
  return e ? FieldText(e + PhoneEntry::kName, PhoneEntry::kNameWidth) : std::string();
}

uint16_t CPhoneBook::NumberKind(int index) const {
  const uint8_t* e = Entry(index);
  return e ? GetU16(e + PhoneEntry::kKind) : 0;
}

std::string CPhoneBook::Number(int index) const {
  const uint8_t* e = Entry(index);
  return e ? FieldText(e + PhoneEntry::kNumber, PhoneEntry::kNumberWidth) : std::string();
}

std::string CPhoneBook::Text(int index) const {
  const uint8_t* e = Entry(index);
  return e ? FieldText(e + PhoneEntry::kText, PhoneEntry::kTextWidth) : std::string();
}

}  // namespace dh
