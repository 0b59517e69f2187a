// A download on a port that passes its series on as FTP2 message files, and those files
// fetched from an FTP site by another installation's GPRS port (its own data folder and
// logger database): the second installation's archive holds what the first one archived.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comms/archive_books.h"
#include "comms/comms_channel.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "messages/ftp2_message.h"
#include "messages/message_service.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "tests/comms/archived_samples.h"
#include "tests/comms/channel_harness.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/comms/shared_logged_memory.h"
#include "tests/comms/sim_logger_port.h"
#include "tests/core/config_test_util.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/test_util.h"
#include "tools/sim_logger/logged_memory.h"
#include "tests/run_steps.h"

namespace dh {
namespace {

constexpr const char kPhone[] = "0123456789";
constexpr int kGprsSlot = 3;

void RegisterWithPhone(const std::string& dataFolder, const std::string& id) {
  ASSERT_TRUE(test::RegisterLogger(dataFolder, id, [](CLoggerRecord& r) { r.SetText(lrec::kPhone, lrec::kPhoneWidth, kPhone); }));
}

// What an installation holds of a logger's series: where it starts, its interval, and the
// channels' sample files, byte for byte.
struct Archived {
  int64_t seriesStart = 0;
  int32_t interval = 0;
  std::map<int, std::string> dataFiles;  // channel -> file bytes
  std::map<int, std::vector<int16_t>> samples;
};

Archived ReadArchive(const CallEntry& entry) {
  CallEntry next = entry;
  PrepareArchiveInfo(next, 0, 0, 'A', nullptr);
  Archived a;
  a.seriesStart = next.DownloadMark;
  a.interval = next.LoggingInterval;
  const std::string& id = entry.LoggerId;
  const int archiveNumber = entry.ArchiveNumber;
  const std::string folder = GetLoggerPathPrefix(id);
  for (int c = 0; c < 16; ++c) {
    const std::string path = FormatChannelFileName(folder, 'A', 'D', c + 1, archiveNumber);
    if (!PathExists(path)) continue;
    a.dataFiles[c] = test::ReadFileBytes(path);
    a.samples[c] = test::ArchivedSamples<int16_t>(folder, archiveNumber, c);
  }
  return a;
}

// The first installation: a GSM port of type 20, its line straight to the simulated logger,
// calls it and collects the call as the shell does. Its message files stay in the export
// folder (no data server is configured, so the upload keeps them).
struct Downloaded {
  Archived archive;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::vector<std::vector<int16_t>> logged;
  int64_t loggerClock = 0;
};

Downloaded DownloadAtFirstInstallation(const simlog::LoggedState& state, const std::string& id, int scans,
                                       const std::vector<std::pair<size_t, std::array<uint16_t, 2>>>& gains) {
  Downloaded out;
  test::ChannelHarness h(20);
  h.config->GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, h.dir.path());
  simlog::LoggedMemory memory(state);
  memory.LogScans(scans);
  simlog::LoggerConfig lc;
  lc.model = state.model;
  // The header also holds each channel's gain pair (numerator, denominator) at the model's
  // place for it.
  auto withGains = [gains](simlog::Bytes& h) {
    for (const auto& [at, pair] : gains) {
      if (at + 4 > h.size()) continue;
      PutU16(&h[at], pair[0]);
      PutU16(&h[at + 2], pair[1]);
    }
  };
  simlog::SimLogger logger(lc, std::make_unique<test::SharedLoggedMemory>(memory, withGains));
  RegisterWithPhone(h.dir.path(), id);
  CallEntry entry;
  entry.LoggerId = id;
  entry.LoggerFolder = GetLoggerPathPrefix(id);
  std::filesystem::create_directories(entry.LoggerFolder);
  entry.TelephoneNumber = kPhone;
  entry.ModelCode = uint8_t(state.model);
  h.channel->AttachLine(std::make_unique<test::SimLoggerPort>(logger, false));
  const int64_t now = memory.State().clock;
  entry.DueTime = int32_t(now);
  h.channel->AssignCall(&entry);
  EXPECT_EQ(h.channel->StartDueCall(now, 0), 0);
  EXPECT_TRUE(h.RunUntilCallState(3, 1800000));
  EXPECT_EQ(h.channel->WriteArchives(1), 0);
  EXPECT_EQ(entry.ResultCode, 0);
  h.channel->SetCallState(0);
  out.archive = ReadArchive(entry);
  for (const FoundFile& f : FindFiles(JoinPath(JoinPath(h.dir.path(), "FTP2AutoExport"), "*.txt")))
    out.files.emplace_back(f.name, test::ReadFileBytes(f.path));
  out.logged = memory.Logged();
  out.loggerClock = memory.State().clock;
  h.channel.reset();
  return out;
}

// The second installation: its own program and data folders, the same logger in its own
// logger database, and a GPRS port (job type 18) whose FTP site is the given one.
class SecondInstallation {
 public:
  SecondInstallation(int64_t now, int ftpPort) : ctx_(now), scope_(ctx_), config_(program_.path()) {
    ctx_.programFolder = program_.path();
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    config_.SetDefaults();
    config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_.path());
    config_.GetRecord().SetText(cfg::kSiteIdentity, 20, "SECOND");
    config_.GetRecord().SetU8(FieldPos(55), 9);
    SetConfig(&config_);
    test::SetPortFtpSite(config_.GetRecord(), kGprsSlot, ftpPort, "gprs");
    CommsChannelSettings cs;
    cs.portSlot = kGprsSlot;
    cs.portType = 18;
    cs.dataFolder = data_.path();
    channel_ = std::make_unique<CCommsChannel>(cs);
  }
  ~SecondInstallation() {
    channel_.reset();
    SetConfig(nullptr);
    SetTexts(nullptr);
  }
  const std::string& DataFolder() const { return data_.path(); }
  // The post-call message processing of a job-18 entry of the GPRS port.
  void RunJob18(CallEntry& known) {
    struct Calls : IMessageCallList {
      void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
      CallEntry* FindEntry(const std::function<bool(const CallEntry&)>& test) override {
        return entry && test(*entry) ? entry : nullptr;
      }
      CallEntry* entry = nullptr;
    } calls;
    calls.entry = &known;
    CMessageService service(calls);
    test::RunStep([&](std::function<void()> done) { service.ProcessMessageSources(*channel_, 18, 0, done); });
  }

 private:
  test::TempDir program_, data_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CConfig config_;
  CLanguageText texts_;
  test::QuickFtpSessions sessions_;
  std::unique_ptr<CCommsChannel> channel_;
};

TEST(Ftp2Relay, SecondInstallationArchivesWhatTheFirstDownloaded) {
  const test::ScopedEnv tz("TZ", "UTC0");
  struct Case {
    const char* name;
    int model;
    uint8_t channelsOn;
    int intervalSeconds;
    int scans;
    std::string identity;
    std::vector<std::pair<size_t, std::array<uint16_t, 2>>> gains;  // header place, pair
  } cases[] = {
      // 5-minute samples over two days: files cut at 192 values and at midnight.
      {"two channels", 1, 0x03, 300, 400, "__12_34", {{16, {3, 2}}, {20, {7, 1000}}}},
      {"channels 0 and 2", 3, 0x05, 900, 120, "AB12345", {{40, {1, 10}}, {48, {25, 4}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simlog::LoggedState state;
    state.model = c.model;
    state.channelsOn = c.channelsOn;
    state.intervalSeconds = c.intervalSeconds;
    state.loggingStart = 1700006400;  // midnight
    state.clock = state.loggingStart;
    const Downloaded first = DownloadAtFirstInstallation(state, c.identity, c.scans, c.gains);
    ASSERT_FALSE(first.archive.samples.empty());
    for (const auto& [channel, samples] : first.archive.samples) {
      SCOPED_TRACE(channel);
      EXPECT_EQ(samples, first.logged[size_t(channel)]);
    }
    ASSERT_FALSE(first.files.empty());

    test::FtpSite site;
    std::filesystem::create_directory(site / "gprs");
    for (const auto& [name, content] : first.files) test::WriteFileBytes(site / ("gprs/" + name), content);

    SecondInstallation second(first.loggerClock, site.port());
    RegisterWithPhone(second.DataFolder(), c.identity);
    CallEntry entry;
    entry.LoggerId = c.identity;
    entry.LoggerFolder = GetLoggerPathPrefix(c.identity);
    entry.TelephoneNumber = kPhone;
    entry.ModelCode = uint8_t(c.model);
    second.RunJob18(entry);

    EXPECT_TRUE(FindFiles(JoinPath(site / "gprs", "*")).empty()) << "every file taken";
    EXPECT_FALSE(PathExists(JoinPath(second.DataFolder(), kFtp2PendingStoreName))) << "nothing left pending";
    const Archived relayed = ReadArchive(entry);
    EXPECT_EQ(relayed.seriesStart, state.loggingStart);
    EXPECT_EQ(relayed.seriesStart, first.archive.seriesStart);
    EXPECT_EQ(relayed.interval, first.archive.interval);
    EXPECT_EQ(relayed.samples, first.archive.samples);
    EXPECT_TRUE(relayed.dataFiles == first.archive.dataFiles) << "the channel files differ";
  }
}

}  // namespace
}  // namespace dh

