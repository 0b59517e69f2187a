// Link targets: what is opened, what is refused before anything starts, and how the opener's
// end is reported. The opener is a stand-in script first on the PATH that records its argv.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dialogs/url_open.h"
#include "shell/document_opener.h"
#include "tests/test_util.h"

namespace dh {
namespace {

TEST(LinkTarget, OnlyWebAndPlainMailAddressesAreLinks) {
  struct Row {
    const char* text;
    const char* target;  // nullptr: refused
  } rows[] = {
      {"http://x/a b\"c", "http://x/a b\"c"},
      {"HTTPS://example.org/", "HTTPS://example.org/"},
      {"www.example.org", "http://www.example.org"},
      {"mailto:help@example.org", "mailto:help@example.org"},
      {"mailto:a@b.c?attach=/etc/passwd", nullptr},
      {"mailto:a@b.c&x=1", nullptr},
      {"mailto:a@b.c,c@d.e", nullptr},
      {"mailto:a b@c.d", nullptr},
      {"mailto:", nullptr},
      {"mailto:nobody", nullptr},
      {"-h", nullptr},
      {"file:///bin/sh", nullptr},
      {"/usr/bin/xterm", nullptr},
      {"javascript:x", nullptr},
      {"http://x/\n-y", nullptr},
      {"", nullptr},
  };
  for (const Row& r : rows) {
    const auto t = CheckLinkTarget(r.text);
    if (r.target) {
      // An assertion that ends the test here, since the next line dereferences the result. The
      // text is streamed because all rows share these lines.
      ASSERT_TRUE(t.has_value()) << r.text;
      EXPECT_EQ(*t, r.target);
    } else {
      EXPECT_FALSE(t.has_value()) << r.text;
    }
  }
}

TEST(LinkTarget, ErrorTextsAndFitting) {
  EXPECT_EQ(OpenErrorText(0), "Unable to open hyperlink:\n\nThe operating system is out\nof memory or resources.");
  EXPECT_EQ(OpenErrorText(26), "Unable to open hyperlink:\n\nA sharing violation occurred. ");
  EXPECT_EQ(OpenErrorText(99), "Unable to open hyperlink:\n\nUnknown Error (99) occurred.");
  EXPECT_EQ(OpenerExitToError(0), 0);
  EXPECT_EQ(OpenerExitToError(2), 2);
  EXPECT_EQ(OpenerExitToError(3), 31);
  EXPECT_EQ(OpenerExitToError(4), 31);
  EXPECT_EQ(OpenerExitToError(1), 27);

  // A 100 x 20 control with a 2-pixel border all round, text 40 x 10.
  const LinkRect w{10, 10, 110, 30};
  // The border is the control less its inner 96 x 16, so 4 each way. The width becomes 40 + 4 = 44
  // and the left edge 10 + (100 - 44) / 2 = 38; the height becomes 14 and the top 10 + (20 - 14) /
  // 2 = 13.
  const LinkRect centred = FitToTextRect(w, 96, 16, 40, 10, LinkAlign::kCentre, true);
  EXPECT_EQ(centred.left, 38);
  EXPECT_EQ(centred.right, 82);
  EXPECT_EQ((centred.left + centred.right) / 2, (w.left + w.right) / 2);  // same centre
  EXPECT_EQ(centred.top, 13);
  EXPECT_EQ(centred.bottom, 27);
  // Right alignment keeps the right edge, so left is 110 - 44 = 66. With the last argument false
  // the top stays at 10 and only the bottom moves.
  const LinkRect right = FitToTextRect(w, 96, 16, 40, 10, LinkAlign::kRight, false);
  EXPECT_EQ(right.right, 110);
  EXPECT_EQ(right.left, 66);
  EXPECT_EQ(right.top, 10);
  EXPECT_EQ(right.bottom, 24);
}

class LinkOpening : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    // A stand-in opener that writes its arguments, one a line, and exits as told.
    test::WriteFileBytes(dir_ / "xdg-open",
                         "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + dir_.path() +
                             "/argv.txt\"\nexit ${FAKE_OPENER_EXIT:-0}\n");
    chmod((dir_ / "xdg-open").c_str(), 0755);
    setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so changes left here would reach later tests.
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FAKE_OPENER_EXIT");
  }
  // Polls every 10 ms, for about 5 seconds at most. The -1 for a child that never ended cannot
  // match the expected 0.
  int WaitExit(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      if (auto s = ChildExitStatus(pid)) return *s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  test::TempDir dir_;
  std::string oldPath_;
};

TEST_F(LinkOpening, TheOpenerGetsTheTargetAsOneArgument) {
  pid_t pid = 0;
  ASSERT_EQ(OpenUrl("mailto:help@example.org", &pid), kLinkStarted);
  EXPECT_EQ(WaitExit(pid), 0);
  // Read only after the exit, when the script has finished writing. Its first line is $0, and a
  // target split at a space would show as further lines.
  EXPECT_EQ(test::ReadFileBytes(dir_ / "argv.txt"), dir_.path() + "/xdg-open\nmailto:help@example.org\n");

  ASSERT_EQ(OpenUrl("http://x/a b\"c", &pid), kLinkStarted);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(test::ReadFileBytes(dir_ / "argv.txt"), dir_.path() + "/xdg-open\nhttp://x/a b\"c\n");

  // The child inherits this variable, and the script exits with its value.
  setenv("FAKE_OPENER_EXIT", "3", 1);
  ASSERT_EQ(OpenUrl("www.example.org", &pid), kLinkStarted);
  EXPECT_EQ(OpenerExitToError(WaitExit(pid)), 31);
}

TEST_F(LinkOpening, RefusedTargetsStartNothing) {
  for (const char* t : {"-h", "file:///bin/sh", "/usr/bin/xterm", "mailto:a@b.c?attach=/etc/passwd"}) {
    pid_t pid = 0;
    EXPECT_EQ(OpenUrl(t, &pid), kLinkRefused) << t;
  }
  // The script's redirection creates this file, and each test has its own fixture and folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "argv.txt"));
}

TEST_F(LinkOpening, NoOpenerOnThePathIsCodeTwo) {
  setenv("PATH", dir_.path().c_str(), 1);
  std::filesystem::remove(dir_ / "xdg-open");
  pid_t pid = 0;
  EXPECT_EQ(OpenUrl("mailto:help@example.org", &pid), 2);
}

}  // namespace
}  // namespace dh
