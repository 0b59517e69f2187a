// Fixtures for the configuration tests: a program folder in virtual time under a fixed
// time zone and locale.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include "core/config.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh::test {

// Sets an environment variable for a scope (and re-reads the time zone for TZ).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
    tzset();
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
    tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline bool LocaleInstalled(const char* name) {
  locale_t l = newlocale(LC_TIME_MASK, name, locale_t(0));
  if (!l) return false;
  freelocale(l);
  return true;
}

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : tz_("TZ", "UTC"), lang_("LC_ALL", "C"), scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  std::string Path(const std::string& name) const { return dir_ / name; }

  TempDir dir_;
  ScopedEnv tz_;
  ScopedEnv lang_;
  VirtualContext ctx_{1700000000};
  ScopedContext scope_;
};

}  // namespace dh::test
