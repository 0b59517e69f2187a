#include "platform/textformat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dh {
namespace {

using K = FormatArg::Kind;

TEST(TextFormatCheck, ConversionsAgainstArgumentKinds) {
  struct Case {
    const char* fmt;
    std::vector<K> kinds;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain text", {}, true},
      {"%d of %d", {K::Int, K::Int}, true},
      {"%i %u %x %X %o %c", {K::Int, K::UInt, K::UInt, K::Int, K::UInt, K::Int}, true},
      {"%f %F %e %E %g %G", {K::Double, K::Double, K::Double, K::Double, K::Double, K::Double}, true},
      {"%s", {K::Str}, true},
      {"%-8s|%08.3f|%+5d|% d|%#x", {K::Str, K::Double, K::Int, K::Int, K::UInt}, true},
      {"%ld %lu %hd %lld", {K::Int, K::UInt, K::Int, K::Int}, true},
      {"100%%", {}, true},
      {"%%d", {}, true},
      {"%s", {K::Int}, false},
      {"%d", {K::Str}, false},
      {"%f", {K::Int}, false},
      {"%d", {K::Double}, false},
      {"%c", {K::Str}, false},
      {"%n", {K::Int}, false},
      {"%d%n", {K::Int, K::Int}, false},
      {"%*d", {K::Int, K::Int}, false},
      {"%.*f", {K::Int, K::Double}, false},
      {"%d %d", {K::Int}, false},
      {"%s", {}, false},
      {"%p", {K::UInt}, false},
      {"%q", {K::Int}, false},
      {"ends with %", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckFormat(c.fmt, c.kinds), c.ok) << c.fmt;
}

TEST(TextFormatChecked, FormatsWhenTheCheckPasses) {
  struct Case {
    const char* fmt;
    std::vector<FormatArg> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Logger %s called %d times", {"AB12", 3}, "Logger AB12 called 3 times"},
      {"%5.1f%%", {12.34}, " 12.3%"},
      {"[%-4s][%4s]", {"ab", "cd"}, "[ab  ][  cd]"},
      {"%03d:%02u", {7, 5u}, "007:05"},
      {"%x %X %o", {255u, 255, 8}, "ff FF 10"},
      {"%c%c", {'O', 75}, "OK"},
      {"%ld", {int64_t(5000000000)}, "5000000000"},
      {"%s|", {static_cast<const char*>(nullptr)}, "|"},
      {"caf\xe9 %s", {std::string("\xe9t\xe9")}, "caf\xe9 \xe9t\xe9"},
      {"100%%", {}, "100%"},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(FormatChecked(c.fmt, c.args, &ok), c.out) << c.fmt;
    EXPECT_TRUE(ok) << c.fmt;
  }
}

TEST(TextFormatChecked, RefusedFormatsComeBackUnexpanded) {
  struct Case {
    const char* fmt;
    std::vector<FormatArg> args;
  };
  const std::vector<Case> cases = {
      {"%s and %s", {"only one"}},
      {"%s", {42}},
      {"%d", {"text"}},
      {"count%n", {0}},
      {"%*d", {5, 1}},
      {"%.*s", {3, "abcdef"}},
      {"%s%s%s%s%s%s", {}},
  };
  for (const Case& c : cases) {
    bool ok = true;
    EXPECT_EQ(FormatChecked(c.fmt, c.args, &ok), c.fmt);
    EXPECT_FALSE(ok) << c.fmt;
  }
  // No out flag: still refused, still safe.
  EXPECT_EQ(FormatChecked("%s %s", {"x"}), "%s %s");
}

TEST(TextFormatText, VariadicFormHandsOnTheArguments) {
  EXPECT_EQ(FormatText("%d of %d", 1, 2), "1 of 2");
  EXPECT_EQ(FormatText("%s: %u", std::string("Port"), 3u), "Port: 3");
  EXPECT_EQ(FormatText("%.2f", 1.5f), "1.50");
  // A translation that asks for more than the code passes is not expanded.
  EXPECT_EQ(FormatText("%s %s", "one"), "%s %s");
  EXPECT_EQ(FormatText("no conversions"), "no conversions");
}

TEST(TextFormatStrPrintf, FormatsLongTexts) {
  EXPECT_EQ(StrPrintf("%s-%04d", "R", 12), "R-0012");
  std::string longText(5000, 'y');
  EXPECT_EQ(StrPrintf("<%s>", longText.c_str()), "<" + longText + ">");
}

}  // namespace
}  // namespace dh
