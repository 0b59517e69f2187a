// The rights files and the database list of the user files from arbitrary bytes: a
// rights block is taken whole or not at all, the rights text stays inside its field, and
// the database list is either the stored block or all zeros.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/user_rights.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dh::fuzz::Check;
  dh::fuzz::UseVirtualTime();
  const std::string& folder = dh::fuzz::Folder();
  if (size < 2) return 0;
  const int rightsNumber = data[0];
  const int module = data[1] % dh::kRightsModules;
  data += 2;
  size -= 2;
  const uint8_t* p = data;
  size_t n = size;
  if (!dh::fuzz::WriteContainerInput(folder + "/" + dh::RightsFileName(module), p, n)) return 0;
  p = data;
  n = size;
  dh::fuzz::WriteContainerInput(folder + "/" + dh::CUserRights::GetDatabaseListFileName(), p, n);

  dh::CUserRights rights;
  const int loaded = rights.LoadRights(folder, rightsNumber);
  size_t blockSize = 0;
  const uint8_t* block = rights.GetRightsBlock(&blockSize);
  Check(block && blockSize == dh::kRightsBlockSize);
  for (int m = 0; m < dh::kRightsModules; ++m) {
    const uint8_t* slot = block + size_t(m) * dh::kRightsSlotSize;
    if (m != module)
      for (size_t i = 0; i < dh::kRightsSlotSize; ++i) Check(slot[i] == 0);  // no file of its own
  }
  if (loaded) {
    Check(rights.GetRightsText() != nullptr);
    Check(std::string(rights.GetRightsText()).size() <= dh::kRightsTextSize);  // a full field has no end mark
  }
  (void)rights.GetRight(module, 0);
  (void)rights.GetRight(module, 999);
  (void)rights.GetRight(-1, 0);

  if (rights.LoadDatabaseList(folder) != 0) {
    const uint8_t* list = rights.GetDatabaseList();
    for (size_t i = 0; i < dh::kDatabaseListSize; ++i) Check(list[i] == 0);
  }
  dh::fuzz::ClearFolder();
  return 0;
}
