// The "**DATA**" and "**ALARM**" parsers, GPRS texts, alarm blocks and configuration
// replies on arbitrary text: nothing is read past the text, and whatever is stored reads
// back through the stores.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/config.h"
#include "messages/message_texts.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

struct Setup {
  Setup() {
    dh::fuzz::UseVirtualTime();
    config = std::make_unique<dh::CConfig>(dh::fuzz::Folder());
    config->SetDefaults();
    config->GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, dh::fuzz::Folder());
    dh::SetConfig(config.get());
  }
  std::unique_ptr<dh::CConfig> config;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const dh::FileTime time{2024, 3, 11, 9, 30, 5};

  dh::LoggerAlarm alarm;
  if (dh::DecodeAlarmHexBlock(text, alarm) == 1 && (alarm.channelIndex > 63 || alarm.identity[7] != 0)) std::abort();
  dh::ParseLoggerAlarmText(text, alarm);
  std::array<char, dh::kConfigReplyLength> reply{};
  dh::ParseConfigReply(data + 1, int(size - 1), reply);

  switch (data[0] % 6) {
    case 0: dh::StoreDataTextMessage(text, time); break;
    case 1: dh::StoreAlarmTextMessageAnyForm(text, time); break;
    case 2: dh::ParseGprsDataFile(text, time, "SITE", 0); break;
    case 3: dh::StoreGprsMessage("Unit", time.Packed(), text, "SITE", 1, 0, 0); break;
    case 4: dh::StoreImportedTextMessage("Unit", time.Packed(), text, 0, 0); break;
    default: dh::StoreAlarmTextMessage(text, time); break;
  }
  // The stores grow with every input; start afresh now and then.
  static int n = 0;
  if (++n % 200 == 0) dh::fuzz::ClearFolder();
  return 0;
}
