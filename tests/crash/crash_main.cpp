// The crash-consistency test binary, which is also its own driver: started as
// "test_crash --drive <row> <folder>" it runs that row's store operations and nothing else,
// so strace records only them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tests/crash/crash_rows.h"

namespace dh::crash {

std::vector<CrashRow>& Rows() {
  static std::vector<CrashRow> rows;
  return rows;
}

namespace {

int Drive(const std::string& name, const std::string& folder) {
  for (const CrashRow& row : Rows()) {
    if (name != row.name) continue;
    auto returned = [] {
      const size_t n = std::strlen(kReturnedMark);
      if (::write(1, kReturnedMark, n) != ssize_t(n)) _exit(3);
    };
    return row.run(folder, returned);
  }
  return 2;
}

}  // namespace
}  // namespace dh::crash

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--drive") == 0) return dh::crash::Drive(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
