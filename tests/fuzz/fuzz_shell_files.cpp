// The shell's readers of files others write: a partner's instance status file, a logger's
// schedule-state file and the event log being purged. The first input byte picks the
// reader; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "comms/call_entry.h"
#include "platform/bytes.h"
#include "shell/call_list.h"
#include "shell/event_log.h"
#include "shell/instance_status_file.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    size_t end = nl == std::string::npos ? s.size() : nl + 1;
    out.push_back(s.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::VirtualContext& ctx = dh::fuzz::UseVirtualTime();
  if (size < 1) return 0;
  const int which = data[0] % 3;
  ++data;
  --size;
  const std::string& folder = dh::fuzz::Folder();
  dh::fuzz::ClearFolder();

  if (which == 0) {
    if (!dh::fuzz::WriteFile(folder + "/AUTOX.PLS", data, size)) return 0;
    dh::CInstanceStatusFile watcher("X", folder);
    std::vector<uint8_t> header(dh::kStatusHeaderSize), block(dh::kStatusBlockSize);
    for (int look = 0; look < 3; ++look) {
      const int s = watcher.GetState(header.data(), block.data());
      if (s < -1 || s > 4) std::abort();
      ctx.Advance(45'000);
    }
  } else if (which == 1) {
    if (size < 8) return 0;
    dh::CallEntry e;
    dh::InitEntry(e);
    e.LoggerId = "1234001";
    e.LoggerFolder = folder;
    e.BaseTime = dh::GetI32(data);
    e.Interval = dh::GetI32(data + 4);
    if (!dh::fuzz::WriteFile(folder + "/R1234001.acl", data + 8, size - 8)) return 0;
    dh::RunSettings run;
    run.calling = dh::kCallingActive;
    dh::CCallList list(folder, &run, nullptr);
    const int64_t now = 1704844800;
    list.ReadCallState(e, now, true);
    // A short file leaves only the base time; a pending retry keeps the stored due time.
    if (size - 8 < dh::kScheduleStateSize && e.DueTime != e.BaseTime) std::abort();
  } else {
    const std::string log = folder + "/DialhomeLog_X.csv";
    if (!dh::fuzz::WriteFile(log, data, size)) return 0;
    const std::string before(reinterpret_cast<const char*>(data), size);
    dh::CEventLog eventLog(folder, "X");
    if (!eventLog.Purge()) return 0;
    // Every line kept was a line of the log (the purge line aside); nothing is made up.
    const std::vector<std::string> old = Lines(before);
    const std::set<std::string> known(old.begin(), old.end());
    const std::vector<std::string> kept = Lines(ReadAll(log));
    size_t foreign = 0;
    for (const std::string& l : kept)
      if (!known.count(l)) ++foreign;
    // The purge line, and the last old line when it had no end (the purge line was
    // appended to it).
    if (foreign > 2) std::abort();
  }
  return 0;
}
