// The phone book, the office names and the default logger record file from arbitrary
// bytes: every text handed out stays within its field, and the default record keeps its size and
// the setup record its defaults' size whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/logger_record.h"
#include "core/office_names.h"
#include "core/phone_book.h"
#include "core/setup_file.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dh::fuzz::Check;
  dh::fuzz::UseScratchConfig();
  const std::string& folder = dh::fuzz::Folder();
  if (size < 1) return 0;
  const int which = data[0] % 3;
  ++data;
  --size;

  switch (which) {
    case 0: {
      if (!dh::fuzz::WriteContainerInput(folder + "/" + dh::kPhoneBookFile, data, size)) return 0;
      dh::CPhoneBook book(folder);
      for (int i = -1; i <= dh::kPhoneBookEntries; ++i) {
        Check(book.Name(i).size() <= dh::PhoneEntry::kNameWidth);
        Check(book.Number(i).size() <= dh::PhoneEntry::kNumberWidth);
        Check(book.Text(i).size() <= dh::PhoneEntry::kTextWidth);
        (void)book.NumberKind(i);
      }
      Check(book.Entry(-1) == nullptr && book.Entry(dh::kPhoneBookEntries) == nullptr);
      break;
    }
    case 1: {
      if (!dh::fuzz::WriteContainerInput(folder + "/" + dh::kOfficeNamesFile, data, size)) return 0;
      dh::COfficeNames offices(folder);
      for (int i = -1; i <= dh::kOfficeCount; ++i) {
        Check(offices.FirstText(i).size() <= dh::kOfficeFirstWidth);
        Check(offices.SecondText(i).size() <= dh::kOfficeSecondWidth);
      }
      break;
    }
    default: {
      if (!dh::fuzz::WriteContainerInput(folder + "/" + dh::kDefaultLoggerRecordFile, data, size)) return 0;
      dh::CLoggerRecord record;
      dh::ByteRecord setup;
      dh::InitLoggerSetupRecord(setup);
      dh::LoadDefaultLoggerRecord(record, &setup);
      Check(record.size() == dh::lrec::kSize);
      Check(setup.size() == dh::kSetupRecordBytes);
      break;
    }
  }
  dh::fuzz::ClearFolder();
  return 0;
}
