// A frame core on a small installation in virtual time, with channels that play calls:
// each logger's calls last a set time and end with set results. An idle channel's 5-second
// listen ends when the channel is handed an entry or starts its call, as the real one
// does, and its time-out never touches what the channel holds.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/language_text.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "shell/error_file.h"
#include "shell/main_frame.h"
#include "tests/core/config_test_util.h"
#include "tests/shell/channel_double.h"
#include "tests/test_util.h"

namespace dh::test {

constexpr int64_t kDay0 = 1704844800;  // 10 January 2024 00:00 UTC
// Tests start five minutes before it, so the first calls end before midnight.
constexpr int64_t kStart = kDay0 - 300;

// How a logger answers.
struct CallPlay {
  int duration = 20;                 // seconds from start to end
  std::vector<int16_t> results{0};   // one per call; the last repeats
  std::map<int64_t, int> durationAt{};  // a call started in that second lasts this long instead
};

struct CallStart {
  std::string id;
  int64_t at;
  int slot;
};

class PlayingChannel : public ScriptedChannel {
 public:
  PlayingChannel(const CommsChannelSettings& s, std::map<std::string, CallPlay>* plays, std::vector<CallStart>* starts)
      : ScriptedChannel(s), plays_(plays), starts_(starts) {
    channelState_ = kChannelNew;
  }
  void StartCall() override {
    current_ = nullptr;
    callState_ = kCallNone;
    channelState_ = failOpen ? kChannelPortNotOpen : kChannelReady;
    openResult_ = failOpen ? -3 : 0;
  }
  uint8_t StartDueCall(int64_t now, uint8_t) override {
    Update();
    if (!current_ || callState_ != kCallAssigned) return 0;
    if (current_->DueTime > now) return 0;
    if (cannotStart) return 255;
    listenUntilMs_ = -1;
    callState_ = kCallInProgress;
    current_->CallStarted = 1;
    current_->LastCallTime = int32_t(now);
    current_->ResultCode = 0;
    const CallPlay& play = (*plays_)[current_->LoggerId];
    const size_t n = counts_[current_->LoggerId]++;
    result_ = play.results[std::min(n, play.results.size() - 1)];
    const auto longer = play.durationAt.find(now);
    // A call lasts its time on the steady clock, as the engine's timers do: a step of the
    // wall clock neither ends it nor draws it out.
    endAtMs_ = Ctx().SteadyMs() + 1000 * (longer != play.durationAt.end() ? longer->second : play.duration);
    starts_->push_back({current_->LoggerId, now, settings_.portSlot});
    return 0;
  }
  void StartListen(int seconds) override { listenUntilMs_ = Ctx().SteadyMs() + 1000 * int64_t(seconds); }
  void AssignCall(CallEntry* entry) override {
    listenUntilMs_ = -1;
    ScriptedChannel::AssignCall(entry);
  }
  uint8_t EngineStep() const override {
    const_cast<PlayingChannel*>(this)->Update();
    return listenUntilMs_ >= 0 ? 2 : 4;
  }
  uint8_t GetCallState() const override {
    const_cast<PlayingChannel*>(this)->Update();
    return callState_;
  }
  CallEntry* GetCurrentCall() const override {
    const_cast<PlayingChannel*>(this)->Update();
    return current_;
  }
  void Update() {
    const int64_t now = Ctx().SteadyMs();
    if (callState_ == kCallInProgress && now >= endAtMs_) {
      callState_ = kCallEnded;
      if (current_) current_->ResultCode = result_;
    }
    if (listenUntilMs_ >= 0 && now >= listenUntilMs_) {
      listenUntilMs_ = -1;
    }
  }
  uint8_t IsArchiveWritePending() const override { return archivePending ? 1 : 0; }
  int8_t WriteArchives(int) override {
    archivePending = false;
    return writeArchives ? writeArchives() : int8_t(0);
  }
  bool failOpen = false;
  bool cannotStart = false;
  bool archivePending = false;
  std::function<int8_t()> writeArchives;
  const CommsChannelSettings& Settings() const { return settings_; }

 private:
  std::map<std::string, CallPlay>* plays_;
  std::vector<CallStart>* starts_;
  std::map<std::string, size_t> counts_;
  int64_t endAtMs_ = 0;
  int16_t result_ = 0;
  int64_t listenUntilMs_ = -1;
};

// A logger record with the fields the call list reads.
struct LoggerSpec {
  std::string id;
  std::string phone;
  int32_t base = 0;
  int32_t interval = 3600;
  uint8_t model = 20;
  uint8_t autoCalling = 1;
  std::string sms{};  // the number its messages come from
};

class FrameInstallation {
 public:
  // An installation whose program folder is `folder`; its data folder is folder/data.
  explicit FrameInstallation(const std::string& folder, const std::string& site = "North")
      : folder_(folder), site_(site), config_(folder) {
    config_.SetDefaults();
    ConfigRecord& r = config_.GetRecord();
    r.SetText(cfg::kSiteIdentity, 20, site);
    r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, DataFolder());
    std::filesystem::create_directories(DataFolder());
    CNamedRecordStore store(DataFolder(), kLoggerDbStem);
    store.Create(4, 3);
  }
  std::string DataFolder() const { return folder_ + "/data"; }
  CConfig& Config() { return config_; }
  ConfigRecord& Record() { return config_.GetRecord(); }
  void EnablePort(int slot, int type) {
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 1, 4);
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
  }
  void AddLogger(const LoggerSpec& l) {
    std::vector<uint8_t> r(12476, 0);
    auto text = [&r](size_t at, const std::string& s) { std::copy(s.begin(), s.end(), r.begin() + long(at)); };
    r[0] = l.model;
    text(1, l.id);
    text(9, "Logger " + l.id);
    r[60] = 4;
    r[61] = 0;  // modem
    text(78, l.phone);
    r[110] = l.autoCalling;
    PutI32(&r[112], uint32_t(l.base));
    PutI32(&r[116], uint32_t(l.interval));
    text(5584, Record().Text(cfg::kSiteIdentity, 20));
    text(12418, l.sms);
    SetConfig(&config_);
    // The logger's own folder, where its archives and schedule state live.
    std::filesystem::create_directories(DataFolder() + "/R" + l.id.substr(0, 4) + "___/R" + l.id);
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    db.WriteLoggerRecord(r.data(), l.id, "Logger " + l.id, true);
  }

  // The frame with playing channels and the real call error file.
  std::unique_ptr<CMainFrame> MakeFrame() {
    return MakeFrame([this](const CommsChannelSettings& s) {
      auto c = std::make_unique<PlayingChannel>(s, &plays, &starts);
      channels[s.portSlot] = c.get();
      return c;
    });
  }
  // The frame with the channels the factory makes.
  std::unique_ptr<CMainFrame> MakeFrame(const CommsChannelFactory& channelFactory) {
    SetConfig(&config_);
    auto frame = std::make_unique<CMainFrame>("dialhome");
    frame->Create(
        channelFactory,
        [](const std::string& site, const std::string& folder, const COfficeNames* offices) {
          return std::make_unique<CErrorFile>(site, folder, offices);
        });
    frame->ReleaseForStart();
    return frame;
  }

  // The records of the installation's call error file, as stored.
  std::vector<ErrorRecord> ErrorRecords() const {
    std::ifstream in(DataFolder() + "/AUTO" + site_ + ".ERR", std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), {});
    std::vector<ErrorRecord> out(b.size() / 46);
    for (size_t i = 0; i < out.size(); ++i) std::memcpy(out[i].data(), b.data() + 46 * i, 46);
    return out;
  }

  std::map<std::string, CallPlay> plays;
  std::vector<CallStart> starts;
  std::map<int, PlayingChannel*> channels;

 private:
  std::string folder_;
  std::string site_;
  CConfig config_;
};

// A scratch folder in memory where the machine has one: a frame rewrites its status file
// (synced) every second, and a day of virtual time is 86,400 of them.
class MemoryDir {
 public:
  MemoryDir() {
    std::error_code ec;
    const std::string base = std::filesystem::is_directory("/dev/shm", ec)
                                 ? std::string("/dev/shm")
                                 : std::filesystem::temp_directory_path().string();
    std::string t = base + "/dhframeXXXXXX";
    path_ = ::mkdtemp(t.data()) ? t : std::string();
  }
  ~MemoryDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  MemoryDir(const MemoryDir&) = delete;
  MemoryDir& operator=(const MemoryDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Virtual time that keeps pace with real peers on ptys: before each step it gives the
// watched descriptors a few real milliseconds to become readable, and while they are, time
// stands still and only their bytes are delivered. A peer answers within a step, as a real
// one answers within the program's waits, and quiet stretches still pass quickly.
class PeerPacedContext : public VirtualContext {
 public:
  using VirtualContext::VirtualContext;
  bool WatchFd(ITimerClient* client, int id, int fd) override {
    if (!VirtualContext::WatchFd(client, id, fd)) return false;
    fds_[{client, id}] = fd;
    return true;
  }
  void UnwatchFd(ITimerClient* client, int id) override {
    fds_.erase({client, id});
    VirtualContext::UnwatchFd(client, id);
  }
  // Runs virtual time forward until done() holds or limitMs of it passed.
  template <class Done>
  bool AdvancePacedUntil(Done done, int64_t limitMs, int stepMs = 100, int waitMs = 25) {
    const int64_t end = SteadyMs() + limitMs;
    int stillSteps = 0;
    while (!done()) {
      if (SteadyMs() >= end) return false;
      // A descriptor that stays readable (a peer gone) must not stop the clock.
      if (stillSteps < 100 && PeerReadable(waitMs)) {
        ++stillSteps;
        Advance(0);
        continue;
      }
      stillSteps = 0;
      Advance(std::min<int64_t>(stepMs, end - SteadyMs()));
    }
    return true;
  }

 private:
  bool PeerReadable(int waitMs) {
    std::vector<struct pollfd> fds;
    for (const auto& [key, fd] : fds_) fds.push_back({fd, POLLIN, 0});
    if (fds.empty()) return false;
    return ::poll(fds.data(), fds.size(), waitMs) > 0;
  }
  std::map<std::pair<ITimerClient*, int>, int> fds_;
};

// Virtual time and the word texts for a test.
class FrameTimeTest : public ::testing::Test {
 protected:
  FrameTimeTest() : tz_("TZ", "UTC"), lang_("LC_ALL", "C"), ctx_(kStart), scope_(ctx_) {
    ctx_.programFolder = dir_.path();
    ctx_.timerHost = &ctx_;
    ctx_.random = [this] { return uint32_t(rng_()); };
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
  }
  ~FrameTimeTest() override {
    SetTexts(nullptr);
    SetConfig(nullptr);
  }
  // Runs the virtual clock to a program second (UTC here).
  void RunUntil(int64_t second) {
    const int64_t now = ctx_.UtcNow();
    if (second > now) ctx_.Advance((second - now) * 1000);
  }

  MemoryDir dir_;
  ScopedEnv tz_;
  ScopedEnv lang_;
  PeerPacedContext ctx_;
  ScopedContext scope_;
  CLanguageText texts_;
  std::minstd_rand rng_{7};
};

}  // namespace dh::test
