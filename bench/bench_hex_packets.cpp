// ':' records arriving at a listening channel over a pseudo-terminal whose peer sends at
// the pace of a 115,200 or 9,600 baud 8N1 line: 400 records that complete no packet, then
// one that does, with the engine's 100 ms tick unchanged and listening restarted whenever
// the port is idle. Each run is printed against the line's limit (11,520 and 960 bytes a
// second).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/paced_line.h"
#include "comms/comms_channel.h"
#include "core/config.h"
#include "core/language_text.h"
#include "platform/context.h"
#include "tests/comms/comms_real_time.h"

namespace {

using namespace dh;

constexpr int kRecords = 400;

std::string RecordText(uint8_t letter, uint16_t address) {
  static const char* hex = "0123456789ABCDEF";
  std::vector<uint8_t> bytes = {16, uint8_t(address >> 8), uint8_t(address), 0, letter};
  for (int i = 1; i < 16; ++i) bytes.push_back(uint8_t(i * 17));
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  bytes.push_back(uint8_t(-sum));
  std::string s = ":";
  for (uint8_t b : bytes) s += {hex[b >> 4], hex[b & 15]};
  return s + "\r\n";
}

std::string LineText() {
  std::string text;
  for (int i = 0; i < kRecords; ++i) text += RecordText('A', uint16_t(i * 16));
  return text + RecordText('D', 0);  // complete: no handler takes it
}

void RunPeer(int master, const std::string& text, double bytesPerSecond) {
  dh::bench::SendPacedAndExit(master, text, bytesPerSecond, 500000);
}

void BM_HexPacketReceive(benchmark::State& state) {
  const int baud = int(state.range(0));
  const double limit = baud / 10.0;
  const std::string text = LineText();
  for (auto _ : state) {
    state.PauseTiming();
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_packets_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "devices");
    std::filesystem::remove(folder / "devices/com1");
    std::filesystem::create_symlink(name, folder / "devices/com1");
    test::RealTimeContext ctx;
    ScopedContext scope(ctx);
    ctx.programFolder = folder.string();
    CConfig config(folder.string());
    config.SetDefaults();
    SetConfig(&config);
    CLanguageText texts;
    SetTexts(&texts);
    CommsChannelSettings settings;
    settings.dataFolder = folder.string();
    auto channel = std::make_unique<CCommsChannel>(settings);
    if (channel->OpenPort(0, baud) != kPortOk) {
      state.SkipWithError("port did not open");
      return;
    }
    channel->SetTimerPeriod(100);
    channel->StartListen(60);
    const pid_t peer = fork();
    if (peer == 0) {
      close(slave);
      RunPeer(master, text, limit);
    }
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    // As the main window does for an idle port: each listen step lasts a few seconds, and
    // the reception phase runs on over the next one.
    const bool done = ctx.RunUntil(
        [&] {
          if (channel->IsIdle()) channel->StartListen(60);
          return channel->Packets().packetCount > 0;
        },
        120000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    channel.reset();
    SetTexts(nullptr);
    SetConfig(nullptr);
    close(master);
    close(slave);
    std::filesystem::remove_all(folder);
    if (!done) {
      state.SkipWithError("the completing record never arrived");
      return;
    }
    const double rate = double(text.size()) / seconds;
    state.counters["bytes_per_s"] = rate;
    state.counters["line_limit"] = limit;
    state.counters["of_limit"] = rate / limit;
    std::printf("%6d baud: %d records (%zu bytes) in %.2f s = %.0f B/s, limit %.0f B/s (%.0f%%)\n", baud,
                kRecords + 1, text.size(), seconds, rate, limit, 100.0 * rate / limit);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_HexPacketReceive)->Arg(115200)->Arg(9600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
