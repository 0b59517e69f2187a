// Work that no operator started (a timer's, a watched port's): what it reports is recorded,
// never put before the operator in a box that would hold up the window thread until
// someone came. The window toolkit's side marks such work; the report sink asks.
#pragma once

#include <functional>
#include <string>

namespace dh {

bool InUnattendedWork();

// Marks the life of a scope as unattended work.
class ScopedUnattendedWork {
 public:
  ScopedUnattendedWork();
  ~ScopedUnattendedWork();
  ScopedUnattendedWork(const ScopedUnattendedWork&) = delete;
  ScopedUnattendedWork& operator=(const ScopedUnattendedWork&) = delete;
};

// Where a failure the program records and goes on from is written beside the file-error
// log: the application points it at the event log. None: nowhere else.
void SetFailureRecorder(std::function<void(const std::string&)> recorder);
void RecordWithRecorder(const std::string& text);

}  // namespace dh
