// The call error file as another program may have left it: any bytes, read by Load, the
// count, a new record, a good call's clearing and the purge. Whatever the file holds, the
// file stays a whole number of records after a write and nothing reads past it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comms/call_entry.h"
#include "shell/error_file.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  const std::string& folder = dh::fuzz::Folder();
  dh::fuzz::ClearFolder();
  if (!dh::fuzz::WriteFile(folder + "/AUTOX.ERR", data, size)) return 0;

  dh::CErrorFile file("X", folder, nullptr);
  const long listed = file.Load();
  if (listed < 0 || size_t(listed) > size / dh::errrec::kSize) std::abort();
  for (const dh::ErrorNode& n : file.Nodes()) {
    (void)dh::CErrorFile::GetDescription(n.record);
    if (n.offset % int64_t(dh::errrec::kSize) != 0) std::abort();
  }
  if (!file.Nodes().empty()) file.ClearRecord(file.Nodes().front().offset, file.Nodes().front().record);
  file.CountCurrent();

  dh::CallEntry e;
  e.LoggerId = size > 0 && data[0] % 2 ? "A1" : "B2";
  e.ResultCode = int16_t(size > 1 ? data[1] : 3);
  if (e.ResultCode == 0) e.ResultCode = 3;
  dh::ErrorArgs args;
  args.channel = int16_t(size > 2 ? data[2] % 16 : 0);
  file.AddError(e, 1, args);
  file.ClearLoggerErrors("A1", 0, 12345);
  file.PurgeOld(86400 * 40, 31);
  return 0;
}
