// The stores the crash-consistency test runs: each row makes the folder a store starts
// from, runs the store's operations in the driver (noting each one that returned), and
// judges a state a cut may have left, with the store's own readers in fresh objects.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/crash/crash_engine.h"

namespace dh::crash {

struct CrashRow {
  const char* name;
  // What the store promises after a cut, for the failure messages.
  const char* promise;
  // In the test process, before the recording: the folder the store starts from.
  std::function<void(const std::string& folder)> setup;
  // In the driver, under strace: the operations; returned() after each one that returned.
  std::function<int(const std::string& folder, const std::function<void()>& returned)> run;
  // A state left by a cut: "" when the promise holds, else what is wrong.
  std::function<std::string(const std::string& folder, const CutState& state)> check;
  // Set while the store is known not to keep its promise yet: why the row is skipped
  // (DH_CRASH_ALL=1 in the environment runs it all the same).
  const char* skip = nullptr;
  // A store made wrong on purpose, to show that the engine finds what a cut breaks.
  bool broken = false;
  EngineLimits limits = {};
};

// Rows register themselves from their own files.
std::vector<CrashRow>& Rows();
struct RegisterRow {
  explicit RegisterRow(CrashRow row) { Rows().push_back(std::move(row)); }
};

}  // namespace dh::crash
