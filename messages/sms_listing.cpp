#include "messages/sms_listing.h"

#include <cstdio>

#include "comms/channel_surface.h"
#include "core/config.h"
#include "core/record_file.h"
#include "core/logger_types.h"
#include "messages/message_service.h"
#include "messages/message_sources.h"
#include "messages/pdu_codec.h"
#include "messages/sms_store.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace dh {

namespace {

constexpr uint8_t kDeleteSmsModel = 63;
constexpr int32_t kDeleteSmsInterval = 60;
constexpr int kFallbackBaud = 9600;
constexpr size_t kMostEntriesSaid = 4096;

std::string SiteIdentity() { return Config().GetRecord().Text(cfg::kSiteIdentity, 20); }

std::string SaidFileName() { return JoinPath(Config().GetDataFolder(), "SmsLeftOnModem.txt"); }

uint64_t EntryHash(const std::string& entry) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : entry) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

// One line an entry: "<port slot> <hash in hexadecimal>". A file that cannot be read says
// nothing was said.
void CSmsListingHooks::LoadSaid() {
  if (saidLoaded_) return;
  saidLoaded_ = true;
  std::string text;
  if (ReadWholeFile(SaidFileName(), 1 << 20, text) != kCauseNone) return;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    int slot = -1;
    unsigned long long hash = 0;
    if (std::sscanf(text.substr(from, end - from).c_str(), "%d %llx", &slot, &hash) == 2 && slot >= 0 &&
        slot < cfg::kPortSlots)
      saidLeft_.emplace(slot, uint64_t(hash));
    from = end + 1;
  }
}

// Rewritten whole: a crash leaves the old list or the new one. A list that cannot be
// written only means an entry is said once more after a restart.
void CSmsListingHooks::SaveSaid() {
  std::string text;
  char line[48];
  for (const auto& [slot, hash] : saidLeft_) {
    std::snprintf(line, sizeof line, "%d %016llx\r\n", slot, static_cast<unsigned long long>(hash));
    text += line;
  }
  ReplaceFileAtomic(SaidFileName(), text);
}

void CSmsListingHooks::StartSmsListing(ICommsChannel& channel, const std::string& entry) {
  channel.MessageState().smsIndexes.Clear();
  const int slot = channel.PortSlot();
  std::erase_if(listedLeft_, [slot](const auto& e) { return e.first == slot; });
  StoreModemSms(channel, entry);
}

void CSmsListingHooks::StoreModemSms(ICommsChannel& channel, const std::string& entry) {
  CSmsInboxStore inbox(SiteIdentity(), channel.PortSlot());
  const CRecordFileWrites writes;
  const int index = inbox.AddPduMessage(entry, nullptr, uint8_t(channel.PortSlot() + 1));
  if (index >= 0) {
    channel.MessageState().smsIndexes.Add(long(index));
    // The modem deletes it once what holds it is on the disk.
    channel.MessageState().smsIndexStores.insert(writes.Files().begin(), writes.Files().end());
  }
  if (index != -1) return;
  int at = -1;
  const std::string why = WhyListingEntryStays(entry, at);
  if (why.empty()) return;
  LoadSaid();
  const std::pair<int, uint64_t> key{channel.PortSlot(), EntryHash(entry)};
  listedLeft_.insert(key);
  if (!saidLeft_.insert(key).second) return;
  // A SIM holds a few hundred entries at most; a modem that lists other ones every time
  // must not grow this without end.
  if (saidLeft_.size() > kMostEntriesSaid) saidLeft_.clear();
  callList_.WriteEventLogLine(channel.PortSlot(), kEventKindSmsLeftOnModem,
                              (at >= 0 ? "index " + std::to_string(at) : std::string("an entry")) + ": " + why);
  SaveSaid();
}

void CSmsListingHooks::EndSmsListing(ICommsChannel& channel) {
  // What the modem no longer lists is forgotten: the list follows what the SIM holds.
  const int slot = channel.PortSlot();
  LoadSaid();
  const size_t gone = std::erase_if(saidLeft_, [&](const auto& e) { return e.first == slot && !listedLeft_.count(e); });
  std::erase_if(listedLeft_, [slot](const auto& e) { return e.first == slot; });
  if (gone) SaveSaid();
  if (channel.MessageState().smsIndexes.Empty()) return;
  // The modem deletes what the job names: the inbox must be on the disk first, or a crash
  // in between loses the messages.
  CSmsInboxStore inbox(SiteIdentity(), channel.PortSlot());
  if (!inbox.Sync()) return;
  QueueDeleteSms(channel);
}

CallEntry CSmsListingHooks::MakeDeleteSmsEntry(int portSlot, uint8_t configuredPortType) {
  CallEntry e;
  InitEntry(e);
  e.LoggerId = kDeleteSmsId;
  e.LoggerName.clear();
  e.PortType = configuredPortType == 20 ? 20 : 9;
  e.PinnedPort = int8_t(portSlot);
  const ConfigRecord& r = Config().GetRecord();
  const size_t at = cfg::kPortTable + 3 * size_t(portSlot);
  const bool inTable = portSlot >= 0 && portSlot < cfg::kPortSlots;
  const uint8_t type = inTable ? r.U8(at + 2) : 0;
  const bool modemPort = inTable && r.U8(at) == 1 && (type == 9 || type == 10 || type == 16);
  e.BaudRate = modemPort ? BaudCodeToRate(r.U8(at + 1)) : kFallbackBaud;
  e.ModelCode = kDeleteSmsModel;
  e.FrameType = 1;
  e.Interval = kDeleteSmsInterval;
  e.JobType = kJobDeleteSms;
  e.SiteIndex = 0;
  e.CallInClass = 0;
  e.DailyCallInExpected = 0;
  e.DialOption = 0;
  e.PortAvailable = 0;
  e.BaseTime = 0;
  e.DueTime = 0;
  e.RetryCount = 0;
  e.LastCallTime = 0;
  e.LastGoodCallTime = 0;
  e.ResultCode = 0;
  e.LatestDataTime = 0;
  e.FullDownload = 0;
  e.ArchiveNumber = 0;
  e.ChannelPresent.fill(0);
  e.ChannelLatestTime.fill(0);
  e.DownloadMark = -1;
  e.LoggingInterval = -1;
  return e;
}

void CSmsListingHooks::QueueDeleteSms(ICommsChannel& channel) {
  const CallEntry entry = MakeDeleteSmsEntry(channel.PortSlot(), channel.ConfiguredPortType());
  callList_.QueueJob(entry, char(kJobDeleteSms), Config().GetTimeStamp(), 0, nullptr, nullptr, 0);
}

}  // namespace dh
