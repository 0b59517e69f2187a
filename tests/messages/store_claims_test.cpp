#include "messages/store_claims.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/test_util.h"

namespace dh {
namespace {

// However a store or folder is spelt, while one piece of work holds its claim no other work
// gets it: two ports given one import folder, one of them through a link or with a doubled
// separator, would otherwise each take every file of it.
TEST(StoreClaims, OneClaimPerPlaceHoweverItIsSpelt) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "In");
  std::filesystem::create_directories(dir / "Other");
  test::WriteFileBytes(dir / "In/store.sms", "x");
  std::filesystem::create_directory_symlink(dir / "In", dir / "ln");
  // Links are followed before a '..' is taken, as the kernel does: Other/toDeep/.. is In,
  // and Far/../In is not In but beside where Far leads.
  std::filesystem::create_directories(dir / "In/Deep");
  std::filesystem::create_directories(dir / "Elsewhere/Down");
  std::filesystem::create_directories(dir / "Elsewhere/In");
  std::filesystem::create_directory_symlink(dir / "In/Deep", dir / "Other/toDeep");
  std::filesystem::create_directory_symlink(dir / "Elsewhere/Down", dir / "Far");
  const std::string held = dir / "In";
  const std::string root = dir.path();
  struct Row {
    const char* what;
    std::string path;
  };
  const Row rows[] = {
      {"as held", held},
      {"a trailing '/'", held + "/"},
      {"a doubled '/'", root + "//In"},
      {"a '/./'", root + "/./In"},
      {"a '..' back into it", root + "/Other/../In"},
      {"another case", root + "/IN"},
      {"the stored form's '\\'", root + "\\In"},
      {"through a link", dir / "ln"},
      {"through a link, another case and a trailing '/'", root + "/LN/"},
      {"a link, then '..' out of where it leads", root + "/Other/toDeep/.."},
      {"a link, then '..' and a trailing '/'", root + "/Other/toDeep/../"},
  };
  for (const StoreClaim::Kind kind : {StoreClaim::Kind::kWalk, StoreClaim::Kind::kMoveAside})
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      auto first = StoreClaim::Take(kind, held);
      ASSERT_TRUE(first);
      EXPECT_FALSE(StoreClaim::Take(kind, row.path));
      first.reset();
      // Let go, it is anybody's: and the one taken by the other spelling keeps the first out.
      auto other = StoreClaim::Take(kind, row.path);
      ASSERT_TRUE(other);
      EXPECT_FALSE(StoreClaim::Take(kind, held));
    }

  // A store in the folder, named through the link, is the store named directly.
  auto store = StoreClaim::Take(StoreClaim::Kind::kWalk, dir / "In/store.sms");
  ASSERT_TRUE(store);
  EXPECT_FALSE(StoreClaim::Take(StoreClaim::Kind::kWalk, dir / "ln/STORE.SMS"));

  // Other places and the other kind are claims of their own.
  auto walk = StoreClaim::Take(StoreClaim::Kind::kWalk, held);
  ASSERT_TRUE(walk);
  EXPECT_TRUE(StoreClaim::Take(StoreClaim::Kind::kWalk, dir / "Other"));
  EXPECT_TRUE(StoreClaim::Take(StoreClaim::Kind::kWalk, dir / "In/sub"));
  // Spelt like In, but the link leads '..' elsewhere: a folder of its own, claimed apart,
  // and its claim shared with its plain spelling.
  auto far = StoreClaim::Take(StoreClaim::Kind::kWalk, root + "/Far/../In");
  EXPECT_TRUE(far);
  EXPECT_FALSE(StoreClaim::Take(StoreClaim::Kind::kWalk, dir / "Elsewhere/In"));
  // A store not made yet beyond the link is placed where the link leads.
  auto notYet = StoreClaim::Take(StoreClaim::Kind::kWalk, root + "/Far/../In/new.sms");
  EXPECT_TRUE(notYet);
  EXPECT_FALSE(StoreClaim::Take(StoreClaim::Kind::kWalk, dir / "Elsewhere/In/new.sms"));
  EXPECT_TRUE(StoreClaim::Take(StoreClaim::Kind::kMoveAside, held));
}

}  // namespace
}  // namespace dh
