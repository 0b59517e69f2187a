#include "platform/unattended.h"

namespace dh {

namespace {

// The window thread is the only one that does such work; each thread keeps its own count.
thread_local int unattendedDepth = 0;

std::function<void(const std::string&)>& Recorder() {
  static std::function<void(const std::string&)> recorder;
  return recorder;
}

}  // namespace

bool InUnattendedWork() { return unattendedDepth > 0; }

ScopedUnattendedWork::ScopedUnattendedWork() { ++unattendedDepth; }
ScopedUnattendedWork::~ScopedUnattendedWork() { --unattendedDepth; }

void SetFailureRecorder(std::function<void(const std::string&)> recorder) { Recorder() = std::move(recorder); }

void RecordWithRecorder(const std::string& text) {
  if (Recorder()) Recorder()(text);
}

}  // namespace dh
