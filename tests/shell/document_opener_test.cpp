/*
 * Checks how a document reaches the desktop's opener: a shell script placed first on the PATH
 * records its arguments, and the test polls for that record. A hook can take the opener's place.
 */
#include "shell/document_opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

class DocumentOpenerTest : public test::ShellTest {
 protected:
  // A stand-in "xdg-open" first on the PATH that writes its arguments, one a line.
  DocumentOpenerTest() : path_("PATH", (dir_.path() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "")).c_str()) {
    const std::string script = Path("xdg-open");
    // The record is written under a temporary name and then renamed, so Arguments, which waits
    // only for the file to exist, can't read half of it.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                             "mv \"$0.args.tmp\" \"$0.args\"\n";
    ::chmod(script.c_str(), 0755);
  }
  // What the stand-in was given, once it has run (at most 5 s).
  std::string Arguments() {
    for (int i = 0; i < 500; ++i) {
      if (::access(Path("xdg-open.args").c_str(), F_OK) == 0) return test::ReadFileBytes(Path("xdg-open.args"));
      ::usleep(10000);
    }
    return "(never ran)";
  }
  test::ScopedEnv path_;
};

TEST_F(DocumentOpenerTest, TheDesktopOpenerGetsThePathAsOneArgument) {
  // The spaces matter: a path split at them would be recorded as several lines.
  const std::string doc = Path("SB048_Change to VLN download addresses.pdf");
  ASSERT_TRUE(OpenDocument(doc));
  EXPECT_EQ(Arguments(), doc + "\n");
}

TEST_F(DocumentOpenerTest, AMissingViewerFailsAndAHookReplacesTheOpener) {
  EXPECT_FALSE(SpawnViewer("no-such-viewer-here", "a.pdf"));

  std::vector<std::string> asked;
  const DocumentOpenHook old = SetDocumentOpenHook([&](const std::string& p) {
    asked.push_back(p);
    return true;
  });
  EXPECT_TRUE(OpenDocument("x.pdf"));
  // The hook refers to the local vector, so it must not stay set after the test.
  SetDocumentOpenHook(old);
  EXPECT_EQ(asked, std::vector<std::string>{"x.pdf"});
  EXPECT_EQ(::access(Path("xdg-open.args").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace dh
