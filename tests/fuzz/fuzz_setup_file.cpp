// A logger's setup file and its header companion from arbitrary bytes: reading any file
// gives a whole setup record with dialable numbers that fit their dial lines, a header of
// the type's size, and a record that reads back the same after it is written again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/logger_folders.h"
#include "core/setup_file.h"
#include "platform/bytes.h"
#include "platform/names.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

constexpr int kTypes[] = {1, 3, 10, 12, 13, 50, 51, 52, 56, 60, 61, 62, 63, 65, 67, 68, 69, 72, 82, 83, 84, 0, 200};
constexpr char kId[] = "1234567";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dh::fuzz::Check;
  dh::fuzz::UseScratchConfig();
  if (size < 3) return 0;
  const int type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  size_t setupBytes = dh::GetU16(data + 1);
  data += 3;
  size -= 3;
  if (setupBytes > size) setupBytes = size;

  const std::string setupPath = dh::GetSetupFilePath(kId);
  const std::string headerPath = dh::GetHeaderFilePath(kId);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(setupPath).parent_path(), ec);
  const uint8_t* p = data;
  size_t n = setupBytes;
  dh::fuzz::WriteContainerInput(setupPath, p, n);
  p = data + setupBytes;
  n = size - setupBytes;
  dh::fuzz::WriteContainerInput(headerPath, p, n);

  dh::ByteRecord setup;
  dh::ByteRecord header;
  dh::ReadLoggerSetupFile(setup, kId, &header, type);
  Check(setup.size() == 1876);
  const dh::HeaderSpec spec = dh::HeaderSpecForReading(type);
  if (spec.sub != 0) Check(header.size() == spec.size);
  for (size_t k = 0; k < 4; ++k) {
    const std::string number = setup.Text(59 + 29 * k, 29);
    Check(number.size() <= 28);
    Check(number.empty() || dh::IsDialString(number));
  }
  for (size_t k = 0; k < 24; ++k) Check(setup.U8(175 + 3 * k + 2) <= 4);

  // Written again and read back, the record is the same.
  if (dh::WriteLoggerSetupFile(&setup, kId, 51, nullptr)) {
    dh::ByteRecord again;
    dh::ReadLoggerSetupFile(again, kId, nullptr, 51);
    for (size_t i = 0; i < 1876; ++i)
      if (i < 829 || i >= 832) Check(again.U8(i) == setup.U8(i));
  }
  dh::fuzz::ClearFolder();
  return 0;
}
