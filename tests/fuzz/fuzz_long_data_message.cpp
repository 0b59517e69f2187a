// Long messages on arbitrary input, applied to a known logger: the first input byte chooses
// between a text taken as it is and the other bytes sent as a long data message (first
// byte 12) or a configuration block (13), written in hexadecimal after the logger prefix,
// so every header and record field (times, intervals, rates, mask, kinds, gains, counts,
// offsets) takes any value. A data message is done (1) or failed (0), a block also -1
// (samples kept for later); a text that is not hexadecimal writes nothing.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "comms/hex_codec.h"
#include "core/config.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "messages/interval_messages.h"
#include "messages/long_messages.h"
#include "shell/inert_channel.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

constexpr const char kId[] = "FUZ0001";
constexpr const char kNumber[] = "+447700900123";

class Calls : public dh::IMessageCallList {
 public:
  void QueueJob(const dh::CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
  dh::CallEntry* FindEntry(const std::function<bool(const dh::CallEntry&)>& test) override {
    return test(entry) ? &entry : nullptr;
  }
  dh::CallEntry entry;
};

struct Installation {
  Installation() : config(dh::fuzz::Folder()) {
    dh::fuzz::UseVirtualTime();
    config.SetDefaults();
    config.GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, dh::fuzz::Folder());
    config.GetRecord().SetText(dh::cfg::kSiteIdentity, 20, "FUZZ");
    config.GetRecord().SetU8(dh::shellcfg::kApplyReceivedSettings, 1);
    dh::SetConfig(&config);
    if (!dh::test::RegisterLogger(dh::fuzz::Folder(), kId, [](dh::CLoggerRecord& r) {
          r.data()[dh::lrec::kTypeCode] = 56;
        }))
      std::abort();
    dh::InstallIntervalMessageSteps(steps, calls);
    dh::InstallLongMessageSteps(steps, calls);
    fresh.LoggerId = kId;
    fresh.SmsNumber = kNumber;
    fresh.LoggerFolder = dh::GetLoggerPathPrefix(kId);
  }
  dh::CallEntry fresh;  // each input meets the logger with nothing archived
  dh::CConfig config;
  Calls calls;
  dh::MessageSteps steps;
  dh::CInertChannel channel{dh::CommsChannelSettings{}};
};

bool HasFiles(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder, ec) && !std::filesystem::is_empty(folder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Installation at;
  if (size == 0) return 0;
  std::error_code ec;
  std::filesystem::remove_all(at.fresh.LoggerFolder, ec);
  at.calls.entry = at.fresh;

  std::string text;
  if (data[0] & 1) {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (bytes.empty()) bytes.push_back(12);
    bytes[0] = (data[0] & 2) ? 13 : 12;
    text = std::string("_") + kId + dh::CHexCodec::BytesToHex(bytes.data(), bytes.size());
  }
  dh::Ftp2MessageRecord record;
  record.SetName(kNumber);
  record.SetText(text);
  dh::LongMessageNode node;
  node.Record = record;
  dh::CLongMessageProcessor processor(at.channel, at.calls, at.steps);
  const int result = processor.ProcessLongMessage(&at.calls.entry, record.Text(), node, 70, 20);
  const auto decoded = dh::DecodeLongMessageText(record.Text());
  const bool block = decoded && !decoded->empty() && (*decoded)[0] == 13;
  if (result != 0 && result != 1 && !(block && result == -1)) std::abort();
  if (!decoded && HasFiles(at.calls.entry.LoggerFolder)) std::abort();
  return 0;
}
