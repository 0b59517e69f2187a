// A failure of work no one watches (a call's collection, a call-state write, a mirror
// run): a line in the file-error log and one where the application records failures
// (the event log). Nothing asks anyone.
#pragma once

#include <string>

namespace dh {

void RecordFailure(const std::string& text);

}  // namespace dh
