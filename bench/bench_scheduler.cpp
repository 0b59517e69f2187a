// One scheduler pass over a large call list with 32 modem channels, beside a plain walk of
// the same lists (the least any pass must do).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/config.h"
#include "platform/context.h"
#include "shell/main_frame.h"
#include "shell/inert_channel.h"

namespace {

using namespace dh;

class ReadyChannel : public CInertChannel {
 public:
  explicit ReadyChannel(const CommsChannelSettings& s) : CInertChannel(s) { channelState_ = kChannelReady; }
  void StartCall() override { channelState_ = kChannelReady; }
  uint8_t StartDueCall(int64_t, uint8_t) override { return 0; }  // holds: nothing is due
};

struct Station {
  Station() : folder(std::filesystem::temp_directory_path() / "dhbench_sched"), config(folder) {
    std::filesystem::create_directories(folder + "/data");
    ctx.programFolder = folder;
    SetCtx(&ctx);
    config.SetDefaults();
    config.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, folder + "/data");
    for (int s = 0; s < 32; ++s) {
      config.GetRecord().SetU8(cfg::kPortTable + 3 * size_t(s), 1);
      config.GetRecord().SetU8(cfg::kPortTable + 3 * size_t(s) + 1, 4);
      config.GetRecord().SetU8(cfg::kPortTable + 3 * size_t(s) + 2, 0);
    }
    SetConfig(&config);
    frame = std::make_unique<CMainFrame>("dialhome");
    frame->Create([](const CommsChannelSettings& s) { return std::make_unique<ReadyChannel>(s); }, nullptr);
    for (int i = 0; i < 10000; ++i) {
      CallEntry e;
      e.LoggerId = std::to_string(1000000 + i);
      e.TelephoneNumber = std::to_string(5550000 + i);
      e.PortType = 0;
      e.Interval = 3600;
      e.DueTime = int32_t(ctx.UtcNow() + 600 + i);
      frame->CallList()->AppendEntry(e);
    }
    frame->RunSettingsRef().calling = kCallingActive;
  }
  ~Station() {
    frame.reset();
    SetConfig(nullptr);
    SetCtx(nullptr);
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  VirtualContext ctx;
  CConfig config;
  std::unique_ptr<CMainFrame> frame;
};

// A full assignment pass: every channel idle, so the walk runs over all 10,000 entries.
void BM_SchedulerPass(benchmark::State& state) {
  Station st;
  for (auto _ : state) {
    st.frame->ResetChannelCallStates();
    st.frame->RunSchedulerPass(false);
  }
}
BENCHMARK(BM_SchedulerPass);

// The same lists walked once with the channels looked at per entry, as a floor.
void BM_PlainWalk(benchmark::State& state) {
  Station st;
  for (auto _ : state) {
    long n = 0;
    for (const EntryList* list : {&st.frame->CallList()->ActiveJobs(), &st.frame->CallList()->RemoteJobs(),
                                  &st.frame->CallList()->MainList()})
      for (const auto& e : *list)
        for (int s = 0; s < 32; ++s) n += st.frame->Channel(s)->GetCurrentCall() == e.get();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_PlainWalk);

}  // namespace
