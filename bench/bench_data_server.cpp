// The data-server import under load: 1,500 and 15,000 messages of one reply imported into
// empty stores beside a plain XML walk over the same file that reads every value. "ratio"
// is import time over walk time; a linear import keeps the ratio of the two sizes close,
// anything that grows with the store (sorted inserts, looking up the n-th message, a store
// read per add) shows as a ratio that grows with the reply.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <pugixml.hpp>
#include <string>

#include "bench/bench_folder.h"
#include "core/config.h"
#include "messages/data_server.h"
#include "platform/context.h"
#include "shell/inert_channel.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

class QuietChannel : public dh::CInertChannel {
 public:
  QuietChannel() : CInertChannel(dh::CommsChannelSettings{}) {}
  void ReportEvent(int, float, int32_t, int, bool) override {}
  void ShowStatusText(const std::string&) override {}
};

std::string Reply(int n) {
  std::string xml = "<accounts><account><loggers><logger><messages>";
  char one[400];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(one, sizeof one,
                  "<message><id>%d</id><number>+4477009%05d</number><dateReceived>2019-05-%02d %02d:%02d:%02d.0"
                  "</dateReceived><message>Level high %d</message><batteryCondition>80</batteryCondition>"
                  "<signalStrength>20</signalStrength></message>",
                  i, i % 100, 1 + i % 28, i / 3600 % 24, i / 60 % 60, i % 60, i);
    xml += one;
  }
  return xml + "</messages></logger></loggers></account></accounts>";
}

void BM_ImportReply(benchmark::State& state) {
  const int n = int(state.range(0));
  double import = 0, walk = 0;
  for (auto _ : state) {
    dh::bench::Folder folder;
    dh::VirtualContext ctx;
    ctx.programFolder = folder.path();
    dh::ScopedContext scope(ctx);
    dh::CConfig config(folder.path());
    config.SetDefaults();
    config.GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, folder.path());
    dh::SetConfig(&config);
    const std::string file = folder.path() + "/reply.xml";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    const std::string xml = Reply(n);
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);

    QuietChannel channel;
    dh::BrennarkRequestRecord request;
    int64_t taken = -1;
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        dh::ImportBrennarkXml(channel, file, request, -1, std::numeric_limits<int64_t>::max(), taken));
    import += Seconds(std::chrono::steady_clock::now() - t0);

    t0 = std::chrono::steady_clock::now();
    pugi::xml_document doc;
    doc.load_file(file.c_str());
    size_t bytes = 0;
    const pugi::xml_node loggers = doc.document_element().child("account").child("loggers");
    for (pugi::xml_node l = loggers.child("logger"); l; l = l.next_sibling("logger"))
      for (pugi::xml_node m = l.child("messages").child("message"); m; m = m.next_sibling("message"))
        for (const char* name : {"id", "number", "dateReceived", "message", "batteryCondition", "signalStrength"})
          bytes += std::strlen(m.child(name).text().get());
    benchmark::DoNotOptimize(bytes);
    walk += Seconds(std::chrono::steady_clock::now() - t0);
    dh::SetConfig(nullptr);
  }
  state.counters["import_ms"] = import * 1e3 / double(state.iterations());
  state.counters["walk_ms"] = walk * 1e3 / double(state.iterations());
  state.counters["ratio"] = walk > 0 ? import / walk : 0;
}
BENCHMARK(BM_ImportReply)->Arg(1500)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
