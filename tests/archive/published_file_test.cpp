#include "archive/published_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/test_util.h"

namespace dh::test {
namespace {

// A writer killed mid-way leaves its temporary file; after a restart the same process id
// comes round again and must still be able to publish.
TEST(PublishFileTest, TemporaryFilesLeftByAnEarlierProcessOfTheSameIdDoNotBlockIt) {
  TempDir dir;
  for (unsigned n = 0; n < 3000; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/.~%d-%u.part", int(::getpid()), n);
    std::ofstream(dir.path() + name) << "stale";
  }
  const struct {
    const char* name;
    bool exclusive;
  } cases[] = {{"QS0000001-AI1-20240102-030405.ZOF", false}, {"QS0000001-AI1-20240102-030405.ZOA", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(PublishFile(dir.path(), c.name, "\"text\",\"SignalStatus:N\"\r\n", c.exclusive),
              PublishResult::kWritten)
        << c.name;
    EXPECT_EQ(ReadFileBytes(dir.path() + "/" + c.name), "\"text\",\"SignalStatus:N\"\r\n") << c.name;
  }
}

}  // namespace
}  // namespace dh::test
