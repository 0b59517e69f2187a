// The remote request queue as other programs leave it: the input is the queue file that
// the serving side loads into jobs, then the own SMS number the reader puts into 'S'
// messages is taken from the first input byte's count of characters.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "shell/call_list.h"
#include "shell/remote_requests.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  if (size < 1) return 0;
  const size_t numberLength = data[0] % 24;
  ++data;
  --size;
  const std::string& folder = dh::fuzz::Folder();
  dh::fuzz::ClearFolder();
  static dh::CConfig config(folder);
  static bool once = [&] {
    config.SetDefaults();
    config.GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, folder);
    return true;
  }();
  (void)once;
  dh::SetConfig(&config);
  std::filesystem::create_directories(folder + "/allusers");
  if (!dh::fuzz::WriteFile(dh::RemoteQueuePath(folder), data, size)) return 0;

  dh::RunSettings run;
  dh::CCallList list(folder, &run, nullptr);
  dh::CallEntry logger;
  dh::InitEntry(logger);
  logger.LoggerId = "1234001";
  list.AppendEntry(logger);
  list.SetOwnId(std::string(numberLength, '7').c_str());
  list.LoadRemoteRequests(0);
  for (const auto& job : list.RemoteJobs()) {
    if (job->SmsBinary.size() > dh::rreq::kMaxBytes) std::abort();
    if (job->SmsBinaryLength < 0 || size_t(job->SmsBinaryLength) != job->SmsBinary.size()) std::abort();
  }
  // Every job finishes: each deletes its own request and nothing else breaks.
  while (!list.RemoteJobs().empty()) list.RemoveJob(list.RemoteJobs().front().get(), false, -1);
  dh::SetConfig(nullptr);
  return 0;
}
