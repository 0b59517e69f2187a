// Data-server replies and request-state records from arbitrary bytes: the reply reader
// takes ids only as whole numbers, keeps its batch within its size and bounds, and the
// import stores nothing outside the data folder; a record decodes only from its two
// lengths and encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>

#include "messages/data_server.h"
#include "shell/inert_channel.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

class QuietChannel : public dh::CInertChannel {
 public:
  QuietChannel() : CInertChannel(dh::CommsChannelSettings{}) {}
  void ReportEvent(int, float, int32_t, int, bool) override {}
  void ShowStatusText(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseScratchConfig();
  if (size == 0) return 0;

  dh::BrennarkRequestRecord r;
  const bool decoded = r.Decode(data + 1, size - 1);
  dh::fuzz::Check(decoded == (size - 1 == 44 || size - 1 == 20));
  if (decoded && size - 1 == 44) {
    const auto bytes = r.Encode();
    dh::fuzz::Check(std::equal(bytes.begin(), bytes.end(), data + 1));
  }

  const std::string folder = dh::fuzz::Folder();
  const std::string file = folder + "/reply.xml";
  dh::fuzz::Check(dh::fuzz::WriteFile(file, data + 1, size - 1));
  QuietChannel channel;
  const size_t batch = 1 + data[0] % 8;
  const int64_t lower = int64_t(data[0] % 4) - 1;
  int64_t highest = 0;
  const int64_t top = dh::ReadHighestMessageId(channel, file, batch, highest, lower);
  dh::fuzz::Check(top == -1 || (top >= lower && top >= 0 && top <= highest));
  if (top >= 0 && (data[0] & 0x80)) {
    int64_t taken = -1;
    dh::ImportBrennarkXml(channel, file, r, lower, top, taken);
    dh::fuzz::Check(taken == -1 || (taken >= lower && taken <= top));
    // Every store the import made lies in the data folder or its message archive.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      const std::string p = e.path().parent_path().string();
      dh::fuzz::Check(p == folder || p == folder + "/smsarchive");
    }
    dh::fuzz::ClearFolder();
  }
  return 0;
}
