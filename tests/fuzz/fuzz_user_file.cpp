// The user file reader on arbitrary bytes: any outcome but a crash, and a user record is
// handed out only with the file's result saying it was found.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/user_rights.h"
#include "platform/context.h"
#include "platform/file.h"

namespace {

std::string Folder() {
  static std::string folder = [] {
    char t[] = "/tmp/dhfuzz_usersXXXXXX";
    const char* p = ::mkdtemp(t);
    if (!p) std::abort();
    static std::string made = p;
    std::atexit([] { std::filesystem::remove_all(made); });
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dh::VirtualContext ctx;
  static dh::ScopedContext scope(ctx);
  const std::string folder = Folder();
  const std::string path = folder + "/tarvik.pwd";
  if (!dh::ReplaceFileAtomic(path, data, size)) return 0;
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
