// Every store of the table, cut at every moment of its operations (a sample where there are
// many): each state a power cut may leave opens with the store's own readers, old or new,
// with what the store promised after each returned operation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/crash/crash_rows.h"
#include "tests/test_util.h"

namespace dh::crash {
namespace {

// The path of the running binary, which the test starts again as the driver. readlink writes no
// terminating zero, so the string is built from the returned length; a failed call gives "".
std::string SelfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

class CrashStates : public ::testing::TestWithParam<std::string> {};

TEST_P(CrashStates, EveryCutOpensOldOrNewWithWhatReturned) {
  const CrashRow* row = nullptr;
  for (const CrashRow& r : Rows())
    if (GetParam() == r.name) row = &r;
  ASSERT_NE(row, nullptr);
  const char* all = std::getenv("DH_CRASH_ALL");
  // Only the exact value "1" runs a skipped row; "true" or "yes" leaves it skipped.
  if (row->skip && !(all && std::string(all) == "1")) GTEST_SKIP() << row->skip;
  test::TempDir work;
  // strace -y prints paths with symbolic links resolved, so the folder is named in that form too.
  const std::string folder = std::filesystem::canonical(work.path()).string() + "/store";
  std::filesystem::create_directories(folder);
  // Must come before the recording: what setup writes is the durable base, not operations a cut
  // can undo.
  row->setup(folder);
  const auto t0 = std::chrono::steady_clock::now();
  // The trace, like the states below, lies beside the store's folder, not in it, so neither
  // becomes part of the recorded store.
  const Recording rec = RecordRun({SelfPath(), "--drive", row->name, folder}, folder, work / "trace.txt");
  ASSERT_EQ(rec.error, "");
  int returned = 0;
  for (const Op& op : rec.ops) returned += op.kind == Op::kReturned;
  ASSERT_GT(returned, 0) << "the driver noted no operation";
  int states = 0;
  const auto t1 = std::chrono::steady_clock::now();
  const std::vector<std::string> failures =
      CheckCutStates(rec, work / "states", row->limits, row->check, &states);
  // With no state checked, the empty failure list would pass for a kept promise.
  EXPECT_GT(states, 0);
  const auto t2 = std::chrono::steady_clock::now();
  std::fprintf(stderr, "%s: recorded in %lld ms, %d states checked in %lld ms\n", row->name,
               (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(), states,
               (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count());
  // For a broken row the verdict is reversed: at least one state must fail.
  if (row->broken) {
    EXPECT_FALSE(failures.empty()) << row->name << " breaks its promise (" << row->promise << ") in some state, but no state of "
                                   << states << " showed it";
    return;
  }
  std::string list;
  // CheckCutStates describes at most 8 failures by default, so the list may be shorter than the
  // number of bad states.
  for (const std::string& f : failures) list += "\n  " + f;
  EXPECT_TRUE(failures.empty()) << row->name << " promises " << row->promise << "; of " << states
                                << " states checked, these break it:" << list;
}

std::vector<std::string> RowNames() {
  std::vector<std::string> names;
  for (const CrashRow& r : Rows()) names.push_back(r.name);
  return names;
}

// googletest evaluates RowNames() in InitGoogleTest, after static construction, so rows registered
// by other files are present whatever the link order. Each row name becomes a test name: it must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, CrashStates, ::testing::ValuesIn(RowNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace dh::crash
