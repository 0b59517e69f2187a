// The user file reader on arbitrary bytes: any outcome but a crash, and a user record is
// handed out only with the file's result saying it was found.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/user_rights.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  const std::string& folder = dh::fuzz::Folder();
  const std::string path = folder + "/tarvik.pwd";
  if (!dh::fuzz::WriteFile(path, data, size)) return 0;
  dh::CUserRights rights;
  dh::UserRecord user;
  user.fill(0xA5);
  dh::GroupRecord group;
  const int r = rights.FindUser(folder, "admin", &user, &group);
  if (r != dh::kUserFound) {
    for (uint8_t b : user)
      if (b != 0xA5) std::abort();  // nothing half-read
  } else if (user[dh::UserRec::kType] != dh::kRecordTypeUser || user[dh::UserRec::kLayout] != 0) {
    std::abort();
  }
  // A name that runs to the end of its field must not read past it.
  rights.FindUser(folder, std::string(43, 'A'), &user, &group);
  return 0;
}
