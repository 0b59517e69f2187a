// The office names and the phone book, read from their container files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/office_names.h"
#include "core/phone_book.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh {
namespace {

// Builds tables by hand at fixed offsets, writes them as container blocks into a temporary folder,
// and checks what COfficeNames and CPhoneBook read back. The offsets pin the layout: 60 bytes per
// office, 90 per phone book entry and 60 per entry text. Each test writes its blocks before it
// constructs the reader.
class PhoneBookTest : public ::testing::Test {
 protected:
  PhoneBookTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  void WriteBlock(const std::string& file, uint8_t tag, uint8_t sub, const std::vector<uint8_t>& bytes) {
    CArchiveFile archive;
    ASSERT_EQ(archive.WriteBlock(dir_ / file, tag, sub, bytes.data(), uint32_t(bytes.size()), 1, true), 1);
  }
  // Copies no terminator and checks no bounds: the text must fit in b, and the zero fill around it
  // ends it.
  static void Put(std::vector<uint8_t>& b, size_t at, const std::string& s) { std::memcpy(&b[at], s.data(), s.size()); }

  // Order matters: scope_ is built from ctx_, so it must be declared after it and is destroyed
  // before it.
  test::TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST_F(PhoneBookTest, OfficeNames) {
  COfficeNames none(dir_.path());
  for (int i = 0; i < kOfficeCount; ++i) {
    EXPECT_EQ(none.FirstText(i), "");
    EXPECT_EQ(none.SecondText(i), "");
  }
  std::vector<uint8_t> table(kOfficeTableSize, 0);
  Put(table, 0, "North");
  Put(table, 10, "North office, main road");
  // The ten characters take bytes 5940 to 5949 and "Last" starts at 5950, so a reader looking only
  // for a zero would run on into it.
  Put(table, 99 * 60, "0123456789");  // fills its field: no terminator
  Put(table, 99 * 60 + 10, "Last");
  WriteBlock("officena.mes", kTagOfficeNames, 0, table);
  COfficeNames names(dir_.path());
  EXPECT_EQ(names.FirstText(0), "North");
  EXPECT_EQ(names.SecondText(0), "North office, main road");
  EXPECT_EQ(names.FirstText(99), "0123456789");
  EXPECT_EQ(names.SecondText(99), "Last");
  EXPECT_EQ(names.FirstText(100), "");

  // A damaged file reads as empty.
  std::string bytes = test::ReadFileBytes(dir_ / "officena.mes");
  // One flipped bit must empty even office 0, so damage drops more than the bytes it touches.
  bytes[bytes.size() / 2] ^= 0x40;
  test::WriteFileBytes(dir_ / "officena.mes", bytes);
  COfficeNames damaged(dir_.path());
  EXPECT_EQ(damaged.FirstText(0), "");
}

TEST_F(PhoneBookTest, EntriesAreAssembledFromBothBlocks) {
  std::vector<uint8_t> entries(200 * 90, 0), texts(200 * 60, 0);
  Put(entries, 0, "Pump station");
  // The kind is 16 bits at offset 28, between the name at 0 and the number at 30.
  PutU16(&entries[28], 2);
  Put(entries, 30, "+441234567890");
  Put(entries, 199 * 90, "Last entry");
  PutU16(&entries[199 * 90 + 28], 7);
  Put(entries, 199 * 90 + 30, "999");
  Put(texts, 0, "Call before 6");
  Put(texts, 199 * 60, "End");
  WriteBlock("kxphoneb.ook", kTagPhoneBook, 0, entries);
  WriteBlock("kxphoneb.ook", kTagPhoneBook, 1, texts);

  CPhoneBook book(dir_.path());
  EXPECT_EQ(book.Name(0), "Pump station");
  EXPECT_EQ(book.NumberKind(0), 2);
  EXPECT_EQ(book.Number(0), "+441234567890");
  EXPECT_EQ(book.Text(0), "Call before 6");
  // 199 * 150: an assembled entry spans 90 bytes of entry plus 60 of text.
  EXPECT_EQ(book.Entry(199) - book.Table(), 29850);
  EXPECT_EQ(book.Name(199), "Last entry");
  EXPECT_EQ(book.NumberKind(199), 7);
  EXPECT_EQ(book.Number(199), "999");
  EXPECT_EQ(book.Text(199), "End");
  EXPECT_EQ(book.Entry(200), nullptr);
}

TEST_F(PhoneBookTest, MissingTextBlockLeavesTextsEmpty) {
  std::vector<uint8_t> entries(200 * 90, 0);
  Put(entries, 90, "Reservoir");
  Put(entries, 90 + 30, "01234");
  WriteBlock("kxphoneb.ook", kTagPhoneBook, 0, entries);
  CPhoneBook book(dir_.path());
  EXPECT_EQ(book.Name(1), "Reservoir");
  EXPECT_EQ(book.Number(1), "01234");
  EXPECT_EQ(book.Text(1), "");

  // A short entries block is not taken half: every entry stays empty.
  test::TempDir other;
  CArchiveFile archive;
  // 270 bytes where 200 entries need 18000; the 'x' fill would show up as a name if any of it were
  // kept.
  std::vector<uint8_t> shortBlock(90 * 3, 'x');
  ASSERT_EQ(archive.WriteBlock(other / "kxphoneb.ook", kTagPhoneBook, 0, shortBlock.data(), 270, 1, true), 1);
  CPhoneBook partial(other.path());
  EXPECT_EQ(partial.Name(0), "");
}

TEST_F(PhoneBookTest, DefaultBookComesFromTheConfiguredDataFolder) {
  CPhoneBook book;  // a data folder without a phone book
  // ASSERT stops at the first entry with a name, so a failure is reported once.
  for (int i = 0; i < kPhoneBookEntries; ++i) ASSERT_EQ(book.Name(i), "");
}

}  // namespace
}  // namespace dh
